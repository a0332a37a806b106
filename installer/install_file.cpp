// SPDX-License-Identifier: MIT
// Installing one file. The new file is made complete beside the old one,
// with its contents, strip, owner and mode, and only then moved over the
// destination's name in one step: at every moment the name holds the old
// file or the finished new one, and a failure leaves the old one as it was.
// Every step acts relative to the destination's directory, held open, so
// that a parent swapped for a link during the run redirects nothing.
#include "installer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exclusive creates of fresh random names that keep meeting an existing
// entry give up after this many tries.
constexpr int name_attempts = 16;

// Signals the installer found at their default, which strip gets back.
sigset_t strip_defaults;

// How an unnamed file (O_TMPFILE) gets its name. Linking one by its
// descriptor needs CAP_DAC_READ_SEARCH, so others go through /proc; where
// neither works, or the file system has no unnamed files, the temporary
// file is created under a name from the start.
enum class Naming { by_descriptor, through_proc, named_from_start };
Naming naming = Naming::by_descriptor;

// A name this run has made in a directory and not yet moved or removed.
// A termination signal removes it before the run ends by that signal. The
// name is set before the directory, so the handler never sees half of it.
struct Pending {
    volatile int dir = -1;
    const char *volatile name = nullptr;
};
Pending pending_file;    // the new file under a temporary name
Pending pending_private; // the private directory that strip works in
char file_temp[temp_name_size];
char private_temp[temp_name_size];

void hold(Pending &entry, int dir, const char *name) {
    entry.name = name;
    entry.dir = dir;
}

void drop(Pending &entry) {
    entry.dir = -1;
}

// Removes what is pending, then ends the run by the same signal. Only
// async-signal-safe calls.
void remove_pending(int signal_number) {
    if (pending_file.dir >= 0) {
        unlinkat(pending_file.dir, pending_file.name, 0);
    }
    if (pending_private.dir >= 0) {
        unlinkat(pending_private.dir, pending_private.name, AT_REMOVEDIR);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The one non-regular source accepted, and only by this very name: it
// installs an empty file.
bool names_null_device(const char *source) {
    return std::strcmp(source, "/dev/null") == 0;
}

void report_not_regular(const char *path) {
    report("%s isn't a regular file.", path);
}

void report_replaced(const char *path) {
    report("%s was replaced by another file.", path);
}

void report_failed(const char *path, int error) {
    report("%s: %s", path, std::strerror(error));
}

// Removes the pending temporary file, if it has a name.
void discard_file() {
    if (pending_file.dir >= 0) {
        unlinkat(pending_file.dir, pending_file.name, 0);
        drop(pending_file);
    }
}

// The temporary is removed before the line is written: should writing it
// fail, nothing is left behind either way.
void fail_copy(const char *step, const char *named, int error) {
    discard_file();
    report("%s: %s: %s", step, named, std::strerror(error));
}

// The source is opened without blocking (a FIFO swapped in would wait for
// a writer for ever) and must still be what was examined: the type is
// compared too, because a freed inode number is handed out again at once.
int open_source(const char *source, const struct stat *checked) {
    const int fd = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report("open: %s: %s", source, std::strerror(errno));
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        report("open: %s: %s", source, std::strerror(errno));
        close(fd);
        return -1;
    }
    if (opened.st_dev == checked->st_dev && opened.st_ino == checked->st_ino &&
        (opened.st_mode & S_IFMT) == (checked->st_mode & S_IFMT)) {
        return fd;
    }
    if (!S_ISREG(opened.st_mode) && !names_null_device(source)) {
        report_not_regular(source);
    } else {
        report_replaced(source);
    }
    close(fd);
    return -1;
}

// A file under a fresh random name in `dir`, created exclusively, so that
// nothing planted under that name is ever opened; recorded as pending.
int create_named(int dir) {
    for (int attempt = 1;; ++attempt) {
        temp_name(file_temp);
        const int fd = openat(dir, file_temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd >= 0) {
            hold(pending_file, dir, file_temp);
            return fd;
        }
        if (errno != EEXIST || attempt == name_attempts) {
            return -1;
        }
    }
}

// The new file, unnamed where the file system allows: it then vanishes by
// itself however the run ends, SIGKILL included, until it is named.
int create_new(int dir) {
    if (naming != Naming::named_from_start) {
        const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
            return fd;
        }
        // No unnamed files here (EISDIR: a kernel that predates them); the
        // run installs into this one directory, so it stays that way.
        naming = Naming::named_from_start;
    }
    return create_named(dir);
}

// Every byte from `in` to `out`, in buffers of the larger preferred block
// size of the two. False after a read or write error, which it has
// reported, with the pending temporary removed.
bool copy_contents(const char *source, const struct stat *source_status, int in,
                   const char *destination, const struct stat *dest_status, int out) {
    const auto source_block = static_cast<uint64_t>(source_status->st_blksize);
    const auto dest_block = static_cast<uint64_t>(dest_status->st_blksize);
    const uint64_t size = source_block > dest_block ? source_block : dest_block;
    char *buffer = allocate(size);

    bool copied = true;
    while (copied) {
        const ssize_t got = read(in, buffer, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            fail_copy("read", source, errno);
            copied = false;
            break;
        }
        const auto length = static_cast<size_t>(got);
        size_t done = 0;
        while (done < length) {
            const ssize_t put = write(out, buffer + done, length - done);
            if (put <= 0) {
                // Nothing written with room asked for: the device is full.
                fail_copy("write", destination, put < 0 ? errno : ENOSPC);
                copied = false;
                break;
            }
            done += static_cast<size_t>(put);
        }
    }
    std::free(buffer);
    return copied;
}

// Links the unnamed file `fd` as `name` in `dir`: 0, or an errno.
int link_unnamed(int fd, int dir, const char *name) {
    if (naming == Naming::by_descriptor) {
        if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno != ENOENT && errno != EPERM) {
            return errno;
        }
        // Without CAP_DAC_READ_SEARCH the kernel refuses with ENOENT.
        naming = Naming::through_proc;
    }
    char proc_name[32];
    std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_name, dir, name, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // ENOENT: no /proc here.
    if (errno == ENOENT) {
        naming = Naming::named_from_start;
    }
    return errno;
}

// The unnamed file could not be named: its contents go to a named file
// after all, which replaces it in `*fd`.
bool rename_by_copy(int dir, int *fd, const char *source, const char *destination,
                    const struct stat *status) {
    const int named = create_named(dir);
    if (named < 0) {
        report_failed(source, errno);
        return false;
    }
    bool copied = false;
    if (lseek(*fd, 0, SEEK_SET) == 0) {
        copied = copy_contents(source, status, *fd, destination, status, named);
    } else {
        fail_copy("read", source, errno);
    }
    close(*fd);
    *fd = named;
    return copied;
}

// Gives the new file `*fd` its name `name` in `dir`, or without one
// (nullptr) a fresh temporary name. Where it is now is recorded as
// pending either way.
bool name_new(int dir, const char *name, int *fd, const char *source, const char *destination,
              const struct stat *status) {
    if (pending_file.dir >= 0) {
        // Named from the start: moved under the name wanted.
        if (name == nullptr) {
            return true;
        }
        if (renameat(pending_file.dir, pending_file.name, dir, name) != 0) {
            const int error = errno;
            discard_file();
            report_failed(source, error);
            return false;
        }
        hold(pending_file, dir, name);
        return true;
    }
    for (int attempt = 1;; ++attempt) {
        if (name == nullptr) {
            temp_name(file_temp);
        }
        const char *wanted = name == nullptr ? file_temp : name;
        // Recorded first: the entry may exist the moment the call returns.
        hold(pending_file, dir, wanted);
        const int error = link_unnamed(*fd, dir, wanted);
        if (error == 0) {
            return true;
        }
        drop(pending_file);
        if (error == EEXIST && name == nullptr && attempt < name_attempts) {
            continue;
        }
        if (error == EEXIST || naming != Naming::named_from_start) {
            report_failed(source, error);
            return false;
        }
        if (!rename_by_copy(dir, fd, source, destination, status)) {
            return false;
        }
        return name_new(dir, name, fd, source, destination, status);
    }
}

// A failed close can be the first word of a failed write (a full quota, a
// network file system): the file is then not what was promised.
bool close_new(int fd, const char *destination) {
    if (close(fd) == 0) {
        return true;
    }
    fail_copy("write", destination, errno);
    return false;
}

// Owner before mode, mode last: a chown may clear set-id bits.
void set_owner_and_mode(int fd, const char *destination, const struct stat *status) {
    if (have_owner || have_group) {
        apply_owner(fd, destination, status);
    }
    if (fchmod(fd, install_mode) != 0) {
        report_failed(destination, errno);
    }
}

// Moves the finished file from `from`/`name` over the destination's name
// in one step. An existing file there is exchanged with it and then
// removed: a plain rename over it would make some journaling file systems
// flush the new file's data at once, several times slower. What comes out
// of the exchange is looked at first: a directory put there at the last
// moment is swapped back and left alone.
bool put_in_place(int from, const char *name, const Destination &dest, const char *source) {
    struct stat there {};
    int error = 0;
    if (fstatat(dest.dir, dest.name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(there.st_mode)) {
            report_failed(source, EISDIR);
            return false;
        }
        if (renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE) == 0) {
            struct stat out {};
            if (fstatat(from, name, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(out.st_mode)) {
                renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE);
                report_failed(source, EISDIR);
                return false;
            }
            // The old file, now under the temporary name.
            if (unlinkat(from, name, 0) != 0) {
                report_failed(dest.shown, errno);
            }
            return true;
        }
        // ENOENT: it went away meanwhile. EINVAL: this file system
        // cannot exchange. Both leave the plain rename.
        error = errno;
    }
    if (error == 0 || error == ENOENT || error == EINVAL) {
        if (renameat(from, name, dest.dir, dest.name) == 0) {
            return true;
        }
        error = errno;
    }
    report_failed(source, error);
    return false;
}

// Straight to the program through PATH, no shell, its working directory
// the private one; its outcome is its own. A name that begins with '-'
// is given as ./name, so that strip does not take it for an option.
void run_strip(int dir, const char *name) {
    char program[] = "strip";
    char *argument = const_cast<char *>(name);
    char *dotted = nullptr;
    if (name[0] == '-') {
        const size_t len = std::strlen(name);
        dotted = allocate(len + 3);
        dotted[0] = '.';
        dotted[1] = '/';
        std::memcpy(dotted + 2, name, len + 1);
        argument = dotted;
    }
    char *const args[] = {program, argument, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addfchdir_np(&actions, dir);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &strip_defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program, &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    std::free(dotted);
    if (spawned != 0) {
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// strip may have renamed a new file over its argument, so it is opened
// again, never through a symbolic link; only a regular file of this
// user's with no other link is taken. -1 after the message otherwise.
int reopen_stripped(int dir, const char *name, const char *destination, struct stat *status) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            report_not_regular(destination);
        } else {
            report_failed(destination, errno);
        }
        return -1;
    }
    if (fstat(fd, status) != 0) {
        report_failed(destination, errno);
    } else if (!S_ISREG(status->st_mode)) {
        report_not_regular(destination);
    } else if (status->st_uid != geteuid() || status->st_nlink != 1) {
        report_replaced(destination);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// A directory of this run's own beside the destination, mode 0700, where
// only this run can reach the file while strip works on it. -1 after the
// message.
int make_private(int dir, const char *source) {
    for (int attempt = 1;; ++attempt) {
        temp_name(private_temp);
        hold(pending_private, dir, private_temp);
        if (mkdirat(dir, private_temp, 0700) == 0) {
            break;
        }
        const int error = errno;
        drop(pending_private);
        if (error != EEXIST || attempt == name_attempts) {
            report_failed(source, error);
            return -1;
        }
    }
    // Someone who can write `dir` could have put their own directory in
    // its place; that one is not used.
    const int fd = openat(dir, private_temp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_uid == geteuid()) {
        return fd;
    }
    const int error = fd < 0 ? errno : EEXIST;
    if (fd >= 0) {
        close(fd);
    }
    drop(pending_private);
    report_failed(source, error);
    return -1;
}

// How deep the private directory is emptied: strip has no reason to make
// directories there at all, so a tree deeper than this is left.
constexpr int private_depth = 16;

// Removes everything in the directory `dir` refers to, depth first, and
// closes it. Each subdirectory is opened without following a link, so the
// removal never leaves the tree it started in.
void empty_directory(int dir, int depth) {
    const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    DIR *entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    while (const struct dirent *entry = readdir(entries)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (unlinkat(listing, name, 0) == 0 || errno != EISDIR || depth == 0) {
            continue;
        }
        const int sub = openat(listing, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            empty_directory(sub, depth - 1);
        }
        unlinkat(listing, name, AT_REMOVEDIR);
    }
    closedir(entries);
}

// Empties and removes the private directory: strip may have left files or
// directories of its own there.
void remove_private(int dir, int private_dir, const char *name) {
    unlinkat(private_dir, name, 0);
    drop(pending_file);
    if (unlinkat(dir, private_temp, AT_REMOVEDIR) != 0 && errno == ENOTEMPTY) {
        empty_directory(private_dir, private_depth);
        private_dir = -1;
        unlinkat(dir, private_temp, AT_REMOVEDIR);
    }
    drop(pending_private);
    if (private_dir >= 0) {
        close(private_dir);
    }
}

// -s: the copied file goes into the private directory under the
// destination's own name, so that strip's messages name it, and strip
// runs there. What it leaves is checked, given owner and mode, and moved
// into place.
void finish_stripped(int fd, const char *source, const Destination &dest,
                     const struct stat *status) {
    const int private_dir = make_private(dest.dir, source);
    if (private_dir < 0) {
        discard_file();
        close(fd);
        return;
    }
    if (!name_new(private_dir, dest.name, &fd, source, dest.shown, status)) {
        close(fd);
        remove_private(dest.dir, private_dir, dest.name);
        return;
    }
    if (close_new(fd, dest.shown)) {
        run_strip(private_dir, dest.name);
        struct stat stripped {};
        const int again = reopen_stripped(private_dir, dest.name, dest.shown, &stripped);
        if (again >= 0) {
            set_owner_and_mode(again, dest.shown, &stripped);
            put_in_place(private_dir, dest.name, dest, source);
            close(again);
        }
    }
    remove_private(dest.dir, private_dir, dest.name);
}

} // namespace

void begin_file_mode(bool pipe_signal_was_default) {
    sigemptyset(&strip_defaults);
    if (pipe_signal_was_default) {
        sigaddset(&strip_defaults, SIGPIPE);
    }
    // Beyond RLIMIT_FSIZE a write then fails with EFBIG, which is reported
    // like any write error, instead of the signal ending the whole run.
    if (ignore_signal(SIGXFSZ)) {
        sigaddset(&strip_defaults, SIGXFSZ);
    }
    // An interrupted run removes its temporaries first. A signal that the
    // run was started with ignored stays ignored.
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_pending;
    sigfillset(&cleanup.sa_mask);
    struct sigaction previous {};
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
            sigaction(signal_number, &cleanup, nullptr);
        }
    }
    if (geteuid() != 0) {
        naming = Naming::through_proc;
    }
}

void install_file(const char *source, const Destination &dest) {
    struct stat source_status {};
    if (stat(source, &source_status) != 0) {
        report_failed(source, errno);
        return;
    }
    if (!S_ISREG(source_status.st_mode) && !names_null_device(source)) {
        report_not_regular(source);
        return;
    }
    if (dest.dir < 0) {
        report_failed(source, dest.dir_error);
        return;
    }
    struct stat dest_status {};
    if (fstatat(dest.dir, dest.name, &dest_status, 0) == 0 &&
        dest_status.st_dev == source_status.st_dev && dest_status.st_ino == source_status.st_ino) {
        report("%s and %s are the same file.", source, dest.shown);
        return;
    }
    // Opened before anything is made: a source that cannot be had leaves
    // the destination as it was.
    const int source_fd = open_source(source, &source_status);
    if (source_fd < 0) {
        return;
    }
    int fd = create_new(dest.dir);
    if (fd < 0) {
        report_failed(source, errno);
        close(source_fd);
        return;
    }
    struct stat created {};
    if (fchmod(fd, 0700) != 0 || fstat(fd, &created) != 0) {
        const int error = errno;
        discard_file();
        report_failed(source, error);
        close(fd);
        close(source_fd);
        return;
    }
    const bool copied = copy_contents(source, &source_status, source_fd, dest.shown, &created, fd);
    close(source_fd);
    if (!copied) {
        close(fd);
        return;
    }
    if (strip_flag) {
        finish_stripped(fd, source, dest, &created);
        return;
    }
    if (!name_new(dest.dir, nullptr, &fd, source, dest.shown, &created)) {
        close(fd);
        return;
    }
    // On the descriptor: the file this run created, whatever the name
    // holds by now.
    set_owner_and_mode(fd, dest.shown, &created);
    if (close_new(fd, dest.shown) && !put_in_place(dest.dir, file_temp, dest, source)) {
        discard_file();
    }
    drop(pending_file);
}
