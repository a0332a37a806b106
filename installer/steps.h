// SPDX-License-Identifier: MIT
// The steps of installing a file and of making a directory that the
// installer's files share, each section headed by the file that defines
// it. Included by installer.h, after the settings, lines, paths and the
// one file's records that these build on.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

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
// After `mode` was given to what `fd` is open on: a set-user-ID or
// set-group-ID bit that did not take is reported (the kernel drops a
// set-group-ID bit without a word for a group the user is not in). Only
// those bits are read back, and only when asked for: a file system with
// no modes of its own (vfat) shows fixed ones, and would fail every
// install there; without set-ID bits the run asks nothing more.
void report_dropped_set_id(int fd, const char *path, mode_t mode);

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
