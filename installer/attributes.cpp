// SPDX-License-Identifier: MIT
// What the new file is given besides its contents: owner, group, mode and,
// with -p, the source's times.
#include "installer.h"

#include <cerrno>
#include <sys/stat.h>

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

void keep_times(const Job &job, int fd) {
    if (!preserve_flag) {
        return;
    }
    const struct timespec times[2] = {job.source_status->st_atim, job.source_status->st_mtim};
    if (futimens(fd, times) != 0) {
        report_step("times", job.dest->shown, errno);
    }
}
