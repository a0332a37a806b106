// SPDX-License-Identifier: MIT
#include "cases.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace evaluator {

std::string program() {
    return harness::bin_dir() + "/test";
}

harness::Spawn spawn_for(const std::string &argv0, const std::vector<std::string> &args) {
    harness::Spawn spawn = harness::spawn_of(program(), argv0, args);
    // The limit is in bytes: 8 shifted left by 20 is 8388608, or 8 MiB.
    spawn.limits = {{RLIMIT_STACK, rlim_t{8} << 20}};
    return spawn;
}

void check_cases(const std::vector<Case> &cases, const harness::Spawn &base) {
    for (const Case &c : cases) {
        // A fresh copy for each case, so one row's words never carry over into the next run.
        harness::Spawn spawn = base;
        spawn.argv = {c.argv0};
        spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
        harness::expect_run(spawn, c.status, c.out, c.err);
    }
}

std::vector<Case> in_both_forms(const std::vector<Case> &cases) {
    std::vector<Case> both;
    for (const Case &c : cases) {
        both.push_back(c);
        // A twin follows its plain case directly: {"-n", "x"} under "test" also runs as "[" with
        // {"-n", "x", "]"}.
        if (c.argv0 == plain) {
            Case twin = c;
            twin.argv0 = bracket;
            twin.args.push_back("]");
            both.push_back(twin);
        }
    }
    return both;
}

namespace {

// Leaves no room in the pipe, so that the next write to it blocks.
void fill_pipe(int fd) {
    // One page of capacity, so a single block is enough to fill it.
    fcntl(fd, F_SETPIPE_SZ, 4096);
    const std::string block(4096, 'f');
    // Ends when write returns -1 for a full pipe, which needs the descriptor to be non-blocking
    // still; a blocking one would hang here.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // A blocking descriptor for the child.
    fcntl(fd, F_SETFL, 0);
}

// The size of the stack mapping of `pid` once it sleeps, which a process
// whose only blocking call is the write of its diagnostic does there;
// -1 when it never does.
long stack_when_blocked(pid_t pid) {
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    // At least 5 seconds in all: 20000 tries with 250 microseconds between them. A child that has
    // already exited but is not yet waited for shows no sleeping state, so it uses up every try.
    for (int tries = 0; tries < 20000; ++tries) {
        std::string status;
        try {
            status = harness::read_file(status_file);
        } catch (...) {
            return -1;
        }
        const size_t state = status.find("State:\t");
        const size_t stack = status.find("VmStk:");
        // The offsets skip the labels: 7 characters for "State:" and its tab, 6 for "VmStk:".
        // strtol then passes over the blanks and stops at the unit, so the result is in KiB.
        if (state != std::string::npos && status.compare(state + 7, 1, "S") == 0 &&
            stack != std::string::npos) {
            return std::strtol(status.c_str() + stack + 6, nullptr, 10);
        }
        usleep(250);
    }
    return -1;
}

} // namespace

BlockedRun run_blocked(const std::string &argv0, const std::vector<std::string> &args,
                       rlim_t stack) {
    int ends[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child except for the copy that dup2 makes as
    // its standard error.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    fill_pipe(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        if (fd == STDERR_FILENO) {
            posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        }
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    // An ignored signal stays ignored across exec, and a blocked one stays blocked, so both are
    // reset here.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words = {argv0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, which must stay unchanged until the spawn.
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = harness::base_env();
    std::vector<char *> envp;
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // The child inherits the stack limit: set around the spawn only.
    rlimit saved{};
    getrlimit(RLIMIT_STACK, &saved);
    // The soft limit may not exceed the hard one, so a larger request is cut down to it; the hard
    // limit is left alone so that the old soft limit can be restored.
    const rlimit wanted{saved.rlim_max < stack ? saved.rlim_max : stack, saved.rlim_max};
    setrlimit(RLIMIT_STACK, &wanted);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program().c_str(), &actions, &attr, argv.data(), envp.data());
    setrlimit(RLIMIT_STACK, &saved);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return {};
    }
    BlockedRun run;
    run.stack_kib = stack_when_blocked(pid);
    // Only after the measurement: this is the last read end, so closing it breaks the pipe and
    // wakes the blocked write. Waiting first would never return.
    close(ends[0]);
    if (waitpid(pid, &run.status, 0) != pid) {
        ADD_FAILURE() << "waitpid";
    }
    return run;
}

} // namespace evaluator
