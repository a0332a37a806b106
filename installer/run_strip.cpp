// SPDX-License-Identifier: MIT
// Running strip: the search of PATH, its start with the signals it gets,
// and the wait, during which termination signals are passed on to it.
#include "installer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One candidate of PATH, as the path strip is started by: an empty entry
// or one that does not begin with '/' is relative to the directory the run
// started in, which stays this process's working directory, and is made
// absolute here, since strip itself starts in the private directory.
// nullptr when that directory has no name to give (removed meanwhile).
// With no entry, the program itself, a path, is the candidate.
char *candidate_path(const char *entry, size_t len, bool relative, const char *start_dir) {
    if (relative && start_dir == nullptr) {
        // GCOVR_EXCL_START Needs a fault: getcwd failing, the run's directory
        // removed before strip is looked for.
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
    if (search == nullptr) {
        // GCOVR_EXCL_START Untested: the case with the system's own strip,
        // run without PATH, reaches it.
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
        char *path = candidate_path(searched ? entry : nullptr, len, relative, start_dir);
        const int spawned = path == nullptr
                                ? ENOENT
                                : posix_spawn(&child, path, actions, attributes, args, environ);
        std::free(path);
        if (spawned == 0) {
            break;
        }
        child = 0;
        if (spawned == EACCES) {
            denied = true;
        } else if (spawned != ENOENT && spawned != ENOTDIR && spawned != ESTALE &&
                   spawned != ENODEV && spawned != ETIMEDOUT) {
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
        report_strip_failed(strip_program, denied && error == ENOENT ? EACCES : error);
    }
    return child;
}

// Until strip has ended. Its status is its own; a signal that comes
// meanwhile has been passed on to it and is kept for the caller.
void wait_for_strip(pid_t child) {
    siginfo_t info;
    // Not reaped yet, so that the pid the signals go to stays strip's.
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    hold_signals();
    pass_signals_to(0);
    release_signals();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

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
