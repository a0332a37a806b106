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
        return 0; // GCOVR_EXCL_LINE Defensive: Linux's access() already says no there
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

int file_owned_by_euid(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && st.st_uid == geteuid() ? 1 : 0;
}

int file_group_is_egid(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && st.st_gid == getegid() ? 1 : 0;
}

namespace {

// Whether a was modified later than b, to the nanosecond.
bool modified_later(const struct stat &a, const struct stat &b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) {
        return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    }
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

} // namespace

// A file that exists is newer than one that does not.
int file_newer(const char *left, const char *right) {
    struct stat l {};
    struct stat r {};
    const bool have_left = stat(left, &l) == 0;
    const bool have_right = stat(right, &r) == 0;
    if (!have_left) {
        return 0;
    }
    return !have_right || modified_later(l, r) ? 1 : 0;
}

int file_older(const char *left, const char *right) {
    return file_newer(right, left);
}

int same_file(const char *left, const char *right) {
    struct stat l {};
    struct stat r {};
    return stat(left, &l) == 0 && stat(right, &r) == 0 && l.st_dev == r.st_dev &&
                   l.st_ino == r.st_ino
               ? 1
               : 0;
}
