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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Method { none, simple, numbered, existing };

struct MethodWord {
    const char *word;
    Method method;
};
constexpr MethodWord method_words[] = {
    {"none", Method::none},         {"off", Method::none},          {"simple", Method::simple},
    {"never", Method::simple},      {"numbered", Method::numbered}, {"t", Method::numbered},
    {"existing", Method::existing}, {"nil", Method::existing},
};

// What the command line asked for; settle_backups makes the method of it.
bool requested;
const char *control_word;
const char *suffix_given;

Method method = Method::none;
const char *backup_suffix = "~";

// The highest N of the NAME.~N~ entries of one directory, read once for
// the run: reading the directory for every file would make a run over
// many files slow beyond any use. Entries this run makes are added;
// entries others make meanwhile are met by the exclusive creation.
struct Numbered {
    char *base;
    size_t len;
    unsigned long highest;
};
Numbered *numbered;
size_t numbered_count;
size_t numbered_capacity;
bool scanned;
dev_t scanned_dev;
ino_t scanned_ino;

// Longer runs of digits are no number this run would have made.
constexpr size_t max_digits = 18;

int compare_base(const char *base, size_t len, const Numbered &entry) {
    if (len != entry.len) {
        return len < entry.len ? -1 : 1;
    }
    return std::memcmp(base, entry.base, len);
}

// The place of `base` in the sorted table: its entry, or where it goes.
size_t find_base(const char *base, size_t len, bool *found) {
    size_t low = 0;
    size_t high = numbered_count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = compare_base(base, len, numbered[middle]);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    *found = false;
    return low;
}

void note_numbered(const char *base, size_t len, unsigned long number) {
    bool found = false;
    const size_t at = find_base(base, len, &found);
    if (found) {
        if (number > numbered[at].highest) {
            numbered[at].highest = number;
        }
        return;
    }
    if (numbered_count == numbered_capacity) {
        numbered_capacity = numbered_capacity == 0 ? 16 : 2 * numbered_capacity;
        numbered = reinterpret_cast<Numbered *>(
            allocate(numbered_capacity * sizeof(Numbered), reinterpret_cast<char *>(numbered)));
    }
    std::memmove(numbered + at + 1, numbered + at, (numbered_count - at) * sizeof(Numbered));
    char *copy = allocate(len);
    std::memcpy(copy, base, len);
    numbered[at] = {copy, len, number};
    ++numbered_count;
}

// An entry NAME.~N~ (NAME not empty, N decimal digits) is noted for NAME.
void consider_entry(std::string_view entry) {
    if (entry.size() < 5 || entry.back() != '~') {
        return;
    }
    // All digits gives npos, and so 0.
    const size_t first = entry.find_last_not_of("0123456789", entry.size() - 2) + 1;
    const size_t digits = entry.size() - 1 - first;
    if (digits == 0 || digits > max_digits || first < 3 || entry[first - 2] != '.' ||
        entry[first - 1] != '~') {
        return;
    }
    unsigned long number = 0;
    for (size_t at = first; at < first + digits; ++at) {
        number = 10 * number + static_cast<unsigned long>(entry[at] - '0');
    }
    note_numbered(entry.data(), first - 2, number);
}

void forget_numbered() {
    for (size_t i = 0; i < numbered_count; ++i) {
        std::free(numbered[i].base);
    }
    numbered_count = 0;
}

// Reads `dir` for its numbered backups, unless it is the directory read
// already. 0, or the errno that kept it from being read.
int scan_numbered(int dir) {
    struct stat status {};
    if (fstat(dir, &status) != 0) { // GCOVR_EXCL_BR_LINE Defensive: a held directory
        return errno;               // GCOVR_EXCL_LINE Defensive: as above
    }
    if (scanned && status.st_dev == scanned_dev && status.st_ino == scanned_ino) {
        return 0;
    }
    // The held descriptor is path-only, which cannot be read.
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR *entries = fdopendir(fd);
    // GCOVR_EXCL_START Defensive: fdopendir of a directory just opened
    // fails only for want of memory.
    if (entries == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    // GCOVR_EXCL_STOP
    forget_numbered();
    errno = 0;
    while (const struct dirent *entry = readdir(entries)) {
        consider_entry(entry->d_name);
    }
    const int error = errno;
    closedir(entries);
    // GCOVR_EXCL_START Needs a fault: a directory that fails to be read
    // once opened.
    if (error != 0) {
        forget_numbered();
        return error;
    }
    // GCOVR_EXCL_STOP
    scanned = true;
    scanned_dev = status.st_dev;
    scanned_ino = status.st_ino;
    return 0;
}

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

const char *shown(const Destination &dest) {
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
    *numbered_name = method == Method::numbered;
    *number = 1;
    if (method != Method::simple) {
        const int error = scan_numbered(dest.dir);
        if (error != 0) {
            report_backup_failed(dest.shown, error);
            return false;
        }
        bool found = false;
        const size_t at = find_base(dest.name, std::strlen(dest.name), &found);
        if (found) {
            *numbered_name = true;
            *number = numbered[at].highest + 1;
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
        return errno;
    }
    // GCOVR_EXCL_BR_START Defensive: the entry just linked elsewhere can be
    // removed where it was.
    return unlinkat(from, name, 0) == 0 ? 0 : errno;
    // GCOVR_EXCL_BR_STOP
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
            return error;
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
        if (drawn != 0) { // GCOVR_EXCL_BR_LINE Needs a fault: see temp_name
            return drawn; // GCOVR_EXCL_LINE Needs a fault: as above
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
        report_foreign_backup(shown(dest));
    } else {
        report_backup_failed(shown(dest), error);
    }
}

} // namespace

void request_backup(const char *control) {
    requested = true;
    control_word = control;
}

void set_backup_suffix(const char *suffix) {
    requested = true;
    suffix_given = suffix;
}

void settle_backups() {
    if (!requested) {
        return;
    }
    const char *word = control_word;
    const char *variable = nullptr;
    if (word == nullptr) {
        // Set but empty counts as not set, as a shell line that clears a
        // variable for one command means.
        word = std::getenv("VERSION_CONTROL");
        variable = "VERSION_CONTROL";
        if (word == nullptr || *word == '\0') {
            word = "existing";
        }
    }
    bool known = false;
    for (const MethodWord &entry : method_words) {
        if (std::strcmp(word, entry.word) == 0) {
            method = entry.method;
            known = true;
        }
    }
    if (!known) {
        invalid_backup_method(word, variable);
    }
    const char *text = suffix_given;
    variable = nullptr;
    if (text == nullptr) {
        text = std::getenv("SIMPLE_BACKUP_SUFFIX");
        variable = "SIMPLE_BACKUP_SUFFIX";
        if (text == nullptr || *text == '\0') {
            return;
        }
    }
    // An empty suffix would make the backup the destination itself, and a
    // slash would put it in another directory.
    if (*text == '\0' || std::strchr(text, '/') != nullptr) {
        invalid_backup_suffix(text, variable);
    }
    backup_suffix = text;
}

bool backing_up() {
    return method != Method::none;
}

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
            report_failed(job.source, errno); // GCOVR_EXCL_LINE Needs a fault
        }
    } else {
        report_failed(job.source, errno);
    }
    release_signals();
    return placed;
}
