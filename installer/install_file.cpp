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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How an unnamed file (O_TMPFILE) gets its name. Linking one by its
// descriptor needs CAP_DAC_READ_SEARCH, so others go through /proc; where
// neither works, or the file system has no unnamed files, the temporary
// file is created under a name from the start.
enum class Naming { by_descriptor, through_proc, named_from_start };
Naming naming = Naming::by_descriptor;

char file_temp[temp_name_size];

// The one non-regular source accepted, and only by this very name: it
// installs an empty file.
bool names_null_device(const char *source) {
    return std::strcmp(source, "/dev/null") == 0;
}

// The source is opened without blocking (a FIFO swapped in would wait for
// a writer for ever) and must still be what was examined: the type is
// compared too, because a freed inode number is handed out again at once.
int open_source(const char *source, const struct stat *checked) {
    const int fd = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_step("open", source, errno);
        return -1;
    }
    struct stat opened {};
    // GCOVR_EXCL_START Defensive: fstat of a descriptor just opened does not
    // fail.
    if (fstat(fd, &opened) != 0) {
        report_step("open", source, errno);
        close(fd);
        return -1;
    }
    // GCOVR_EXCL_STOP
    // GCOVR_EXCL_BR_START Needs a fault: a source swapped for a file of
    // another type under the same inode number, which the swap tests make
    // only when the number happens to be reused.
    if (opened.st_dev == checked->st_dev && opened.st_ino == checked->st_ino &&
        (opened.st_mode & S_IFMT) == (checked->st_mode & S_IFMT)) {
        // GCOVR_EXCL_BR_STOP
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
        const int drawn = temp_name(file_temp);
        if (drawn != 0) {
            errno = drawn;
            return -1;
        }
        hold_signals();
        const int fd = openat(dir, file_temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        const int error = errno;
        if (fd >= 0) {
            hold(pending_file, dir, file_temp);
        }
        release_signals();
        if (fd >= 0) {
            return fd;
        }
        if (error != EEXIST || attempt == name_attempts) {
            errno = error;
            return -1;
        }
    }
}

// The new file, unnamed where the file system allows: it then vanishes by
// itself however the run ends, SIGKILL included, until it is named.
int create_new(int dir) {
    if (naming != Naming::named_from_start) {
        const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
        if (fd >= 0 ||
            (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
        // No unnamed files here (EISDIR: a kernel that predates them;
        // ENOSYS, EPERM: a filter that refuses them); the run installs
        // into this one directory, so it stays that way. A real refusal is
        // met again by the named create.
        naming = Naming::named_from_start;
    }
    return create_named(dir);
}

// Links the unnamed file `fd` as `name` in `dir`: 0, or an errno.
int link_unnamed(int fd, int dir, const char *name) {
    if (naming == Naming::by_descriptor) {
        if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno != ENOENT && errno != EPERM && errno != ENOSYS) {
            return errno;
        }
        // Without CAP_DAC_READ_SEARCH the kernel refuses with ENOENT; a
        // filter with EPERM or ENOSYS.
        naming = Naming::through_proc;
    }
    char proc_name[32];
    std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_name, dir, name, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // ENOENT: no /proc here. EPERM: the file system makes no links of
    // this kind, or a filter refuses them (ENOSYS too); a named file is
    // then the way left.
    if (errno == ENOENT || errno == EPERM || errno == ENOSYS) {
        naming = Naming::named_from_start;
    }
    return errno;
}

// The unnamed file could not be named: its contents go to a named file
// after all, which replaces it in job->fd and takes the owner, group and
// mode that the unnamed one has been given by now.
bool rename_by_copy(Job *job, int dir) {
    const int named = create_named(dir);
    // GCOVR_EXCL_START Needs a fault: a second one beside the failed link,
    // for the named file, its rewind or its owner and mode.
    if (named < 0) {
        report_failed(job->dest->shown, errno);
        return false;
    }
    bool copied = false;
    struct stat given {};
    // The copy went in at the offset, which is now the file's size.
    struct stat contents = job->created;
    contents.st_size = lseek(job->fd, 0, SEEK_CUR);
    if (contents.st_size >= 0 && lseek(job->fd, 0, SEEK_SET) == 0) {
        copied = copy_contents(*job, job->fd, &contents, named);
    } else {
        // The unnamed copy is read back: the destination's side.
        fail_copy("read", job->dest->shown, errno);
    }
    if (copied && (fstat(job->fd, &given) != 0 ||
                   fchownat(named, "", given.st_uid, given.st_gid, AT_EMPTY_PATH) != 0 ||
                   fchmod(named, given.st_mode & 07777) != 0)) {
        const int error = errno;
        discard_file();
        report_failed(job->dest->shown, error);
        copied = false;
    }
    // GCOVR_EXCL_STOP
    if (copied) {
        // The copy's writes gave it times of its own.
        keep_times(*job, named);
    }
    close(job->fd);
    job->fd = named;
    return copied;
}

} // namespace

bool name_new(Job *job, int dir, const char *name, bool stay_held) {
    if (pending_file.dir >= 0) {
        // Named from the start: moved under the name wanted.
        if (name == nullptr) {
            if (stay_held) { // GCOVR_EXCL_BR_LINE Defensive: its one caller stays held
                hold_signals();
            }
            return true;
        }
        hold_signals();
        const bool moved = renameat(pending_file.dir, pending_file.name, dir, name) == 0;
        const int error = errno;
        // GCOVR_EXCL_START Needs a fault: the move of a file named from the
        // start failing within the directory it was made in.
        if (moved) {
            hold(pending_file, dir, name);
        }
        if (!moved || !stay_held) {
            release_signals();
        }
        if (!moved) {
            discard_file();
            report_failed(job->dest->shown, error);
        }
        // GCOVR_EXCL_STOP
        return moved;
    }
    for (int attempt = 1;; ++attempt) {
        if (name == nullptr) {
            const int drawn = temp_name(file_temp);
            if (drawn != 0) {
                report_failed(job->dest->shown, drawn);
                return false;
            }
        }
        const char *wanted = name == nullptr ? file_temp : name;
        hold_signals();
        const int error = link_unnamed(job->fd, dir, wanted);
        if (error == 0) {
            hold(pending_file, dir, wanted);
            if (!stay_held) {
                release_signals();
            }
            return true;
        }
        release_signals();
        if (error == EEXIST && name == nullptr && attempt < name_attempts) {
            continue;
        }
        if (error == EEXIST || naming != Naming::named_from_start) {
            report_failed(job->dest->shown, error);
            return false;
        }
        if (!rename_by_copy(job, dir)) {
            return false;
        }
        return name_new(job, dir, name, stay_held);
    }
}

// A failed close can be the first word of a failed write (a full quota, a
// network file system): the file is then not what was promised.
bool close_new(const Job &job) {
    if (close(job.fd) == 0) {
        return true;
    }
    fail_copy("write", job.dest->shown, errno);
    return false;
}

// Owner before mode, mode last: a chown may clear set-id bits. Without
// the owner or group asked for, the set-id bits would run the program as
// someone else than meant, so the file gets the rest of its mode only.
void set_owner_and_mode(int fd, const char *destination, const struct stat *status) {
    mode_t mode = install_mode;
    if ((have_owner || have_group) && !apply_owner(fd, destination, status)) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (fchmod(fd, mode) != 0) {
        report_failed(destination, errno);
        return;
    }
    report_dropped_set_id(fd, destination, mode);
}

// Moves the finished file from `from`/`name` over the destination's name
// in one step. An existing file there is exchanged with it and then
// removed: a plain rename over it would make some journaling file systems
// flush the new file's data at once, several times slower. A set-user-ID
// or set-group-ID file is the exception: exchanged, it would live on
// under the temporary name until the removal, for good if the run were
// killed in between, so its last name goes in the rename that brings the
// new one. A directory put there at the last moment comes out of an
// exchange instead of the old file; the removal, which takes no
// directory, refuses it, and it is swapped back and left alone.
bool put_in_place(const Job &job, int from, const char *name) {
    const Destination &dest = *job.dest;
    struct stat there {};
    int error = 0;
    if (fstatat(dest.dir, dest.name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(there.st_mode)) {
            report_failed(dest.shown, EISDIR);
            return false;
        }
        // -b: the old entry is kept, not removed; see backup.cpp.
        if (backing_up()) {
            return replace_with_backup(job, from, name, there);
        }
        const bool set_id = (there.st_mode & (S_ISUID | S_ISGID)) != 0;
        if (!set_id && renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE) == 0) {
            // The old file, now under the temporary name.
            hold_signals();
            const bool removed = unlinkat(from, name, 0) == 0;
            error = errno;
            if (removed) {
                drop(pending_file);
            }
            release_signals();
            if (removed) {
                return true;
            }
            // A directory put at the name at the last moment: swapped back
            // and left there. Any other failure needs a fault.
            if (error == EISDIR) { // GCOVR_EXCL_BR_LINE Needs a fault: see above
                renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE);
                report_failed(dest.shown, EISDIR);
                return false;
            }
            // GCOVR_EXCL_START Needs a fault: the old file, now under the
            // temporary name, that cannot be removed, yet is no directory.
            report_failed(dest.shown, error);
            return true;
            // GCOVR_EXCL_STOP
        }
        // ENOENT: it went away meanwhile. EINVAL: this file system
        // cannot exchange. ENOSYS or EPERM: a kernel without the call, or
        // a container's filter that refuses it. All leave the plain
        // rename, which meets any real refusal again.
        error = set_id ? 0 : errno;
    }
    if (error == 0 || error == ENOENT || error == EINVAL || error == ENOSYS || error == EPERM) {
        hold_signals();
        const bool moved = renameat(from, name, dest.dir, dest.name) == 0;
        error = errno;
        if (moved) {
            drop(pending_file);
        }
        release_signals();
        if (moved) {
            return true;
        }
    }
    report_failed(dest.shown, error);
    return false;
}

sigset_t strip_defaults;

bool ignore_signal(int signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // GCOVR_EXCL_BR_START Defensive: sigaction does not fail for these
    // signals.
    return sigaction(signal_number, &ignore, &previous) == 0 && previous.sa_handler == SIG_DFL;
    // GCOVR_EXCL_BR_STOP
}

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
    // An interrupted run removes its temporaries first.
    catch_termination_signals();
    if (effective_uid() != 0) {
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
        report_failed(dest.shown, dest.dir_error);
        return;
    }
    struct stat examined {};
    const struct stat *dest_status = dest.status;
    if (!dest.by_path) {
        dest_status = fstatat(dest.dir, dest.name, &examined, 0) == 0 ? &examined : nullptr;
    }
    if (dest_status != nullptr && dest_status->st_dev == source_status.st_dev &&
        dest_status->st_ino == source_status.st_ino) {
        report_same_file(source, dest.shown);
        return;
    }
    // Opened before anything is made: a source that cannot be had leaves
    // the destination as it was.
    const int source_fd = open_source(source, &source_status);
    if (source_fd < 0) {
        return;
    }
    Job job{source, &dest, create_new(dest.dir), {}, &source_status};
    if (job.fd < 0) {
        report_failed(dest.shown, errno);
        close(source_fd);
        return;
    }
    // GCOVR_EXCL_BR_START Defensive: fstat of a descriptor just opened
    // does not fail.
    if (fchmod(job.fd, 0700) != 0 || fstat(job.fd, &job.created) != 0) {
        // GCOVR_EXCL_BR_STOP
        const int error = errno;
        discard_file();
        report_failed(dest.shown, error);
        close(job.fd);
        close(source_fd);
        return;
    }
    // -C without strip: the source is what the new file would hold.
    if (compare_flag && !strip_flag &&
        already_installed(dest, source_fd, source_status.st_size, job.fd, &job.created)) {
        discard_file();
        close(job.fd);
        close(source_fd);
        announce_kept(source, dest.shown);
        return;
    }
    const bool copied = copy_contents(job, source_fd, &source_status, job.fd);
    close(source_fd);
    if (!copied) {
        close(job.fd);
        return;
    }
    if (strip_flag) {
        finish_stripped(&job);
        return;
    }
    // On the descriptor, while the file has no name yet: once named it is
    // complete, and it is named only for the move that follows.
    set_owner_and_mode(job.fd, dest.shown, &job.created);
    keep_times(job, job.fd);
    if (!name_new(&job, dest.dir, nullptr, true)) {
        close(job.fd);
        return;
    }
    // From the name to the move the signals stay held, in one hold: the
    // temporary name never outlives the run, and the steps in between ask
    // the kernel for nothing more.
    bool placed = false;
    if (close_new(job)) {
        placed = put_in_place(job, dest.dir, file_temp);
        if (!placed) {
            discard_file();
        }
    }
    drop(pending_file);
    release_signals();
    if (placed) {
        announce_installed(source, dest.shown);
    }
}
