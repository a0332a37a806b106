// SPDX-License-Identifier: MIT
// -s: strip works on the new file in a directory of this run's own beside
// the destination, where nobody else can reach it, and what it leaves is
// taken only when it is still a file of this user's. The directory goes
// afterwards with whatever strip left in it, however deep.
#include "installer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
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

// A growing path for the messages of the clean-up: the destination's
// directory as the user named it, then the private directory, then the
// names below it.
struct ShownPath {
    char *data;
    size_t len;
    size_t capacity;
};

void append(ShownPath *path, const char *text, size_t len) {
    if (path->len + len + 1 > path->capacity) {
        path->capacity = 2 * (path->len + len + 1);
        path->data = allocate(path->capacity, path->data);
    }
    std::memcpy(path->data + path->len, text, len);
    path->len += len;
    path->data[path->len] = '\0';
}

// dest.shown up to its last component, which is dest.name, then the
// private directory's name.
ShownPath private_path(const Destination &dest) {
    ShownPath path{nullptr, 0, 0};
    const size_t shown_len = std::strlen(dest.shown);
    const size_t name_len = std::strlen(dest.name);
    size_t prefix = 0;
    // GCOVR_EXCL_BR_START Defensive: the name is always the shown path's
    // last component.
    if (shown_len >= name_len &&
        std::memcmp(dest.shown + shown_len - name_len, dest.name, name_len) == 0) {
        // GCOVR_EXCL_BR_STOP
        prefix = shown_len - name_len;
    }
    append(&path, dest.shown, prefix);
    append(&path, private_temp, std::strlen(private_temp));
    return path;
}

// One candidate of PATH, as the path strip is started by: an empty entry
// or one that does not begin with '/' is relative to the directory the run
// started in, which stays this process's working directory, and is made
// absolute here, since strip itself starts in the private directory.
// nullptr when that directory has no name to give (removed meanwhile).
// With `len` 0 and no entry, `program` itself, a path, is the candidate.
char *candidate(const char *entry, size_t len, const char *start_dir) {
    const bool relative = entry == nullptr ? strip_program[0] != '/' : len == 0 || entry[0] != '/';
    // GCOVR_EXCL_START Needs a fault: getcwd failing, the run's directory
    // removed before strip is looked for.
    if (relative && start_dir == nullptr) {
        return nullptr;
    }
    // GCOVR_EXCL_STOP
    const size_t base = relative ? std::strlen(start_dir) + 1 : 0;
    const size_t program_len = std::strlen(strip_program);
    const size_t slash = entry == nullptr ? 0 : 1;
    char *path = allocate(base + len + slash + program_len + 1);
    if (relative) {
        std::memcpy(path, start_dir, base - 1);
        path[base - 1] = '/';
    }
    if (entry != nullptr) {
        std::memcpy(path + base, entry, len);
        path[base + len] = '/';
    }
    std::memcpy(path + base + len + slash, strip_program, program_len + 1);
    return path;
}

// Starts strip from the first PATH entry where it can be, as a shell's
// search would: where it is missing the next entry is tried, and where it
// cannot be executed too, that reason being kept. A program named with a
// '/' is started as it is named, from the directory the run started in.
// 0 after the message when it starts nowhere.
pid_t start_strip(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes,
                  char *const args[]) {
    const bool searched = std::strchr(strip_program, '/') == nullptr;
    const char *search = searched ? std::getenv("PATH") : "";
    // GCOVR_EXCL_START Untested: the case with the system's own strip,
    // run without PATH, reaches it.
    if (search == nullptr) {
        search = "/bin:/usr/bin";
    }
    // GCOVR_EXCL_STOP
    char *start_dir = nullptr;
    bool asked_for_start_dir = false;
    int error = ENOENT;
    bool denied = false;
    pid_t child = 0;
    for (const char *entry = search;;) {
        const char *end = searched ? std::strchr(entry, ':') : nullptr;
        const size_t len = end == nullptr ? std::strlen(entry) : static_cast<size_t>(end - entry);
        const bool relative = searched ? len == 0 || entry[0] != '/' : strip_program[0] != '/';
        if (relative && !asked_for_start_dir) {
            asked_for_start_dir = true;
            start_dir = getcwd(nullptr, 0);
        }
        char *path = candidate(searched ? entry : nullptr, len, start_dir);
        // GCOVR_EXCL_BR_START Needs a fault: getcwd failing, as above.
        const int spawned = path == nullptr
                                ? ENOENT
                                : posix_spawn(&child, path, actions, attributes, args, environ);
        // GCOVR_EXCL_BR_STOP
        std::free(path);
        if (spawned == 0) {
            break;
        }
        child = 0;
        // GCOVR_EXCL_BR_START Needs a fault: ESTALE, ENODEV and ETIMEDOUT
        // come from network or removable file systems the suite does not use.
        if (spawned == EACCES) {
            denied = true;
        } else if (spawned != ENOENT && spawned != ENOTDIR && spawned != ESTALE &&
                   spawned != ENODEV && spawned != ETIMEDOUT) {
            // GCOVR_EXCL_BR_STOP
            error = spawned;
            break;
        }
        if (end == nullptr) {
            break;
        }
        entry = end + 1;
    }
    std::free(start_dir);
    if (child == 0) {
        // GCOVR_EXCL_BR_START Untested: an entry where strip is denied, then
        // one where it is a loop of links, reaches it.
        report_strip_failed(strip_program, denied && error == ENOENT ? EACCES : error);
        // GCOVR_EXCL_BR_STOP
    }
    return child;
}

// Until strip has ended. Its status is its own; a signal that comes
// meanwhile has been passed on to it and is kept for the caller.
void wait_for_strip(pid_t child) {
    siginfo_t info;
    // Not reaped yet, so that the pid the signals go to stays strip's.
    // GCOVR_EXCL_BR_START Not counted: a signal that interrupts the wait
    // ends the run once strip has gone.
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    // GCOVR_EXCL_BR_STOP
    hold_signals();
    pass_signals_to(0);
    release_signals();
    int status = 0;
    // GCOVR_EXCL_BR_START Not counted: as above, a signal deferred here
    // ends the run later.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // GCOVR_EXCL_BR_STOP
}

// Straight to the program, no shell, its working directory the private
// one; its outcome is its own. A name that begins with '-' is given as
// ./name, so that strip does not take it for an option. From the start of
// strip, termination signals are passed on to it and kept.
void run_strip(int dir, const char *name) {
    char *program = const_cast<char *>(strip_program);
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
    hold_signals();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &strip_defaults);
    posix_spawnattr_setsigmask(&attributes, mask_outside_hold());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    begin_deferring();
    const pid_t child = start_strip(&actions, &attributes, args);
    pass_signals_to(child);
    release_signals();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    std::free(dotted);
    if (child != 0) {
        wait_for_strip(child);
    }
}

// strip may have renamed a new file over its argument, so it is opened
// again, never through a symbolic link; only a regular file of `owner`'s,
// the owner this run's entries get, with no other link is taken. -1 after
// the message otherwise.
int reopen_stripped(int dir, const char *name, const char *destination, uid_t owner,
                    struct stat *status) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            report_not_regular(destination);
        } else {
            report_failed(destination, errno);
        }
        return -1;
    }
    if (fstat(fd, status) != 0) { // GCOVR_EXCL_BR_LINE Defensive: fstat of an open descriptor
        report_failed(destination, errno); // GCOVR_EXCL_LINE Defensive: as above
    } else if (!S_ISREG(status->st_mode)) {
        report_not_regular(destination);
    } else if (status->st_uid != owner || status->st_nlink != 1) {
        report_replaced(destination);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Removes the private directory by its name: 0, or the errno.
int unlink_private(int dir) {
    hold_signals();
    const bool removed = unlinkat(dir, private_temp, AT_REMOVEDIR) == 0;
    const int error = errno;
    if (removed) {
        drop(pending_private);
    }
    release_signals();
    return removed ? 0 : error;
}

void report_private(const Destination &dest, int error) {
    ShownPath path = private_path(dest);
    report_failed({path.data, path.len}, error);
    std::free(path.data);
}

// What cannot be removed stays, and is no longer the run's to remove.
void give_up_private() {
    hold_signals();
    drop(pending_private);
    release_signals();
}

// A directory of this run's own beside the destination, mode 0700, where
// only this run can reach the file while strip works on it. -1 after the
// message. It is the run's own when its owner is the one the new file got
// in the same directory: the effective user, as the file system records
// it. A tool that fakes one of the two (or a file system that maps
// owners) then cannot make the run take its own directory for another
// user's and leave it behind.
int make_private(int dir, const Job &job) {
    for (int attempt = 1;; ++attempt) {
        const int drawn = temp_name(private_temp);
        if (drawn != 0) {
            report_failed(job.dest->shown, drawn);
            return -1;
        }
        hold_signals();
        const bool made = mkdirat(dir, private_temp, 0700) == 0;
        const int error = errno;
        if (made) {
            hold(pending_private, dir, private_temp);
        }
        release_signals();
        if (made) {
            break;
        }
        if (error != EEXIST || attempt == name_attempts) {
            report_failed(job.dest->shown, error);
            return -1;
        }
    }
    const int fd = openat(dir, private_temp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    int error = 0;
    if (fd < 0 || fstat(fd, &status) != 0) {
        error = errno;
    } else if (status.st_uid != job.created.st_uid) {
        // Someone who can write `dir` put their own directory in its
        // place; that one is neither used nor removed, and the run's own,
        // moved away by them, can no longer be told from any other.
        close(fd);
        give_up_private();
        report_failed(job.dest->shown, EEXIST);
        return -1;
    } else {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    report_failed(job.dest->shown, error);
    error = unlink_private(dir);
    if (error != 0) {
        report_private(*job.dest, error);
        give_up_private();
    }
    return -1;
}

// strip runs as the run's user and may leave directories of its own that
// user cannot read, search or write, the private directory itself
// included. Everything below that directory is the run's to remove, so
// such a directory is given mode 0700, and the step tried once more; when
// the mode cannot be changed, that try fails as the first did. Only
// directories are changed, never through a link: the C library's no-follow
// change of mode refuses one.
void unlock(int dir, const char *name) {
    fchmodat(dir, name, 0700, AT_SYMLINK_NOFOLLOW);
}

// The private directory is held by a path-only descriptor, through which
// no mode can be changed: its name under /proc is the same directory.
void unlock_private(int private_dir) {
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
int clear_entries(int dir, ShownPath *path) {
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Even "." is looked up, which needs search permission.
    if (listing < 0 && errno == EACCES) { // GCOVR_EXCL_BR_LINE Needs a fault: another failure
        fchmod(dir, 0700);
        listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // GCOVR_EXCL_START Needs a fault: the private directory, this run's
    // own, that cannot be listed.
    DIR *entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        report_failed({path->data, path->len}, errno);
        if (listing >= 0) {
            close(listing);
        }
        return -1;
    }
    // GCOVR_EXCL_STOP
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
        append(path, "/", 1);
        append(path, name, std::strlen(name));
        if (error == ENOTEMPTY || error == EEXIST) { // GCOVR_EXCL_BR_LINE Defensive: ENOTEMPTY only
            result = 2;
        } else {
            report_failed({path->data, path->len}, error);
            result = -1;
        }
        break;
    }
    // GCOVR_EXCL_START Defensive: readdir of a directory this run holds
    // does not fail.
    if (result == 0 && errno != 0) {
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

// Removes everything below `top`, however deep, holding two descriptors
// at most: the walk goes down into a directory that is not empty and back
// up through "..", which must then be the directory it came from. The
// first failure is reported and ends the walk; false then.
bool empty_tree(int top, ShownPath *path) {
    int dir = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // strip closed the private directory to its own user.
    if (dir < 0 && errno == EACCES) { // GCOVR_EXCL_BR_LINE Needs a fault: another failure
        unlock_private(top);
        dir = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // GCOVR_EXCL_START Needs a fault: the private directory, this run's
    // own, that cannot be opened for reading.
    if (dir < 0) {
        report_failed({path->data, path->len}, errno);
        return false;
    }
    // GCOVR_EXCL_STOP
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
            if (sub < 0 && errno == EACCES) { // GCOVR_EXCL_BR_LINE Needs a fault: another failure
                unlock(dir, name);
                sub = openat(dir, name, sub_flags);
            }
            // GCOVR_EXCL_START Needs a fault: a directory strip left that
            // cannot be opened (or is swapped away) as it is emptied.
            if (sub < 0 || fstat(dir, &here) != 0) {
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
        // GCOVR_EXCL_START Needs a fault: a directory moved while it is
        // emptied, or that cannot be removed once empty.
        if (up < 0 || fstat(up, &here) != 0) {
            report_failed({path->data, path->len}, errno);
            if (up >= 0) {
                close(up);
            }
            break;
        }
        close(dir);
        dir = up;
        if (here.st_dev != above.dev || here.st_ino != above.ino) {
            // Moved while it was being emptied: nothing more is removed.
            report_replaced(path->data);
            break;
        }
        if (unlinkat(dir, path->data + above.path_len + 1, AT_REMOVEDIR) != 0) {
            report_failed({path->data, path->len}, errno);
            break;
        }
        // GCOVR_EXCL_STOP
        path->len = above.path_len;
        path->data[path->len] = '\0';
    }
    close(dir);
    std::free(levels);
    return emptied;
}

// Empties and removes the private directory: strip may have left files or
// directories of its own there. Every failure is reported.
void remove_private(const Destination &dest, int private_dir) {
    hold_signals();
    drop(pending_file);
    release_signals();
    int error = unlink_private(dest.dir);
    if (error == ENOTEMPTY || error == EEXIST) { // GCOVR_EXCL_BR_LINE Defensive: ENOTEMPTY only
        ShownPath path = private_path(dest);
        // Its own failure is reported by the emptying.
        error = empty_tree(private_dir, &path) ? unlink_private(dest.dir) : -1;
        std::free(path.data);
    }
    // GCOVR_EXCL_START Needs a fault: the private directory that cannot be
    // removed.
    if (error > 0) {
        report_private(dest, error);
    }
    // GCOVR_EXCL_STOP
    if (error != 0) {
        give_up_private();
    }
    close(private_dir);
}

} // namespace

// -s: the copied file goes into the private directory under the
// destination's own name, so that strip's messages name it, and strip
// runs there. What it leaves is checked, given owner and mode, and moved
// into place. A termination signal while strip runs is acted on once the
// private directory is gone.
void finish_stripped(Job *job) {
    const Destination &dest = *job->dest;
    const int private_dir = make_private(dest.dir, *job);
    if (private_dir < 0) {
        discard_file();
        close(job->fd);
        return;
    }
    if (!name_new(job, private_dir, dest.name, false)) {
        close(job->fd);
        remove_private(dest, private_dir);
        return;
    }
    if (close_new(*job)) {
        run_strip(private_dir, dest.name);
        struct stat stripped {};
        // GCOVR_EXCL_BR_START Not counted: a run with a signal deferred ends
        // by it.
        const int again = deferred_signal() != 0
                              ? -1
                              : reopen_stripped(private_dir, dest.name, dest.shown,
                                                job->created.st_uid, &stripped);
        // GCOVR_EXCL_BR_STOP
        if (again >= 0) {
            // -C compares what strip left.
            if (compare_flag &&
                already_installed(dest, again, stripped.st_size, again, &stripped)) {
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
    remove_private(dest, private_dir);
    finish_deferring();
}
