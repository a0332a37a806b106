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

// The steps of a file and of a directory, which build on the above.
#include "steps.h"
