// SPDX-License-Identifier: MIT
// The last step of every install: the finished file takes the
// destination's name in one step.
#include "installer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
                forget_pending(pending_file);
            }
            release_signals();
            if (removed) {
                return true;
            }
            // A directory put at the name at the last moment: swapped back
            // and left there. Any other failure needs a fault.
            if (error == EISDIR) {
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
            forget_pending(pending_file);
        }
        release_signals();
        if (moved) {
            return true;
        }
    }
    report_failed(dest.shown, error);
    return false;
}
