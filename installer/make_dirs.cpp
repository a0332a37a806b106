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

namespace {

// fchmodat2 on x86-64; the C library has no wrapper for it yet.
#ifdef SYS_fchmodat2
constexpr long fchmodat2_call = SYS_fchmodat2;
#else
constexpr long fchmodat2_call = 452;
#endif

// What the mkdir of one prefix left there.
enum Outcome { failed, found, created };

void not_a_directory(const char *path) {
    report(path, " is not a directory");
}

// mkdir on one prefix; an existing directory there is fine.
Outcome make_one(const char *prefix) {
    if (mkdir(prefix, 0777) == 0) {
        return created;
    }
    if (errno == EEXIST) {
        struct stat st {};
        if (stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) {
            return found;
        }
        not_a_directory(prefix);
    } else {
        report_error("mkdir", prefix, errno);
    }
    return failed;
}

// The walk stops at the first prefix that fails; the result is the last
// prefix's outcome.
Outcome make_prefixes(const char *path) {
    const size_t len = std::strlen(path);
    // The operand stays as it is; each prefix is cut in a copy.
    char *prefix = allocate(len + 1);
    std::memcpy(prefix, path, len + 1);

    Outcome made = failed;
    size_t pos = 0;
    for (;;) {
        while (path[pos] == '/') {
            ++pos;
        }
        if (path[pos] == '\0') {
            // Empty, only slashes, or a trailing slash: the whole operand once more.
            made = make_one(path);
            break;
        }
        size_t end = pos;
        while (path[end] != '\0' && path[end] != '/') {
            ++end;
        }
        prefix[end] = '\0';
        made = make_one(prefix);
        prefix[end] = path[end];
        if (made == failed || path[end] == '\0') {
            break;
        }
        pos = end;
    }
    std::free(prefix);
    return made;
}

// The final directory, or -1 after the message. A directory this run has
// just made is opened without following a link: a link there now was put
// there by someone else. One that was found is followed, as the walk did.
// O_DIRECTORY refuses anything else before it is opened, so a FIFO cannot
// block. A directory its owner may not read is reached through a
// path-only descriptor, which `*path_only` reports.
int open_final(const char *path, Outcome last, bool *path_only) {
    const int follow = last == created ? O_NOFOLLOW : 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    *path_only = false;
    if (fd < 0 && errno == EACCES) {
        fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
        *path_only = true;
    }
    if (fd < 0) {
        not_a_directory(path);
    }
    return fd;
}

// fchmod refuses a path-only descriptor; fchmodat2 takes its empty name. A kernel without that call
// is reached through /proc instead.
int chmod_path_only(int fd, mode_t mode) {
    if (syscall(fchmodat2_call, fd, "", mode, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno != ENOSYS) {
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return chmod(name, mode);
}

// `keep` is the directory's own set-group-ID bit, never the one from -m:
// it decides the group of what is later made inside.
void apply_mode(int fd, const char *path, bool path_only, mode_t keep) {
    const mode_t mode = (install_mode & ~static_cast<mode_t>(S_ISGID)) | keep;
    if ((path_only ? chmod_path_only(fd, mode) : fchmod(fd, mode)) != 0) {
        report_error("chmod", path, errno);
    }
}

} // namespace

void make_dirs(const char *path) {
    const Outcome last = make_prefixes(path);
    const bool owner = have_owner || have_group;
    if (last == failed || (!owner && !have_mode)) {
        return;
    }
    bool path_only = false;
    const int fd = open_final(path, last, &path_only);
    if (fd < 0) {
        return;
    }
    // One look serves both steps: a change of owner leaves a directory's
    // set-group-ID bit as it is. Without it there is no owner step, and
    // the mode keeps no bit.
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (owner && !known) {
        report_error("stat", path, errno);
    } else if (!owner || apply_owner(fd, path, &st)) {
        // A failed ownership step has been reported; the mode then stays.
        if (have_mode) {
            apply_mode(fd, path, path_only, known ? (st.st_mode & S_ISGID) : 0);
        }
    }
    close(fd);
}
