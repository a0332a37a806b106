// SPDX-License-Identifier: MIT
// The new file and its name: created unnamed where the file system allows,
// so that it vanishes by itself however the run ends, and named only for
// the move that puts it in place; else under a fresh temporary name from
// the start, recorded as pending.
#include "installer.h"

#include <cerrno>
#include <cstdio>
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

// A file under a fresh random name in `dir`, created exclusively, so that
// nothing planted under that name is ever opened; recorded as pending.
int create_named(int dir) {
    const int fd = make_fresh_entry(pending_file, dir, file_temp, [dir](const char *fresh) {
        return openat(dir, fresh, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    });
    if (fd >= 0) {
        release_signals();
    }
    return fd;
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
        fail_copy("read", job->dest->shown, errno); // GCOVR_EXCL_LINE Needs a fault: a failed seek
    }
    if (copied && (fstat(job->fd, &given) != 0 ||
                   fchownat(named, "", given.st_uid, given.st_gid, AT_EMPTY_PATH) != 0 ||
                   fchmod(named, given.st_mode & 07777) != 0)) {
        const int error = errno;
        remove_pending_file();
        report_failed(job->dest->shown, error);
        copied = false;
    }
    if (copied) {
        // The copy's writes gave it times of its own.
        keep_times(*job, named);
    }
    close(job->fd);
    job->fd = named;
    return copied;
}

} // namespace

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

void choose_naming() {
    if (effective_uid() != 0) {
        naming = Naming::through_proc;
    }
}

const char *give_new_file_name(Job *job, int dir, const char *name) {
    if (pending_file.dir >= 0) {
        // Named from the start: moved under the name wanted.
        if (name == nullptr) {
            hold_signals();
            return pending_file.name;
        }
        hold_signals();
        const bool moved = renameat(pending_file.dir, pending_file.name, dir, name) == 0;
        const int error = errno;
        if (moved) {
            record_pending(pending_file, dir, name);
        }
        release_signals();
        if (!moved) {
            // GCOVR_EXCL_START Needs a fault: the move of a file named from
            // the start failing within the directory it was made in.
            remove_pending_file();
            report_failed(job->dest->shown, error);
            return nullptr;
        }
        // GCOVR_EXCL_STOP
        return name;
    }
    int error = 0;
    if (name == nullptr) {
        const auto link_fresh = [job, dir](const char *fresh) {
            errno = link_unnamed(job->fd, dir, fresh);
            return errno == 0 ? 0 : -1;
        };
        if (make_fresh_entry(pending_file, dir, file_temp, link_fresh) < 0) {
            error = errno;
        }
    } else {
        hold_signals();
        error = link_unnamed(job->fd, dir, name);
        if (error == 0) {
            record_pending(pending_file, dir, name);
        }
        release_signals();
    }
    if (error == 0) {
        return name == nullptr ? file_temp : name;
    }
    if (error == EEXIST || naming != Naming::named_from_start) {
        report_failed(job->dest->shown, error);
        return nullptr;
    }
    if (!rename_by_copy(job, dir)) {
        return nullptr;
    }
    return give_new_file_name(job, dir, name);
}

// A failed close can be the first word of a failed write (a full quota, a
// network file system): the file is then not what was promised.
bool close_new_file(const Job &job) {
    if (close(job.fd) == 0) {
        return true;
    }
    fail_copy("write", job.dest->shown, errno);
    return false;
}
