// SPDX-License-Identifier: MIT
// The numbers of the numbered backups in the destination's directory.
#include "installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
        std::free(numbered[i].base); // GCOVR_EXCL_LINE Defensive: a run has one directory
    }
    numbered_count = 0;
}

} // namespace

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

bool find_numbered(const char *base, size_t len, unsigned long *highest) {
    bool found = false;
    const size_t at = find_base(base, len, &found);
    if (found) {
        *highest = numbered[at].highest;
    }
    return found;
}

// Reads `dir` for its numbered backups, unless it is the directory read
// already. 0, or the errno that kept it from being read.
int scan_numbered(int dir) {
    struct stat status {};
    if (fstat(dir, &status) != 0) {
        return errno; // GCOVR_EXCL_LINE Defensive: fstat of a held directory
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
    if (entries == nullptr) {
        // GCOVR_EXCL_START Defensive: fdopendir of a directory just opened
        // fails only for want of memory.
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
    if (error != 0) {
        // GCOVR_EXCL_START Needs a fault: a directory that fails to be read
        // once opened.
        forget_numbered();
        return error;
    }
    // GCOVR_EXCL_STOP
    scanned = true;
    scanned_dev = status.st_dev;
    scanned_ino = status.st_ino;
    return 0;
}
