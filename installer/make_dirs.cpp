// SPDX-License-Identifier: MIT
// Directory mode: create each missing directory of the path, then give the
// final one its owner and mode through a descriptor of that directory, so
// that nothing put at the path in the meantime receives them.
#include "installer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The walk's one line: every message names the prefix where it stopped.
void report_stop(const char *path, const WalkFailure &failure) {
    const std::string_view prefix(path, failure.prefix_len);
    switch (failure.end) {
    case WalkEnd::refused:
        report_refused_link(path, failure.prefix_len);
        break;
    case WalkEnd::not_directory:
        report_not_directory(prefix);
        break;
    case WalkEnd::make_failed:
        report_step("mkdir", prefix, failure.error);
        break;
    case WalkEnd::open_failed:
        report_failed(prefix, failure.error);
        break;
    }
}

namespace {

// fchmodat2 on x86-64; the C library has no wrapper for it yet.
#ifdef SYS_fchmodat2
constexpr long fchmodat2_call = SYS_fchmodat2;
#else
constexpr long fchmodat2_call = 452;
#endif

// The final directory, opened for its mode step where it may be read; one
// its owner may not read is changed through the path-only descriptor,
// which `*path_only` reports.
int open_for_mode(int dir, bool *path_only) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *path_only = fd < 0;
    return fd < 0 ? dir : fd;
}

// fchmod refuses a path-only descriptor; fchmodat2 takes its empty name. A kernel without that
// call, or a filter that refuses it (EPERM), is reached through /proc instead.
int chmod_path_only(int fd, mode_t mode) {
    if (syscall(fchmodat2_call, fd, "", mode, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    const int refused = errno;
    if (refused != ENOSYS && refused != EPERM) {
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    if (chmod(name, mode) == 0) {
        return 0;
    }
    // Without /proc a real refusal keeps its own word.
    if (errno == ENOENT && refused == EPERM) {
        errno = refused;
    }
    return -1;
}

// The set-group-ID bit decides the group of what is later made inside:
// -m gives it when it asks for it, and a directory that has it keeps it
// (`keep`) otherwise. Where the owner or group asked for was not given
// (`owned` false), -m's set-ID bits are not granted.
void apply_mode(int fd, const char *path, bool path_only, mode_t keep, bool owned) {
    const mode_t set_id = S_ISUID | S_ISGID;
    const mode_t mode = (owned ? install_mode : install_mode & ~set_id) | keep;
    if ((path_only ? chmod_path_only(fd, mode) : fchmod(fd, mode)) != 0) {
        report_step("chmod", path, errno);
        return;
    }
    report_dropped_set_id(fd, path, mode);
}

} // namespace

void make_dirs(const char *path) {
    if (path[0] == '\0') {
        // No component at all: the system's own word on the empty path.
        if (mkdir(path, 0777) != 0) {
            report_step("mkdir", path, errno);
        }
        return;
    }
    WalkFailure failure{};
    const int dir = walk_to_directory(path, std::strlen(path), true, &failure);
    if (dir < 0) {
        report_stop(path, failure);
        return;
    }
    const bool owner = have_owner || have_group;
    if (owner || have_mode) {
        // One look serves both steps: a change of owner leaves a
        // directory's set-group-ID bit as it is. Without it neither step
        // can be done right (the mode would lose a set-group-ID bit it has
        // to keep), so the directory is left as it is, and that is said.
        struct stat st {};
        if (fstat(dir, &st) != 0) {
            report_step("stat", path, errno);
        } else {
            // A failed ownership step has been reported; the mode still
            // goes on, as it may be narrower than what the directory has.
            const bool owned = !owner || apply_owner(dir, path, &st);
            if (have_mode) {
                bool path_only = false;
                const int fd = open_for_mode(dir, &path_only);
                apply_mode(fd, path, path_only, st.st_mode & S_ISGID, owned);
                if (fd != dir) {
                    close(fd);
                }
            }
        }
    }
    close(dir);
}
