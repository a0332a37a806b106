// SPDX-License-Identifier: MIT
// Emptying the private directory of whatever strip left in it, however
// deep, relative to descriptors, never through a link.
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

// strip runs as the run's user and may leave directories of its own that
// user cannot read, search or write, the private directory itself
// included. Everything below that directory is the run's to remove, so
// such a directory is given mode 0700, and the step tried once more; when
// the mode cannot be changed, that try fails as the first did. Only
// directories are changed, never through a link: the C library's no-follow
// change of mode refuses one.
void open_up_directory(int dir, const char *name) {
    fchmodat(dir, name, 0700, AT_SYMLINK_NOFOLLOW);
}

// The private directory is held by a path-only descriptor, through which
// no mode can be changed: its name under /proc is the same directory.
void open_up_private(int private_dir) {
    char proc_name[32];
    std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", private_dir);
    chmod(proc_name, 0700);
}

// Linux refuses to unlink a directory with EISDIR.
bool remove_entry(int dir, const char *name) {
    return unlinkat(dir, name, 0) == 0 ||
           (errno == EISDIR && unlinkat(dir, name, AT_REMOVEDIR) == 0);
}

// One pass over the entries of `dir`: 0 when it found none, 1 when it
// removed what it found, 2 when it stopped at a directory with something
// in it, whose name it appended to `path`, -1 after a message.
int clear_entries(int dir, PathBuffer *path) {
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Even "." is looked up, which needs search permission.
    if (listing < 0 && errno == EACCES) {
        fchmod(dir, 0700);
        listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    DIR *entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        report_failed({path->data, path->len}, errno);
        if (listing >= 0) {
            close(listing); // GCOVR_EXCL_LINE Needs a fault: fdopendir failing on an open directory
        }
        return -1;
    }
    int result = 0;
    errno = 0;
    while (const struct dirent *entry = readdir(entries)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        result = 1;
        bool removed = remove_entry(dir, name);
        // In a directory strip left without write or search permission.
        // Any failure ends the pass, so this is done once a pass at most.
        if (!removed && errno == EACCES) {
            fchmod(dir, 0700);
            removed = remove_entry(dir, name);
        }
        if (removed) {
            errno = 0;
            continue;
        }
        const int error = errno;
        append_to_path(path, "/", 1);
        append_to_path(path, name, std::strlen(name));
        if (error == ENOTEMPTY || error == EEXIST) {
            result = 2;
        } else {
            report_failed({path->data, path->len}, error);
            result = -1;
        }
        break;
    }
    if (result == 0 && errno != 0) {
        // GCOVR_EXCL_START Defensive: readdir of a directory this run holds
        // does not fail.
        report_failed({path->data, path->len}, errno);
        result = -1;
    }
    // GCOVR_EXCL_STOP
    closedir(entries);
    return result;
}

// Where the walk down the tree came from: the directory above, and how
// much of the path named it.
struct Level {
    dev_t dev;
    ino_t ino;
    size_t path_len;
};

} // namespace

// Removes everything below `top`, however deep, holding two descriptors
// at most: the walk goes down into a directory that is not empty and back
// up through "..", which must then be the directory it came from. The
// first failure is reported and ends the walk; false then.
bool empty_tree(int top, PathBuffer *path) {
    int dir = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // strip closed the private directory to its own user.
    if (dir < 0 && errno == EACCES) {
        open_up_private(top);
        dir = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (dir < 0) {
        report_failed({path->data, path->len}, errno);
        return false;
    }
    Level *levels = nullptr;
    size_t depth = 0;
    size_t capacity = 0;
    bool emptied = false;
    for (;;) {
        const size_t len = path->len;
        const int pass = clear_entries(dir, path);
        if (pass < 0) {
            break;
        }
        if (pass == 1) {
            continue;
        }
        struct stat here {};
        if (pass == 2) {
            const char *name = path->data + len + 1;
            constexpr int sub_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int sub = openat(dir, name, sub_flags);
            // One that strip left closed to its own user.
            if (sub < 0 && errno == EACCES) {
                open_up_directory(dir, name);
                sub = openat(dir, name, sub_flags);
            }
            if (sub < 0 || fstat(dir, &here) != 0) {
                // GCOVR_EXCL_START Needs a fault: a directory strip left that
                // cannot be opened (or is swapped away) as it is emptied.
                report_failed({path->data, path->len}, errno);
                if (sub >= 0) {
                    close(sub);
                }
                break;
            }
            // GCOVR_EXCL_STOP
            if (depth == capacity) {
                capacity = capacity == 0 ? 16 : 2 * capacity;
                levels = reinterpret_cast<Level *>(
                    allocate(capacity * sizeof(Level), reinterpret_cast<char *>(levels)));
            }
            levels[depth++] = {here.st_dev, here.st_ino, len};
            close(dir);
            dir = sub;
            continue;
        }
        if (depth == 0) {
            emptied = true;
            break;
        }
        const Level &above = levels[--depth];
        const int up = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0 || fstat(up, &here) != 0) {
            // GCOVR_EXCL_START Needs a fault: a directory moved while it is
            // emptied.
            report_failed({path->data, path->len}, errno);
            if (up >= 0) {
                close(up);
            }
            break;
            // GCOVR_EXCL_STOP
        }
        close(dir);
        dir = up;
        if (here.st_dev != above.dev || here.st_ino != above.ino) {
            // GCOVR_EXCL_START Needs a fault: as above, a directory moved
            // while it was being emptied: nothing more is removed.
            report_replaced(path->data);
            break;
            // GCOVR_EXCL_STOP
        }
        if (unlinkat(dir, path->data + above.path_len + 1, AT_REMOVEDIR) != 0) {
            // GCOVR_EXCL_START Needs a fault: a directory that cannot be
            // removed once empty.
            report_failed({path->data, path->len}, errno);
            break;
            // GCOVR_EXCL_STOP
        }
        path->len = above.path_len;
        path->data[path->len] = '\0';
    }
    close(dir);
    std::free(levels);
    return emptied;
}
