// SPDX-License-Identifier: MIT
// Installing one file: checks, a fresh destination, the copy, strip,
// owner, and the mode last.
#include "installer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An exclusive create that meets a file made by a concurrent run after
// this run's unlink is tried again, this many times in all.
constexpr int create_attempts = 16;

// SIGXFSZ as the installer found it: strip gets it back that way.
bool file_size_signal_was_default;

// The one non-regular source accepted, and only by this very name: it
// installs an empty file.
bool names_null_device(const char *source) {
    return std::strcmp(source, "/dev/null") == 0;
}

void report_not_regular(const char *path) {
    report(path, " isn't a regular file.");
}

void report_replaced(const char *path) {
    report(path, " was replaced by another file.");
}

// The path is removed before the line is written: should writing it kill
// the process (a broken pipe), no partial file is left behind.
void fail_copy(const char *step, const char *named, const char *destination, int error) {
    unlink(destination);
    report_error(step, named, error);
}

// A new file, never the old one rewritten: other links to it keep their
// contents. O_EXCL never follows a link planted here after the unlink;
// the strip child must not inherit the descriptor.
int create_destination(const char *source, const char *destination) {
    for (int attempt = 1;; ++attempt) {
        const int unlink_error = unlink(destination) == 0 ? 0 : errno;
        const int fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd >= 0) {
            return fd;
        }
        int error = errno;
        if (error == EEXIST) {
            if (unlink_error != 0 && unlink_error != ENOENT) {
                // What is there could not be removed; that is what to fix.
                error = unlink_error;
            } else if (attempt < create_attempts) {
                // Another run created it in between: remove theirs too.
                continue;
            }
        }
        report_error(nullptr, source, error);
        return -1;
    }
}

// The source is opened without blocking (a FIFO swapped in would wait for
// a writer for ever) and must still be what step 1 examined: the type is
// compared too, because a freed inode number is handed out again at once.
int open_source(const char *source, const struct stat *checked) {
    const int fd = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_error("open", source, errno);
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        report_error("open", source, errno);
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

// A failed close can be the first word of a failed write (a full quota, a
// network file system): the file is then not what was promised.
bool close_destination(int fd, const char *destination) {
    if (close(fd) == 0) {
        return true;
    }
    fail_copy("write", destination, destination, errno);
    return false;
}

// Owner before mode, mode last: a chown may clear set-id bits.
void set_owner_and_mode(int fd, const char *destination, const struct stat *status) {
    if (have_owner || have_group) {
        apply_owner(fd, destination, status);
    }
    if (fchmod(fd, install_mode) != 0) {
        report_error(nullptr, destination, errno);
    }
}

// Straight to the program through PATH, no shell; its outcome is its own.
void run_strip(const char *path) {
    char name[] = "strip";
    char *const args[] = {name, const_cast<char *>(path), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (file_size_signal_was_default) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, name, nullptr, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// strip may have renamed a new file over the path, so the path is opened
// again, never through a symbolic link; only a regular file of this user's
// with no other link is adjusted. Anything else may have been put there by
// someone who can write the directory, to have it made theirs or set-id.
void finish_stripped(const char *destination) {
    const int fd = open(destination, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            report_not_regular(destination);
        } else {
            report_error(nullptr, destination, errno);
        }
        return;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        report_error(nullptr, destination, errno);
    } else if (!S_ISREG(status.st_mode)) {
        report_not_regular(destination);
    } else if (status.st_uid != geteuid() || status.st_nlink != 1) {
        report_replaced(destination);
    } else {
        set_owner_and_mode(fd, destination, &status);
    }
    close(fd);
}

// Every byte from the source descriptor to the destination descriptor, in
// buffers of the larger preferred block size of the two. False after a
// read or write error, which it has reported, with the destination path
// removed.
bool copy_contents(const char *source, const struct stat *source_status, int source_fd,
                   const char *destination, const struct stat *dest_status, int dest_fd) {
    const auto source_block = static_cast<uint64_t>(source_status->st_blksize);
    const auto dest_block = static_cast<uint64_t>(dest_status->st_blksize);
    const uint64_t size = source_block > dest_block ? source_block : dest_block;
    char *buffer = allocate(size);

    bool copied = true;
    while (copied) {
        const ssize_t got = read(source_fd, buffer, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            fail_copy("read", source, destination, errno);
            copied = false;
            break;
        }
        const auto length = static_cast<size_t>(got);
        size_t done = 0;
        while (done < length) {
            const ssize_t put = write(dest_fd, buffer + done, length - done);
            if (put <= 0) {
                // Nothing written with room asked for: the device is full.
                fail_copy("write", destination, destination, put < 0 ? errno : ENOSPC);
                copied = false;
                break;
            }
            done += static_cast<size_t>(put);
        }
    }
    std::free(buffer);
    return copied;
}

} // namespace

void begin_file_mode() {
    // Beyond RLIMIT_FSIZE a write then fails with EFBIG, which is reported
    // like any write error, instead of the signal ending the whole run.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    if (sigaction(SIGXFSZ, &ignore, &previous) == 0) {
        file_size_signal_was_default = previous.sa_handler == SIG_DFL;
    }
}

void install_file(const char *source, const char *destination, const struct stat *dest_status) {
    struct stat source_status {};
    if (stat(source, &source_status) != 0) {
        report_error(nullptr, source, errno);
        return;
    }
    if (!S_ISREG(source_status.st_mode) && !names_null_device(source)) {
        report_not_regular(source);
        return;
    }
    if (dest_status != nullptr && dest_status->st_dev == source_status.st_dev &&
        dest_status->st_ino == source_status.st_ino) {
        report(source, " and ", destination, " are the same file.");
        return;
    }

    const int dest_fd = create_destination(source, destination);
    if (dest_fd < 0) {
        return;
    }
    struct stat dest_created {};
    if (fchmod(dest_fd, 0700) != 0 || fstat(dest_fd, &dest_created) != 0) {
        report_error(nullptr, source, errno);
        close(dest_fd);
        return;
    }
    // Like a source that cannot be opened, a refused one leaves the new
    // destination empty with mode 0700: nothing of it was copied.
    const int source_fd = open_source(source, &source_status);
    if (source_fd < 0) {
        close(dest_fd);
        return;
    }
    const bool copied =
        copy_contents(source, &source_status, source_fd, destination, &dest_created, dest_fd);
    close(source_fd);
    // After a failed copy the path is gone and may hold anything by now:
    // nothing more is done there.
    if (!copied) {
        close(dest_fd);
        return;
    }
    if (!strip_flag) {
        // On the descriptor: the file this run created, whatever the path
        // names by now.
        set_owner_and_mode(dest_fd, destination, &dest_created);
        close_destination(dest_fd, destination);
        return;
    }
    if (close_destination(dest_fd, destination)) {
        run_strip(destination);
        finish_stripped(destination);
    }
}
