// SPDX-License-Identifier: MIT
// The predicates behind the file and terminal primaries: each makes one
// or two system calls, and a failing call makes the test false.
#include "evaluator.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

uid_t cached_euid;
bool euid_known;

} // namespace

int check_access(const char *path, unsigned bit) {
    if (!euid_known) {
        cached_euid = geteuid();
        euid_known = true;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        return 0;
    }
    if (access(path, static_cast<int>(bit >> 6)) != 0) {
        return 0;
    }
    // The super-user may execute a regular file only if some execute bit
    // is set, whatever access() claims.
    if (bit == 0100 && cached_euid == 0 && (st.st_mode & S_IFMT) == S_IFREG &&
        (st.st_mode & 0111) == 0) {
        return 0;
    }
    return 1;
}

int file_exists(const char *path) {
    return access(path, F_OK) == 0 ? 1 : 0;
}

int file_has_type(const char *path, unsigned type) {
    struct stat st {};
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == type ? 1 : 0;
}

int link_has_type(const char *path, unsigned type) {
    struct stat st {};
    return lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == type ? 1 : 0;
}

int file_has_mode_bit(const char *path, unsigned bit) {
    struct stat st {};
    return stat(path, &st) == 0 && (st.st_mode & bit) != 0 ? 1 : 0;
}

int file_not_empty(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && st.st_size > 0 ? 1 : 0;
}

int is_terminal(int fd) {
    return isatty(fd) ? 1 : 0;
}
