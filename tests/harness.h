// SPDX-License-Identifier: MIT
// Runs a program as a separate process, as a user or a script would, and
// collects what it did: exit status or signal, standard output, standard
// error, and whatever a pseudo-terminal received.
#pragma once

#include "unprivileged.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// Skips the rest of a test that can only be set up by the super-user.
#define REQUIRE_ROOT()                                                                             \
    do {                                                                                           \
        if (!harness::is_root()) {                                                                 \
            GTEST_SKIP() << "needs root";                                                          \
        }                                                                                          \
    } while (0)

namespace harness {

// A run with Spawn::unprivileged has no privilege: started by the
// super-user it runs as unprivileged_id (user and group, no supplementary
// groups); started by an ordinary user it runs as that user, who has none
// to drop. These are the IDs it runs with.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// What a child's descriptor 0, 1 or 2 is connected to.
enum class Stream {
    pipe,     // captured (stdin: fed from Spawn::input)
    terminal, // the slave side of a fresh pseudo-terminal
    null,     // /dev/null
    closed,   // not open at all
    // For 1 or 2: a pipe whose reader is gone before the child starts: every write
    // fails with EPIPE (or raises SIGPIPE, at its default in the child).
    broken_pipe,
};

struct Spawn {
    std::string program;                        // path that is executed
    std::vector<std::string> argv;              // argv[0] included; may be empty
    bool set_env = true;                        // false: inherit the test's environment
    std::vector<std::string> env;               // "NAME=value" entries when set_env
    std::string cwd;                            // empty: the test's own
    int umask = -1;                             // -1: inherited
    std::vector<std::pair<int, rlim_t>> limits; // (resource, soft and hard)
    bool unprivileged = false;                  // run without privilege (see above)
    std::vector<int> ignored_signals;           // set to SIG_IGN in the child before exec
    Stream fds[3] = {Stream::null, Stream::pipe, Stream::pipe};
    std::string input; // written to a piped stdin
    int timeout_ms = 20000;
};

struct Result {
    int status = -1; // exit status, or -1 when the child did not exit
    int signal = 0;  // terminating signal, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
    std::string terminal; // what the child wrote to its pseudo-terminal
    bool exited(int code) const { return signal == 0 && !timed_out && status == code; }
};

Result run(const Spawn &spawn);

// Checks that the child exited with `status` (no signal, no timeout),
// wrote exactly `out` and `err`, and nothing to a pseudo-terminal.
void expect_result(const Result &result, int status, const std::string &out,
                   const std::string &err);

// Runs `spawn` and checks its result as expect_result does; failures name
// the argument vector through describe(). The result is returned for any
// further checks.
Result expect_run(const Spawn &spawn, int status, const std::string &out, const std::string &err);

// For results that may take more than one value: success when the child
// exited (no signal, no timeout) with one of `statuses`; otherwise the
// message says how it ended and what it wrote to standard error.
::testing::AssertionResult exited_with_one_of(const Result &result,
                                              std::initializer_list<int> statuses);

// A readable form of an argument vector for failure messages: non-printing
// bytes escaped, long words and vectors abridged.
std::string describe(const std::vector<std::string> &argv);
// The same after a context such as "depth 12" or "seed 3 vector 41".
std::string describe(const std::string &context, const std::vector<std::string> &argv);

// The common case: `program` run as `argv0` with these operands, in the
// clean environment of base_env(); spawn_of builds it for further settings.
Spawn spawn_of(const std::string &program, const std::string &argv0,
               const std::vector<std::string> &args);
Result run(const std::string &program, const std::string &argv0,
           const std::vector<std::string> &args);

// `program` as `argv0` with these operands, in `cwd` (the test's own when
// empty), with the clean environment and a creation mask of 022.
Spawn other_command(const std::string &cwd, const std::string &program, const std::string &argv0,
                    const std::vector<std::string> &args);

// Adds or replaces NAME=value in a spawn's environment.
void set_env(Spawn &spawn, const std::string &name, const std::string &value);

// Adds `library` to the spawn's preloaded libraries, after any already
// there, and gives these settings.
void preload_library(Spawn &spawn, const std::string &library,
                     const std::vector<std::pair<std::string, std::string>> &settings);
// The fault library (tests/fixtures/fault-inject.c), with its FAULT_*
// settings.
void preload_faults(Spawn &spawn, const std::vector<std::pair<std::string, std::string>> &settings);
// The hostile-user library (tests/fixtures/hostile.c), with its HOSTILE_*
// settings.
void preload_hostile(Spawn &spawn,
                     const std::vector<std::pair<std::string, std::string>> &settings);

// The clean environment every run starts from: a plain system PATH, plus
// the sanitizer settings of the test run itself when there are any.
std::vector<std::string> base_env();

// Directory that holds the built programs (from the environment variable
// SYSUTILS_BIN, set by the test registration).
std::string bin_dir();

bool is_root();

// Ignores SIGXFSZ while it lives, so that a child run under RLIMIT_FSIZE
// gets EFBIG from write(2) instead of dying: an ignored signal stays
// ignored across fork and exec.
struct IgnoreFileSizeSignal {
    IgnoreFileSizeSignal();
    ~IgnoreFileSizeSignal();
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal &) = delete;
    IgnoreFileSizeSignal &operator=(const IgnoreFileSizeSignal &) = delete;
    void (*previous)(int);
};

// A fresh directory under the system's temporary area, removed with all
// its contents when the object goes away; world-searchable so that an
// unprivileged child can reach files placed in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Small file-system helpers for fixtures and checks. Those that make a
// fixture throw when they cannot, which fails the test.
void write_file(const std::string &path, const std::string &contents, unsigned mode = 0644);
std::string read_file(const std::string &path);
bool exists(const std::string &path); // lstat succeeds

// A directory with exactly `mode`, special bits included: neither the
// umask nor a set-group-ID parent has a say.
void make_dir(const std::string &path, unsigned mode = 0755);
void make_symlink(const std::string &target, const std::string &path);

// The names directly in `dir`, "." and ".." left out, sorted; none when it
// cannot be opened or read. The second form lists an open directory that
// may also be searched, which stays open and unmoved: a tree deeper than
// a path can name is walked by descriptor.
std::optional<std::vector<std::string>> list_dir(const std::string &dir);
std::optional<std::vector<std::string>> list_dir(int dir);

// Everything at and below `dir`, keyed by the path relative to it ("."
// for `dir` itself): type and mode, owner and group, size, modification
// time, inode and link count, and a file's contents or a link's target.
// Two equal snapshots mean that nothing there was created, removed or
// changed.
std::map<std::string, std::string> snapshot(const std::string &dir);

} // namespace harness
