// SPDX-License-Identifier: MIT
// Paths: their last component, and the walk that reaches
// a destination directory one component at a time, so that a run as root
// cannot be steered by a link that another user planted on the way.
#include "installer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string_view last_component(const char *path) {
    const size_t len = std::strlen(path);
    if (len == 0) {
        return ".";
    }
    size_t end = len;
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        // Only slashes: the last one, which the NUL follows.
        return {path + len - 1, 1};
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') {
        --start;
    }
    return {path + start, end - start};
}

namespace {

// As many links as the kernel follows in one path before ELOOP.
constexpr int max_links = 40;

constexpr int path_only = O_PATH | O_CLOEXEC;

struct Walk {
    int links;           // followed so far
    bool refused;        // a link failed the ownership rule
    bool make;           // -d: missing components of the operand are made
    bool created;        // the component just reached was made by this walk
    WalkFailure failure; // how the walk of the operand ended
};

int walk_components(int start, char *path, Walk *walk, bool operand);

// A link is followed when its owner is root or this user, or when it
// leads to what its owner owns: whoever planted it can then steer a run
// only into their own files. `link` is a path-only descriptor of the link
// itself, so the link read is the link whose owner was checked.
int follow_link(int dir, int link, const struct stat *link_status, Walk *walk) {
    if (++walk->links > max_links) {
        close(link);
        errno = ELOOP;
        return -1;
    }
    char *target = allocate(PATH_MAX);
    const ssize_t got = readlinkat(link, "", target, PATH_MAX - 1);
    const int read_error = errno;
    close(link);
    if (got <= 0) {
        // GCOVR_EXCL_START Defensive: a link just opened as a link can be
        // read, and no link is empty.
        std::free(target);
        errno = got == 0 ? ENOENT : read_error;
        return -1;
        // GCOVR_EXCL_STOP
    }
    target[got] = '\0';
    const int start =
        target[0] == '/' ? open("/", path_only | O_DIRECTORY) : fcntl(dir, F_DUPFD_CLOEXEC, 0);
    const int fd = start < 0 ? -1 : walk_components(start, target, walk, false);
    const int error = errno;
    std::free(target);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    const uid_t owner = link_status->st_uid;
    if (owner == 0 || owner == effective_uid()) {
        return fd;
    }
    struct stat reached {};
    if (fstat(fd, &reached) == 0 && reached.st_uid == owner) {
        return fd;
    }
    close(fd);
    walk->refused = true;
    errno = EPERM;
    return -1;
}

// One component down from `dir`: a directory, or a link to one that may be
// followed. -1 with errno otherwise (ENOTDIR for anything that exists but
// leads to no directory).
int enter(int dir, const char *name, Walk *walk) {
    const int fd = openat(dir, name, path_only | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOTDIR) {
        return fd;
    }
    // Not a directory itself: a link is opened as the link.
    const int link = openat(dir, name, path_only | O_NOFOLLOW);
    if (link < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(link, &status) != 0 || !S_ISLNK(status.st_mode)) {
        close(link);
        errno = ENOTDIR;
        return -1;
    }
    return follow_link(dir, link, &status, walk);
}

// -d: the component is made when missing. One made by this walk is never
// followed as a link: a link there now was put there by someone else.
int make_or_enter(int dir, const char *name, Walk *walk) {
    walk->created = mkdirat(dir, name, 0777) == 0;
    if (!walk->created && errno != EEXIST) {
        walk->failure.end = WalkEnd::make_failed;
        walk->failure.error = errno;
        return -1;
    }
    const int fd = walk->created ? openat(dir, name, path_only | O_DIRECTORY | O_NOFOLLOW)
                                 : enter(dir, name, walk);
    if (fd >= 0) {
        return fd;
    }
    walk->failure.error = errno;
    if (walk->refused) {
        walk->failure.end = WalkEnd::refused;
    } else if (!walk->created || errno == ENOTDIR || errno == ELOOP) {
        // Whatever stands in the way of the walk reads the same.
        walk->failure.end = WalkEnd::not_directory;
    } else {
        walk->failure.end = WalkEnd::open_failed;
    }
    return -1;
}

// Every component of `path` in turn from `start`, which it takes over;
// repeated and trailing slashes are skipped. `path` is cut in place and
// put back. The `operand` walk (not a link's target) records where it
// ended, and is the only one that makes directories.
int walk_components(int start, char *path, Walk *walk, bool operand) {
    int dir = start;
    size_t pos = 0;
    while (dir >= 0) {
        while (path[pos] == '/') {
            ++pos;
        }
        if (path[pos] == '\0') {
            break;
        }
        size_t end = pos;
        while (path[end] != '\0' && path[end] != '/') {
            ++end;
        }
        if (end == pos + 1 && path[pos] == '.') {
            // "." is the directory already held: opening it once more
            // gives nothing new, and it cannot be a link.
            pos = end;
            continue;
        }
        const char kept = path[end];
        path[end] = '\0';
        int next = -1;
        if (operand && walk->make) {
            next = make_or_enter(dir, path + pos, walk);
            if (walk->created) {
                // -v: the prefix made, cut where this component ends.
                announce_directory(path);
            }
        } else {
            next = enter(dir, path + pos, walk);
            if (operand) {
                walk->failure.error = errno;
                walk->failure.end = walk->refused ? WalkEnd::refused : WalkEnd::open_failed;
            }
        }
        const int error = errno;
        path[end] = kept;
        close(dir);
        errno = error;
        dir = next;
        if (operand) {
            walk->failure.prefix_len = end;
        }
        pos = end;
    }
    return dir;
}

} // namespace

int walk_to_directory(const char *path, size_t len, bool make, WalkFailure *failure) {
    // The walk cuts its copy into components. A path of usual length is
    // copied to the stack: a file to a new name then needs no heap at all.
    char usual[256];
    char *copy = len < sizeof usual ? usual : allocate(len + 1);
    std::memcpy(copy, path, len);
    copy[len] = '\0';
    Walk walk{0, false, make, false, {WalkEnd::open_failed, 0, 0}};
    const int start = open(copy[0] == '/' ? "/" : ".", path_only | O_DIRECTORY);
    walk.failure.error = errno;
    const int dir = start < 0 ? -1 : walk_components(start, copy, &walk, true);
    if (copy != usual) {
        std::free(copy);
    }
    *failure = walk.failure;
    return dir;
}

int stat_any_length(const char *path, struct stat *status) {
    if (stat(path, status) == 0) {
        return 0;
    }
    if (errno != ENAMETOOLONG) {
        return -1;
    }
    // Too long for one call: the directory it is in is walked to as any
    // other, and the last component looked at from there.
    const std::string_view last = last_component(path);
    const auto dir_len = static_cast<size_t>(last.data() - path);
    WalkFailure failure{};
    const int dir =
        walk_to_directory(dir_len == 0 ? "." : path, dir_len == 0 ? 1 : dir_len, false, &failure);
    if (dir < 0) {
        errno = failure.error;
        return -1;
    }
    // The component is not NUL-terminated where trailing slashes follow.
    char *name = allocate(last.size() + 1);
    std::memcpy(name, last.data(), last.size());
    name[last.size()] = '\0';
    const int result = fstatat(dir, name, status, 0);
    const int error = errno;
    std::free(name);
    close(dir);
    errno = error;
    return result;
}
