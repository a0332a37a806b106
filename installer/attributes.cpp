// SPDX-License-Identifier: MIT
// What the new file is given besides its contents: owner, group, mode and,
// with -p, the source's times; and the read-back of a mode's set-ID bits,
// which -d's final directory takes too.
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

void report_dropped_set_id(int fd, const char *path, mode_t mode) {
    const mode_t set_id = mode & (S_ISUID | S_ISGID);
    if (set_id == 0) {
        return;
    }
    struct stat given {};
    if (fstat(fd, &given) == 0 && (set_id & ~given.st_mode) != 0) {
        report_dropped_bits(path, set_id & ~given.st_mode);
    }
}
