// SPDX-License-Identifier: MIT
// -b and -S: a destination that is replaced is kept under a backup name
// beside it. The backup is the old entry itself, moved or linked within
// the held directory, never a copy, so its inode, owner and mode stay the
// old file's, and a symbolic link stays that link. The new file takes the
// name in the same exchange that frees the old one, so the name is never
// missing; a backup that cannot be made swaps them back.
#include "installer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The backup name being made, and the destination's path as the user
// named it with that name in place of the last component, for the lines.
char *backup_name;
size_t backup_capacity;
char *shown_backup;
size_t shown_capacity;

// Room for `size` bytes in `*buffer`.
void reserve(char **buffer, size_t *capacity, size_t size) {
    if (size > *capacity) {
        *buffer = allocate(size, *buffer);
        *capacity = size;
    }
}

// NAME and the suffix, or NAME.~N~.
void set_backup_name(const char *name, bool numbered_name, unsigned long number) {
    const size_t len = std::strlen(name);
    reserve(&backup_name, &backup_capacity, len + std::strlen(backup_suffix) + max_digits + 8);
    if (numbered_name) {
        std::snprintf(backup_name, backup_capacity, "%s.~%lu~", name, number);
    } else {
        std::snprintf(backup_name, backup_capacity, "%s%s", name, backup_suffix);
    }
}

const char *shown_backup_path(const Destination &dest) {
    const size_t shown_len = std::strlen(dest.shown);
    const size_t name_len = std::strlen(dest.name);
    // The shown path ends with the name; the directory part is kept.
    const size_t prefix = shown_len >= name_len ? shown_len - name_len : 0;
    const size_t len = std::strlen(backup_name);
    reserve(&shown_backup, &shown_capacity, prefix + len + 1);
    std::memcpy(shown_backup, dest.shown, prefix);
    std::memcpy(shown_backup + prefix, backup_name, len + 1);
    return shown_backup;
}

// The backup name this replacement starts from, in backup_name; with a
// numbered name, *number is its N. False after the message.
bool choose_name(const Destination &dest, bool *numbered_name, unsigned long *number) {
    *numbered_name = backup_method == BackupMethod::numbered;
    *number = 1;
    if (backup_method != BackupMethod::simple) {
        const int error = scan_numbered(dest.dir);
        if (error != 0) {
            report_backup_failed(dest.shown, error);
            return false;
        }
        unsigned long highest = 0;
        if (find_numbered(dest.name, std::strlen(dest.name), &highest)) {
            *numbered_name = true;
            *number = highest + 1;
        }
    }
    set_backup_name(dest.name, *numbered_name, *number);
    return true;
}

// What move_old and link_old give for a simple backup name held by
// another user; any other failure is an errno.
constexpr int foreign = -1;

// A simple backup name that is taken is replaced, but only when what has
// it is the run's user's or the old file's owner's: in a directory others
// may write, an entry of theirs is not the run's to destroy. 0 when it
// may be replaced (or has gone), else foreign or the errno.
int may_replace(const Destination &dest, const struct stat &old) {
    struct stat there {};
    if (fstatat(dest.dir, backup_name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return there.st_uid == effective_uid() || there.st_uid == old.st_uid ? 0 : foreign;
}

// from/name to backup_name in the destination's directory, replacing
// nothing: 0, or the errno (EEXIST when the name is taken).
int move_exclusively(int from, const char *name, const Destination &dest) {
    if (renameat2(from, name, dest.dir, backup_name, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // No exclusive rename on this file system: a link is exclusive.
    if (errno != EINVAL) {
        return errno;
    }
    if (linkat(from, name, dest.dir, backup_name, 0) != 0) {
        return errno; // GCOVR_EXCL_LINE Needs a fault: a link refused where renameat2 was
    }
    return unlinkat(from, name, 0) == 0 ? 0 : errno;
}

// The old entry at from/name goes to its backup name in the destination's
// directory, first without replacing anything, which is the common case
// and asks for nothing more. A simple name that is taken is then replaced
// in one step; for a numbered one the next number is taken, so that an
// entry that appeared meanwhile is never overwritten. 0, foreign or the
// errno.
int move_old(int from, const char *name, const Destination &dest, const struct stat &old,
             bool numbered_name, unsigned long number) {
    for (int attempt = 1;; ++attempt) {
        const int error = move_exclusively(from, name, dest);
        if (error == 0 && numbered_name) {
            note_numbered(dest.name, std::strlen(dest.name), number);
        }
        if (error != EEXIST) {
            return error;
        }
        if (!numbered_name) {
            const int allowed = may_replace(dest, old);
            if (allowed != 0) {
                return allowed;
            }
            return renameat(from, name, dest.dir, backup_name) == 0 ? 0 : errno;
        }
        if (attempt == name_attempts) {
            return error; // GCOVR_EXCL_LINE Needs a fault: every numbered name taken meanwhile
        }
        set_backup_name(dest.name, true, ++number);
    }
}

// Where the name cannot be exchanged: the old entry is first linked to
// its backup name, then the new file renamed over it. 0, foreign or the
// errno.
int link_old(const Destination &dest, const struct stat &old, bool numbered_name,
             unsigned long number) {
    for (int attempt = 1;; ++attempt) {
        if (linkat(dest.dir, dest.name, dest.dir, backup_name, 0) == 0) {
            if (numbered_name) {
                note_numbered(dest.name, std::strlen(dest.name), number);
            }
            return 0;
        }
        const int error = errno;
        if (error != EEXIST || attempt == name_attempts) {
            return error;
        }
        if (numbered_name) {
            set_backup_name(dest.name, true, ++number);
            continue;
        }
        // A simple name that is taken is replaced in one step: the link
        // goes under a fresh name first, then over it.
        const int allowed = may_replace(dest, old);
        if (allowed != 0) {
            return allowed;
        }
        char fresh[temp_name_size];
        const int drawn = temp_name(fresh);
        if (drawn != 0) {
            return drawn; // GCOVR_EXCL_LINE Needs a fault: no random name to draw
        }
        if (linkat(dest.dir, dest.name, dest.dir, fresh, 0) != 0) {
            return errno; // GCOVR_EXCL_LINE Needs a fault: the link just made works again
        }
        if (renameat(dest.dir, fresh, dest.dir, backup_name) != 0) {
            const int failed = errno;
            unlinkat(dest.dir, fresh, 0);
            return failed;
        }
        return 0;
    }
}

// The line for a backup that could not be made.
void report_backup(const Destination &dest, int error) {
    if (error == foreign) {
        report_foreign_backup(shown_backup_path(dest));
    } else {
        report_backup_failed(shown_backup_path(dest), error);
    }
}

} // namespace

bool replace_with_backup(const Job &job, int from, const char *name, const struct stat &old) {
    const Destination &dest = *job.dest;
    bool numbered_name = false;
    unsigned long number = 0;
    if (!choose_name(dest, &numbered_name, &number)) {
        return false;
    }
    // From the exchange to the backup the signals wait: the old entry,
    // pending under the temporary name for that moment, is the backup to
    // be, which a termination signal must not remove. Both callers hold or
    // defer them already; held here, it stays so whoever calls.
    hold_signals();
    bool placed = false;
    if (renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE) == 0) {
        struct stat out {};
        // Only a directory put at the name at the last moment can come out
        // other than an entry to keep: it is swapped back and left alone.
        const bool directory =
            fstatat(from, name, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(out.st_mode);
        const int error =
            directory ? EISDIR : move_old(from, name, dest, old, numbered_name, number);
        if (error == 0) {
            forget_pending(pending_file);
            placed = true;
        } else if (renameat2(from, name, dest.dir, dest.name, RENAME_EXCHANGE) == 0) {
            if (directory) {
                report_failed(job.source, EISDIR);
            } else {
                report_backup(dest, error);
            }
        } else {
            // GCOVR_EXCL_START Needs a fault: an exchange that worked once
            // and fails the second time. The new file stays at the name.
            report_backup(dest, error);
            if (!directory && unlinkat(from, name, 0) == 0) {
                forget_pending(pending_file);
            }
            placed = true;
            // GCOVR_EXCL_STOP
        }
    } else if (errno == EINVAL || errno == EPERM) {
        // This file system cannot exchange two names, or says it may not;
        // the link tells which.
        const int error = link_old(dest, old, numbered_name, number);
        if (error != 0) {
            report_backup(dest, error);
        } else if (renameat(from, name, dest.dir, dest.name) == 0) {
            forget_pending(pending_file);
            placed = true;
        } else {
            // The backup made stays: it is one more name of the old file.
            report_failed(job.source, errno);
        }
    } else if (errno == ENOENT) {
        // Gone meanwhile: nothing is replaced, so there is nothing to keep.
        if (renameat(from, name, dest.dir, dest.name) == 0) {
            forget_pending(pending_file);
            placed = true;
        } else {
            report_failed(job.source, errno); // GCOVR_EXCL_LINE Needs a fault: a move after a link
        }
    } else {
        report_failed(job.source, errno);
    }
    release_signals();
    return placed;
}
