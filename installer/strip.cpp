// SPDX-License-Identifier: MIT
// -s: strip works on the new file in a directory of this run's own beside
// the destination, where nobody else can reach it, and what it leaves is
// taken only when it is still a file of this user's.
#include "installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char private_temp[temp_name_size];

// Straight to the program through PATH, no shell, its working directory
// the private one; its outcome is its own. A name that begins with '-'
// is given as ./name, so that strip does not take it for an option.
void run_strip(int dir, const char *name) {
    char program[] = "strip";
    char *argument = const_cast<char *>(name);
    char *dotted = nullptr;
    if (name[0] == '-') {
        const size_t len = std::strlen(name);
        dotted = allocate(len + 3);
        dotted[0] = '.';
        dotted[1] = '/';
        std::memcpy(dotted + 2, name, len + 1);
        argument = dotted;
    }
    char *const args[] = {program, argument, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addfchdir_np(&actions, dir);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &strip_defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program, &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    std::free(dotted);
    if (spawned != 0) {
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// strip may have renamed a new file over its argument, so it is opened
// again, never through a symbolic link; only a regular file of this
// user's with no other link is taken. -1 after the message otherwise.
int reopen_stripped(int dir, const char *name, const char *destination, struct stat *status) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            report_not_regular(destination);
        } else {
            report_failed(destination, errno);
        }
        return -1;
    }
    if (fstat(fd, status) != 0) {
        report_failed(destination, errno);
    } else if (!S_ISREG(status->st_mode)) {
        report_not_regular(destination);
    } else if (status->st_uid != geteuid() || status->st_nlink != 1) {
        report_replaced(destination);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// A directory of this run's own beside the destination, mode 0700, where
// only this run can reach the file while strip works on it. -1 after the
// message.
int make_private(int dir, const char *source) {
    for (int attempt = 1;; ++attempt) {
        temp_name(private_temp);
        hold(pending_private, dir, private_temp);
        if (mkdirat(dir, private_temp, 0700) == 0) {
            break;
        }
        const int error = errno;
        drop(pending_private);
        if (error != EEXIST || attempt == name_attempts) {
            report_failed(source, error);
            return -1;
        }
    }
    // Someone who can write `dir` could have put their own directory in
    // its place; that one is not used.
    const int fd = openat(dir, private_temp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_uid == geteuid()) {
        return fd;
    }
    const int error = fd < 0 ? errno : EEXIST;
    if (fd >= 0) {
        close(fd);
    }
    drop(pending_private);
    report_failed(source, error);
    return -1;
}

// How deep the private directory is emptied: strip has no reason to make
// directories there at all, so a tree deeper than this is left.
constexpr int private_depth = 16;

// Removes everything in the directory `dir` refers to, depth first, and
// closes it. Each subdirectory is opened without following a link, so the
// removal never leaves the tree it started in.
void empty_directory(int dir, int depth) {
    const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    DIR *entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    while (const struct dirent *entry = readdir(entries)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (unlinkat(listing, name, 0) == 0 || errno != EISDIR || depth == 0) {
            continue;
        }
        const int sub = openat(listing, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            empty_directory(sub, depth - 1);
        }
        unlinkat(listing, name, AT_REMOVEDIR);
    }
    closedir(entries);
}

// Empties and removes the private directory: strip may have left files or
// directories of its own there.
void remove_private(int dir, int private_dir, const char *name) {
    unlinkat(private_dir, name, 0);
    drop(pending_file);
    if (unlinkat(dir, private_temp, AT_REMOVEDIR) != 0 && errno == ENOTEMPTY) {
        empty_directory(private_dir, private_depth);
        private_dir = -1;
        unlinkat(dir, private_temp, AT_REMOVEDIR);
    }
    drop(pending_private);
    if (private_dir >= 0) {
        close(private_dir);
    }
}

} // namespace

// -s: the copied file goes into the private directory under the
// destination's own name, so that strip's messages name it, and strip
// runs there. What it leaves is checked, given owner and mode, and moved
// into place.
void finish_stripped(Job *job) {
    const Destination &dest = *job->dest;
    const int private_dir = make_private(dest.dir, job->source);
    if (private_dir < 0) {
        discard_file();
        close(job->fd);
        return;
    }
    if (!name_new(job, private_dir, dest.name)) {
        close(job->fd);
        remove_private(dest.dir, private_dir, dest.name);
        return;
    }
    if (close_new(*job)) {
        run_strip(private_dir, dest.name);
        struct stat stripped {};
        const int again = reopen_stripped(private_dir, dest.name, dest.shown, &stripped);
        if (again >= 0) {
            // -C compares what strip left.
            if (compare_flag && already_installed(dest, again, stripped.st_size, &stripped)) {
                announce_kept(job->source, dest.shown);
            } else {
                set_owner_and_mode(again, dest.shown, &stripped);
                keep_times(*job, again);
                if (put_in_place(*job, private_dir, dest.name)) {
                    announce_installed(job->source, dest.shown);
                }
            }
            close(again);
        }
    }
    remove_private(dest.dir, private_dir, dest.name);
}
