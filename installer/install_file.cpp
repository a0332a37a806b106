// SPDX-License-Identifier: MIT
// Installing one file. The new file is made complete beside the old one,
// with its contents, strip, owner and mode, and only then moved over the
// destination's name in one step: at every moment the name holds the old
// file or the finished new one, and a failure leaves the old one as it was.
// Every step acts relative to the destination's directory, held open, so
// that a parent swapped for a link during the run redirects nothing.
#include "installer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    if (fstat(fd, &opened) != 0) {
        // GCOVR_EXCL_START Defensive: fstat of a descriptor just opened does not
        // fail.
        report_step("open", source, errno);
        close(fd);
        return -1;
    }
    // GCOVR_EXCL_STOP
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

} // namespace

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
    if (fchmod(job.fd, 0700) != 0 || fstat(job.fd, &job.created) != 0) {
        const int error = errno;
        remove_pending_file();
        report_failed(dest.shown, error);
        close(job.fd);
        close(source_fd);
        return;
    }
    // -C without strip: the source is what the new file would hold.
    if (compare_flag && !strip_flag &&
        already_installed(dest, source_fd, source_status.st_size, job.fd, &job.created)) {
        remove_pending_file();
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
    const char *temp = give_new_file_name(&job, dest.dir, nullptr);
    if (temp == nullptr) {
        close(job.fd);
        return;
    }
    // From the name to the move the signals stay held, in one hold: the
    // temporary name never outlives the run, and the steps in between ask
    // the kernel for nothing more.
    bool placed = false;
    if (close_new_file(job)) {
        placed = put_in_place(job, dest.dir, temp);
        if (!placed) {
            remove_pending_file();
        }
    }
    forget_pending(pending_file);
    release_signals();
    if (placed) {
        announce_installed(source, dest.shown);
    }
}
