// Directory mode: create each missing directory of the path, then give the
// final one its owner and mode.
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdir on one prefix; an existing directory there is fine.
bool make_one(const char *prefix) {
    if (mkdir(prefix, 0777) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        struct stat st {};
        if (stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
        std::fprintf(stderr, "%s: %s is not a directory\n", prog_name, prefix);
    } else {
        std::fprintf(stderr, "%s: mkdir: %s: %s\n", prog_name, prefix, std::strerror(errno));
    }
    exit_status = 1;
    return false;
}

// The walk stops at the first prefix that fails.
bool make_prefixes(const char *path) {
    const size_t len = std::strlen(path);
    // The operand stays as it is; each prefix is cut in a copy.
    auto *prefix = static_cast<char *>(std::malloc(len + 1));
    if (prefix == nullptr) {
        no_memory();
    }
    std::memcpy(prefix, path, len + 1);

    bool made = true;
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
        if (!made || path[end] == '\0') {
            break;
        }
        pos = end;
    }
    std::free(prefix);
    return made;
}

} // namespace

void make_dirs(const char *path) {
    if (!make_prefixes(path)) {
        return;
    }
    if (have_owner || have_group) {
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool owned = fd >= 0 ? apply_owner(fd, path, nullptr) : false;
        if (fd < 0) {
            std::fprintf(stderr, "%s: stat: %s: %s\n", prog_name, path, std::strerror(errno));
            exit_status = 1;
        } else {
            close(fd);
        }
        if (!owned) {
            return;
        }
    }
    if (!have_mode) {
        return;
    }
    // The set-group-ID bit is the directory's own, never the one from -m.
    struct stat st {};
    const mode_t keep = stat(path, &st) == 0 ? (st.st_mode & S_ISGID) : 0;
    if (chmod(path, install_mode | keep) != 0) {
        std::fprintf(stderr, "%s: chmod: %s: %s\n", prog_name, path, std::strerror(errno));
        exit_status = 1;
    }
}
