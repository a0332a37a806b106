// SPDX-License-Identifier: MIT
// The private directory that strip works in: made beside the destination
// under a fresh name, the run's own, and removed afterwards with whatever
// strip left in it.
#include "installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char private_temp[temp_name_size];

// dest.shown up to its last component, which is dest.name, then the
// private directory's name.
PathBuffer private_path(const Destination &dest) {
    PathBuffer path{nullptr, 0, 0};
    const size_t shown_len = std::strlen(dest.shown);
    const size_t name_len = std::strlen(dest.name);
    size_t prefix = 0;
    if (shown_len >= name_len &&
        std::memcmp(dest.shown + shown_len - name_len, dest.name, name_len) == 0) {
        prefix = shown_len - name_len;
    }
    append_to_path(&path, dest.shown, prefix);
    append_to_path(&path, private_temp, std::strlen(private_temp));
    return path;
}

// Removes the private directory by its name: 0, or the errno.
int unlink_private(int dir) {
    hold_signals();
    const bool removed = unlinkat(dir, private_temp, AT_REMOVEDIR) == 0;
    const int error = errno;
    if (removed) {
        forget_pending(pending_private);
    }
    release_signals();
    return removed ? 0 : error;
}

void report_private_failed(const Destination &dest, int error) {
    PathBuffer path = private_path(dest);
    report_failed({path.data, path.len}, error);
    std::free(path.data);
}

// What cannot be removed stays, and is no longer the run's to remove.
void forget_private() {
    hold_signals();
    forget_pending(pending_private);
    release_signals();
}

} // namespace

// A directory of this run's own beside the destination, mode 0700, where
// only this run can reach the file while strip works on it. -1 after the
// message. It is the run's own when its owner is the one the new file got
// in the same directory: the effective user, as the file system records
// it. A tool that fakes one of the two (or a file system that maps
// owners) then cannot make the run take its own directory for another
// user's and leave it behind.
int make_private(int dir, const Job &job) {
    const auto make_directory = [dir](const char *fresh) { return mkdirat(dir, fresh, 0700); };
    if (make_fresh_entry(pending_private, dir, private_temp, make_directory) < 0) {
        report_failed(job.dest->shown, errno);
        return -1;
    }
    release_signals();
    const int fd = openat(dir, private_temp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    int error = 0;
    if (fd < 0 || fstat(fd, &status) != 0) {
        error = errno;
    } else if (status.st_uid != job.created.st_uid) {
        // Someone who can write `dir` put their own directory in its
        // place; that one is neither used nor removed, and the run's own,
        // moved away by them, can no longer be told from any other.
        close(fd);
        forget_private();
        report_failed(job.dest->shown, EEXIST);
        return -1;
    } else {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    report_failed(job.dest->shown, error);
    error = unlink_private(dir);
    if (error != 0) {
        report_private_failed(*job.dest, error);
        forget_private();
    }
    return -1;
}

// Empties and removes the private directory: strip may have left files or
// directories of its own there. Every failure is reported.
void remove_private(const Destination &dest, int private_dir) {
    hold_signals();
    forget_pending(pending_file);
    release_signals();
    int error = unlink_private(dest.dir);
    if (error == ENOTEMPTY || error == EEXIST) {
        PathBuffer path = private_path(dest);
        // Its own failure is reported by the emptying.
        error = empty_tree(private_dir, &path) ? unlink_private(dest.dir) : -1;
        std::free(path.data);
    }
    if (error > 0) {
        report_private_failed(dest, error);
    }
    if (error != 0) {
        forget_private();
    }
    close(private_dir);
}
