// SPDX-License-Identifier: MIT
// -s: strip works on the new file in a directory of this run's own beside
// the destination, where nobody else can reach it, and what it leaves is
// taken only when it is still a file of this user's. The directory goes
// afterwards with whatever strip left in it, however deep.
#include "installer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// strip may have renamed a new file over its argument, so it is opened
// again, never through a symbolic link; only a regular file of `owner`'s,
// the owner this run's entries get, with no other link is taken. -1 after
// the message otherwise.
int reopen_stripped(int dir, const char *name, const char *destination, uid_t owner,
                    struct stat *status) {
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
        report_failed(destination, errno); // GCOVR_EXCL_LINE Defensive: fstat of an open descriptor
    } else if (!S_ISREG(status->st_mode)) {
        report_not_regular(destination);
    } else if (status->st_uid != owner || status->st_nlink != 1) {
        report_replaced(destination);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

} // namespace

// -s: the copied file goes into the private directory under the
// destination's own name, so that strip's messages name it, and strip
// runs there. What it leaves is checked, given owner and mode, and moved
// into place. A termination signal while strip runs is acted on once the
// private directory is gone.
void finish_stripped(Job *job) {
    const Destination &dest = *job->dest;
    const int private_dir = make_private(dest.dir, *job);
    if (private_dir < 0) {
        remove_pending_file();
        close(job->fd);
        return;
    }
    if (give_new_file_name(job, private_dir, dest.name) == nullptr) {
        close(job->fd);
        remove_private(dest, private_dir);
        return;
    }
    if (close_new_file(*job)) {
        run_strip(private_dir, dest.name);
        struct stat stripped {};
        const int again = deferred_signal() != 0
                              ? -1
                              : reopen_stripped(private_dir, dest.name, dest.shown,
                                                job->created.st_uid, &stripped);
        if (again >= 0) {
            // -C compares what strip left.
            if (compare_flag &&
                already_installed(dest, again, stripped.st_size, again, &stripped)) {
                announce_kept(job->source, dest.shown);
            } else {
                set_owner_and_mode(again, dest.shown, &stripped);
                keep_times(*job, again);
                if (put_in_place(*job, private_dir, dest.name)) {
                    announce_installed(job->source, dest.shown);
                }
            }
            close(again);
        }
    }
    remove_private(dest, private_dir);
    finish_deferring();
}
