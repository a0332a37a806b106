// SPDX-License-Identifier: MIT
// The installer's run-wide settings and the operations its files share,
// each section headed by the file that defines it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// settings.cpp: the run-wide settings.
//
// Written while the options are scanned; exit_status only ever becomes 1.
extern const char *prog_name;
extern int exit_status;
extern mode_t install_mode;
extern uid_t owner_uid;
extern gid_t group_gid;
extern bool have_owner;
extern bool have_group;
extern bool have_mode;
extern bool strip_flag;
extern bool compare_flag;            // -C
extern bool preserve_flag;           // -p
extern bool verbose_flag;            // -v
extern bool dir_flag;                // -d
extern bool make_parents_flag;       // -D
extern bool no_target_flag;          // -T
extern const char *target_directory; // -t, or nullptr
extern const char *strip_program;    // what -s runs: "strip" unless --strip-program
extern uid_t run_euid;               // the effective user, asked once at start
// -b and -S, as settle_backups leaves them.
enum class BackupMethod { none, simple, numbered, existing };
extern BackupMethod backup_method;
extern const char *backup_suffix;
// Descriptor 1 was closed at start: it has been filled, so that nothing
// else lands on it, and takes no lines.
extern bool output_closed_at_start;

// options.cpp: the command line.
//
// Acts on every option, wherever it stands: the operands, in their
// order, `*count` of them. Ends the run at a usage error, and for --help
// and --version.
char **scan_command_line(int argc, char **argv, int *count);

// messages.cpp: the formatter of every line the installer writes itself,
// and the lines of the command line; each report_ line sets exit_status
// to 1.
//
// The formatter under the builders: one line, "prog_name: " and the
// formatted text, as one formatted output call, with the control bytes of
// both shown in octal. A new line gets a builder of its own beside the
// others, not a call of this.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);
// "PATH: the system's text for error".
void report_failed(std::string_view path, int error);
// "STEP: PATH: the system's text for error".
void report_step(const char *step, std::string_view path, int error);
// `format` with `args` as one line on `stream`, its names shown as the
// formatter shows them; a diagnostic begins with prog_name. The result of
// the one write, or -1.
int format_line(std::FILE *stream, bool diagnostic, const char *format, va_list args);
// Writes "no memory" with one raw write and leaves through _exit(63).
[[noreturn]] void no_memory();
[[noreturn]] void usage();
// The usage errors of the options: a line naming the option (`name`, with
// `long_name` as --name, else the letter as -- x), then the usage text.
enum class OptionFault { unknown, ambiguous, needs_value, takes_no_value };
[[noreturn]] void bad_option(OptionFault fault, std::string_view name, bool long_name);
// The usage errors of the operands: a line saying what is wrong, naming
// `operand` where the fault has one, then the usage text.
enum class OperandFault {
    no_file,         // no operand at all
    no_directory,    // -d without an operand
    no_destination,  // one operand, `operand`, and no -t
    not_a_directory, // several files, and `operand`, the last, is no directory
    extra_operand,   // -T, and `operand` is the third
    target_twice,    // -t again, with `operand`
    target_with_d,   // -t `operand` and -d
    target_with_T,   // -t `operand` and -T
};
[[noreturn]] void operand_error(OperandFault fault, const char *operand);
// --help and --version: their text on standard output, and the end of the
// run, with status 1 when it could not be written.
[[noreturn]] void show_help();
[[noreturn]] void show_version();

// diagnostics.cpp: the other diagnostics, in the order the manual page
// lists them.
//
// "unknown user NAME." or "unknown group NAME.", `kind` being the word.
void report_unknown(const char *kind, const char *name);
// An -m argument that is no mode: its line, and the end of the run with
// status 1, as for an unknown owner.
[[noreturn]] void invalid_mode(const char *text);
void report_not_regular(const char *path);
void report_replaced(const char *path);
void report_same_file(const char *source, const char *destination);
// strip (or --strip-program's PROGRAM) could not be started: "PROGRAM:
// the system's text for error".
void report_strip_failed(const char *program, int error);
// The one diagnostic for a link that the walk refused to follow.
void report_refused_link(const char *operand, size_t prefix_len);
void report_not_directory(std::string_view prefix);
// Mode bits asked for that the file or directory did not get.
void report_dropped_bits(const char *path, mode_t bits);
// -b and -S: a method word or a suffix that cannot be used, from the
// command line or, when `variable` is set, from that environment variable;
// each ends the run with status 1, as an invalid mode does.
[[noreturn]] void invalid_backup_method(const char *word, const char *variable);
[[noreturn]] void invalid_backup_suffix(const char *suffix, const char *variable);
// "backup: PATH: the system's text for error": the backup PATH, or the
// destination while no backup name could be chosen, cannot be made.
void report_backup_failed(const char *path, int error);
// A simple backup name held by another user, which is left alone.
void report_foreign_backup(const char *path);

// verbose.cpp: -v.
//
// One line on standard output for each thing done. A line that cannot
// be written does not stop the run; the first error is kept for
// finish_output.
void announce_installed(const char *source, const char *destination);
void announce_kept(const char *source, const char *destination);
void announce_directory(const char *path);
// Before any -v line.
void begin_output();
// After the last line: a failed write to standard output is reported
// here, once.
void finish_output();

// Defined here, for every file.
//
// `size` bytes, or the end of the run. With `old`, that block is resized
// instead, its contents kept.
inline char *allocate(size_t size, char *old = nullptr) {
    void *block = old == nullptr ? std::malloc(size) : std::realloc(old, size);
    if (block == nullptr) {
        no_memory();
    }
    return static_cast<char *>(block);
}

// The effective user id. The run never changes it, so the one asked at
// start is still right.
inline uid_t effective_uid() {
    return run_euid;
}

// path_buffer.cpp: the paths the messages show.
//
// A path that grows as names are added to it, NUL-terminated throughout;
// starts as {nullptr, 0, 0} and is freed with std::free.
struct PathBuffer {
    char *data;
    size_t len;
    size_t capacity;
};
void append_to_path(PathBuffer *path, const char *text, size_t len);
// Back to its first `len` bytes, which it already has.
void cut_path(PathBuffer *path, size_t len);

// paths.cpp: reaching directories without being led astray.
//
// The last path component, trailing '/' ignored: "/" for a path of only
// slashes, "." for the empty path. Points into `path` (or at a literal), so
// it is not NUL-terminated where trailing slashes were dropped.
std::string_view last_component(const char *path);

// How a walk to a directory ended when it gave no descriptor.
enum class WalkEnd {
    refused,       // a link that another user could have planted; see paths.cpp
    not_directory, // an existing prefix that is no directory (or cannot be examined)
    make_failed,   // -d: mkdir of the prefix failed
    open_failed,   // the prefix could not be opened
};
struct WalkFailure {
    WalkEnd end;
    int error;         // errno of the failed step
    size_t prefix_len; // the part of the path that was walked when it ended
};
// A path-only descriptor of the directory that the first `len` bytes of
// `path` name, or -1 with `*failure` filled. Links on the way are followed
// only where they cannot lead into what their owner does not own. With
// `make` (-d), a missing component is created.
int walk_to_directory(const char *path, size_t len, bool make, WalkFailure *failure);
// stat(2) of a path of any length: one too long for the system is walked
// to component by component.
int stat_any_length(const char *path, struct stat *status);

// operands.cpp: file mode.
//
// Every operand, after the options: files to a name or into a directory.
void install_operands(int count, char **operands);

// install_file.cpp: one file, from its source to its place.
//
// Where one file goes: the directory held open for it, the name inside,
// and the path the user gave for it, which the messages use.
struct Destination {
    int dir;           // path-only descriptor, or -1 when it could not be had
    int dir_error;     // with dir -1: why
    const char *name;  // NUL-terminated
    const char *shown; // the destination as the user named it
    // File to file, the target was examined by path to learn whether it is
    // a directory, and that look serves the same-file test: its status, or
    // nullptr when there was none. Into a directory (`by_path` false) each
    // name is examined through `dir` instead.
    bool by_path;
    const struct stat *status;
};
void install_file(const char *source, const Destination &dest);

// One file being installed, as it goes from step to step.
struct Job {
    const char *source;
    const Destination *dest;
    int fd;                           // the new file
    struct stat created;              // the new file as created: its block size, its owner
    const struct stat *source_status; // the source as examined: its times for -p
};

// temporaries.cpp: the entries a run makes beside the destination.
//
// A name this run has made in a directory and not yet moved or removed.
// A termination signal removes it before the run ends by that signal. The
// name is set before the directory, so the handler never sees half of it.
struct Pending {
    volatile int dir = -1;
    const char *volatile name = nullptr;
};
extern Pending pending_file;    // the new file under a temporary name
extern Pending pending_private; // the private directory that strip works in
// Changed together with the entry, between hold_signals and
// release_signals.
void record_pending(Pending &entry, int dir, const char *name);
void forget_pending(Pending &entry);
// Removes the pending temporary file, if it has a name.
void remove_pending_file();

// Exclusive creates of fresh random names that keep meeting an existing
// entry give up after this many tries.
constexpr int name_attempts = 16;
// A fresh random name for a temporary entry, NUL-terminated, in `name`:
// 0, or the errno of the random source, which cannot give one.
constexpr size_t temp_name_size = 24;
int temp_name(char (&name)[temp_name_size]);

// SIGHUP, SIGINT and SIGTERM, found at their default, remove what is
// pending and end the run by the same signal.
void catch_termination_signals();
// Keeps those signals back until the matching release (holds nest), so
// that making an entry and recording it are one step to them.
void hold_signals();
void release_signals();
// The signal mask outside the holds, which strip starts with.
const sigset_t *mask_outside_hold();
// While strip runs: a termination signal is kept instead, and passed on to
// `child` when that is set; the run deals with it at finish_deferring,
// which ends the run by it once everything pending is removed.
void begin_deferring();
void pass_signals_to(pid_t child);
int deferred_signal(); // 0 while none came
void finish_deferring();

// Signals the installer found at their default, which strip gets back.
extern sigset_t strip_defaults;

// Sets the signal to be ignored; true when it was at its default. A
// diagnostic that cannot be written (stderr a pipe nobody reads) must not
// end the run, so SIGPIPE is ignored from the start.
bool ignore_signal(int signal_number);
// Settles the process for installing files: call once before the first.
// strip gets SIGPIPE at its default when the installer found it so.
void begin_file_mode(bool pipe_signal_was_default);

// Defined here, for the three entries made under fresh names (the new
// file, its temporary link, the private directory), on the steps above.
//
// Makes an entry under a fresh random name, drawn into `name`, in `dir`:
// `make(name)` creates it exclusively, giving a number >= 0, or -1 with
// errno. From the create to the record in `entry` the termination signals
// are held; a name that meets an existing entry is drawn again, up to
// name_attempts tries. What `make` gave, or -1 with errno (the random
// source's, when no name could be drawn). A success returns with the
// signals still held, for the caller to release.
template <typename Make>
int make_fresh_entry(Pending &entry, int dir, char (&name)[temp_name_size], Make make) {
    for (int attempt = 1;; ++attempt) {
        const int drawn = temp_name(name);
        if (drawn != 0) {
            errno = drawn;
            return -1;
        }
        hold_signals();
        const int made = make(name);
        const int error = errno;
        if (made >= 0) {
            record_pending(entry, dir, name);
            return made;
        }
        release_signals();
        if (error != EEXIST || attempt == name_attempts) {
            errno = error;
            return -1;
        }
    }
}

// new_file.cpp: the new file and its temporary name.
//
// Unnamed files are linked through /proc where linking by descriptor
// needs a privilege the run lacks: call once before the first file.
void choose_naming();
// The new file in `dir`, mode 0700, unnamed where the file system
// allows, else under a fresh name recorded as pending: a descriptor, or -1
// with errno.
int create_new(int dir);
// Gives the new file its name `name` in `dir`, or without one (nullptr) a
// fresh temporary name; job->fd may be replaced by a named copy. Where it
// is now is recorded as pending either way. A temporary name returns with
// the termination signals held, for the caller to release once the name
// is moved or gone. The name given, or nullptr after the message.
const char *give_new_file_name(Job *job, int dir, const char *name);
// Closes job->fd; false after the message, with the temporary removed.
bool close_new_file(const Job &job);

// attributes.cpp: owner, group, mode and times.
//
// The owner and group asked for, then the mode, on the new file `fd`;
// `status` is its own. Failures are reported.
void set_owner_and_mode(int fd, const char *destination, const struct stat *status);
// -p: the source's access and modification times on the new file `fd`.
// A failure is reported; the file is still installed.
void keep_times(const Job &job, int fd);

// place.cpp: the move into place.
//
// Moves the finished file from `from`/`name` over the destination's name.
bool put_in_place(const Job &job, int from, const char *name);

// backup_method.cpp: -b and -S.
//
// What the options ask for: `control` is the method's word, or nullptr
// for the one VERSION_CONTROL names. A suffix turns backups on as well.
void request_backup(const char *control);
void set_backup_suffix(const char *suffix);
// After the options, before any operand: the method and the suffix, from
// the options or the environment. Ends the run with status 1 when either
// cannot be used.
void settle_backups();
// Whether a replaced destination is kept under a backup name.
bool backing_up();
// backup_numbers.cpp: the numbered backups of one directory.
//
// Longer runs of digits are no number this run would have made.
constexpr size_t max_digits = 18;
// Reads `dir` for its NAME.~N~ entries, unless it is the directory read
// already. 0, or the errno that kept it from being read.
int scan_numbered(int dir);
// True, with `*highest` its N, when the directory read has a numbered
// backup of the `len` bytes of `base`.
bool find_numbered(const char *base, size_t len, unsigned long *highest);
// A numbered backup this run made, so that the next one goes above it.
void note_numbered(const char *base, size_t len, unsigned long number);

// backup.cpp: the backup of a replaced destination.
//
// put_in_place with a backup: the finished file at `from`/`name` takes the
// destination's name and `old`, the entry that held it, goes under its
// backup name. False after the message, with the old entry at the name.
bool replace_with_backup(const Job &job, int from, const char *name, const struct stat &old);

// copy.cpp: the contents.
//
// Removes the pending temporary, then writes the step's line.
void fail_copy(const char *step, const char *named, int error);
// Every byte from `in` to `out` (`out` is as job.created). False after a
// read or write error, which it has reported, with the pending temporary
// removed.
bool copy_contents(const Job &job, int in, const struct stat *in_status, int out);
// compare.cpp: -C.
//
// True when the destination already is a regular file with the contents
// of `contents` (`size` bytes as examined) and the owner, group and mode
// that this run gives, and stayed so while it was compared. `fresh` is the
// new file, which is tried for the mode it really gets; `created` is its
// status, whose owner and group stand for those not asked for.
bool already_installed(const Destination &dest, int contents, off_t size, int fresh,
                       const struct stat *created);

// strip.cpp: -s. Takes over job->fd.
void finish_stripped(Job *job);

// run_strip.cpp: starting strip on `name` in the directory `dir`, and
// waiting for it; see begin_deferring for the signals that come meanwhile.
void run_strip(int dir, const char *name);

// private_dir.cpp: the directory that strip works in.
//
// A new one beside the destination in `dir`, recorded as pending: a
// path-only descriptor, or -1 after the message.
int make_private(int dir, const Job &job);
// Empties and removes it, and closes `private_dir`; the new file in it is
// no longer pending.
void remove_private(const Destination &dest, int private_dir);

// remove_tree.cpp: emptying a directory.
//
// Removes everything below `top`, whose path is `path` (extended as the
// walk goes down, and left as it was); false after the first failure's
// message.
bool empty_tree(int top, PathBuffer *path);

// owner.cpp.
//
// Both end the run with status 1 when the text names nothing usable.
uid_t lookup_user(const char *name);
gid_t lookup_group(const char *name);
// Owner and group of the object open on `fd`, which may be a path-only
// descriptor; `status` is that object's, and gives the id that was not
// asked for. `path` only names it in the diagnostics. Reports its failures.
bool apply_owner(int fd, const char *path, const struct stat *status);
// After `mode` was given to what `fd` is open on: a set-user-ID or
// set-group-ID bit that did not take is reported (the kernel drops a
// set-group-ID bit without a word for a group the user is not in). Only
// those bits are read back, and only when asked for: a file system with
// no modes of its own (vfat) shows fixed ones, and would fail every
// install there; without set-ID bits the run asks nothing more.
void report_dropped_set_id(int fd, const char *path, mode_t mode);

// mode.cpp: the -m argument.
//
// What a mode gives files and what it gives directories: they differ only
// where X is used, which always means execute for a directory.
struct ModeRequest {
    mode_t file;
    mode_t directory;
};
// Ends the run through invalid_mode when `text` is no mode.
ModeRequest parse_mode(const char *text);

// make_dirs.cpp: directory mode.
//
// The one line for a walk that gave no directory, as -d reports it (-D
// too): it names the prefix where the walk stopped.
void report_stop(const char *path, const WalkFailure &failure);
void make_dirs(const char *path);
