// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

#ifdef SYSUTILS_SKIP_NOTES
// CTest shows a skipped case as skipped but not why; each case's reason is
// appended to one file of the build tree, which the test run prints at its
// end (tests/CMakeLists.txt). One line per note, appended in one write, so
// that cases running at once do not mix.
struct SkipNotes : ::testing::EmptyTestEventListener {
    // At the end of the case, not at each part: gtest holds a lock while it
    // reports a part.
    void OnTestEnd(const ::testing::TestInfo &test) override {
        const ::testing::TestResult &result = *test.result();
        if (!result.Skipped()) {
            return;
        }
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result.GetTestPartResult(i);
            if (part.skipped()) {
                reason += part.message();
            }
        }
        // The message is gtest's "Skipped", then the test's own words.
        const std::string head = "Skipped";
        if (reason.compare(0, head.size(), head) == 0) {
            reason.erase(0, head.size());
        }
        for (char &c : reason) {
            c = c == '\n' ? ' ' : c;
        }
        reason.erase(0, reason.find_first_not_of(' '));
        const std::string line = std::string(test.test_suite_name()) + "." + test.name() + ": " +
                                 (reason.empty() ? "no reason given" : reason) + "\n";
        const int fd = open(SYSUTILS_SKIP_NOTES, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // A note that cannot be written costs only the note.
            const ssize_t written = write(fd, line.data(), line.size());
            static_cast<void>(written);
            close(fd);
        }
    }
};

// Before main: gtest keeps listeners appended ahead of its initialisation.
const bool skip_notes_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes);
    return true;
}();
#endif

[[noreturn]] void child_fail(const char *what) {
    // Exit status 127 with a note on the original stderr when the child
    // cannot be set up; a test sees it as a plain failure.
    dprintf(2, "harness child: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// Whether this run changes user: only the super-user's unprivileged runs
// do. An ordinary user's runs are already without privilege.
bool drops_privilege(const Spawn &spawn) {
    return spawn.unprivileged && is_root();
}

// The unprivileged user may be unable to reach the build tree (a checkout
// below a directory closed to others), so its runs execute a copy of the
// program, and load copies of the preloaded libraries, kept in the
// temporary area for the life of the test process.
std::string reachable_copy(const std::string &program) {
    static TempDir dir;
    static std::map<std::string, std::string> copies;
    auto found = copies.find(program);
    if (found == copies.end()) {
        const std::string copy =
            dir / (std::to_string(copies.size()) + "-" + program.substr(program.rfind('/') + 1));
        write_file(copy, read_file(program), 0755);
        found = copies.emplace(program, copy).first;
    }
    return found->second;
}

// LD_PRELOAD's list with each library replaced by its reachable copy.
std::string reachable_preload(const std::string &list) {
    std::string copies;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(": ", start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string library = list.substr(start, end - start);
        if (!library.empty()) {
            copies += (copies.empty() ? "" : ":") +
                      (library.find('/') == std::string::npos ? library : reachable_copy(library));
        }
        start = end + 1;
    }
    return copies;
}

// Coverage builds: a program writes its counters next to its objects in the
// build tree, whatever copy of it runs. The unprivileged user cannot write
// there, so its runs (dropped to it, set-user-ID to it, or started through
// setpriv with it as the effective user) write below a directory of its own
// instead, which the report merges. nullptr: no change.
const char *coverage_prefix(const Spawn &spawn, const std::string &program) {
#ifdef SYSUTILS_GCOV_UNPRIVILEGED
    struct stat st {};
    const bool set_uid = stat(program.c_str(), &st) == 0 && (st.st_mode & S_ISUID) != 0;
    const std::string as_user = "--euid=" + std::to_string(unprivileged_id);
    const bool through_setpriv =
        program.size() >= 8 && program.compare(program.size() - 8, 8, "/setpriv") == 0 &&
        std::find(spawn.argv.begin(), spawn.argv.end(), as_user) != spawn.argv.end();
    return drops_privilege(spawn) || (set_uid && st.st_uid == unprivileged_id) || through_setpriv
               ? SYSUTILS_GCOV_UNPRIVILEGED
               : nullptr;
#else
    static_cast<void>(spawn);
    static_cast<void>(program);
    return nullptr;
#endif
}

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The pipes and the pseudo-terminal that connect the child's descriptors
// 0, 1 and 2 with the test; -1 where there is none.
struct Streams {
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}}; // [fd][0] read end, [fd][1] write end
    int master = -1;                                  // one terminal for every fd that asks
    std::string slave_name;
};

void close_streams(Streams &streams) {
    for (auto &pair : streams.pipes) {
        close_fd(pair[0]);
        close_fd(pair[1]);
    }
    close_fd(streams.master);
}

// Step 1, before the fork: every pipe and the pseudo-terminal the spawn
// asks for, close-on-exec so that no other child inherits them.
Streams open_streams(const Spawn &spawn) {
    Streams streams;
    for (int fd = 0; fd < 3; ++fd) {
        const bool broken = spawn.fds[fd] == Stream::broken_pipe;
        if ((spawn.fds[fd] == Stream::pipe || broken) && pipe2(streams.pipes[fd], O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        if (broken) {
            // Closed before the fork, so that no write can ever be read.
            close_fd(streams.pipes[fd][0]);
        }
        if (spawn.fds[fd] == Stream::terminal && streams.master < 0) {
            streams.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (streams.master < 0 || grantpt(streams.master) != 0 ||
                unlockpt(streams.master) != 0) {
                throw std::runtime_error("no pseudo-terminal");
            }
            streams.slave_name = ptsname(streams.master);
        }
    }
    return streams;
}

// execve's view of a list of words: pointers into `words`, then a null.
std::vector<char *> pointers_to(std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (std::string &word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: descriptors 0, 1 and 2 as the spawn wants them.
void connect_streams(const Spawn &spawn, const Streams &streams) {
    int slave = -1;
    if (streams.master >= 0) {
        // A session of its own, so that the terminal becomes its
        // controlling terminal.
        if (setsid() < 0) {
            child_fail("setsid");
        }
        slave = open(streams.slave_name.c_str(), O_RDWR);
        if (slave < 0) {
            child_fail("open pseudo-terminal");
        }
    }
    int targets[3];
    for (int fd = 0; fd < 3; ++fd) {
        switch (spawn.fds[fd]) {
        case Stream::pipe:
            targets[fd] = fd == 0 ? streams.pipes[fd][0] : streams.pipes[fd][1];
            break;
        case Stream::broken_pipe:
            targets[fd] = streams.pipes[fd][1];
            break;
        case Stream::terminal:
            targets[fd] = slave;
            break;
        case Stream::null:
            targets[fd] = open("/dev/null", O_RDWR);
            break;
        case Stream::closed:
            targets[fd] = -1;
            break;
        }
    }
    // Sources that sit on 0, 1 or 2 move out of the way first, so that no
    // dup2 below overwrites one still to be used; the original stderr
    // stays for child_fail until its own turn.
    for (int fd = 0; fd < 3; ++fd) {
        if (targets[fd] >= 0 && targets[fd] < 3) {
            targets[fd] = fcntl(targets[fd], F_DUPFD_CLOEXEC, 3);
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (targets[fd] < 0) {
            close(fd);
        } else if (dup2(targets[fd], fd) < 0) {
            child_fail("dup2");
        }
    }
}

// In the child: working directory, creation mask, limits and user.
void set_up_process(const Spawn &spawn) {
    if (!spawn.cwd.empty() && chdir(spawn.cwd.c_str()) != 0) {
        child_fail("chdir");
    }
    if (spawn.umask >= 0) {
        umask(static_cast<mode_t>(spawn.umask));
    }
    for (const auto &[resource, value] : spawn.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) {
            child_fail("setrlimit");
        }
    }
    if (drops_privilege(spawn)) {
        if (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 ||
            setuid(unprivileged_id) != 0) {
            child_fail("drop privileges");
        }
    }
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec.
    for (const int ignored : spawn.ignored_signals) {
        signal(ignored, SIG_IGN);
    }
}

// Step 2, in the child: everything the spawn describes, then the program.
[[noreturn]] void start_child(const Spawn &spawn, const Streams &streams,
                              const std::string &program, char *const argv[], char *const envp[],
                              const char *coverage_dir) {
    connect_streams(spawn, streams);
    set_up_process(spawn);
    if (spawn.set_env) {
        execve(program.c_str(), argv, envp);
    } else {
        if (coverage_dir != nullptr) {
            setenv("GCOV_PREFIX", coverage_dir, 1);
        }
        execv(program.c_str(), argv);
    }
    child_fail(program.c_str());
}

// In the parent after the fork: only its own ends stay open, and a stdin
// with nothing to feed is closed at once.
void keep_parent_ends(Streams &streams, const Spawn &spawn) {
    close_fd(streams.pipes[0][0]);
    close_fd(streams.pipes[1][1]);
    close_fd(streams.pipes[2][1]);
    int &input = streams.pipes[0][1];
    if (input >= 0) {
        fcntl(input, F_SETFL, O_NONBLOCK);
        if (spawn.input.empty()) {
            close_fd(input);
        }
    }
}

// A stream the parent still serves: the child's stdin to feed (no sink),
// or an output whose bytes go to `sink`.
struct Watch {
    int *fd;
    std::string *sink;
};

std::vector<Watch> open_watches(Streams &streams, Result &result) {
    std::vector<Watch> watches;
    if (streams.pipes[0][1] >= 0) {
        watches.push_back({&streams.pipes[0][1], nullptr});
    }
    if (streams.pipes[1][0] >= 0) {
        watches.push_back({&streams.pipes[1][0], &result.out});
    }
    if (streams.pipes[2][0] >= 0) {
        watches.push_back({&streams.pipes[2][0], &result.err});
    }
    if (streams.master >= 0) {
        watches.push_back({&streams.master, &result.terminal});
    }
    return watches;
}

// Moves what one ready stream allows; a stream ends at end of file or on
// an error (a terminal master reports EIO once the slave is gone).
void serve(const Watch &watch, const std::string &input, size_t &input_done) {
    if (watch.sink == nullptr) {
        const ssize_t n = write(*watch.fd, input.data() + input_done, input.size() - input_done);
        if (n > 0) {
            input_done += static_cast<size_t>(n);
        }
        if (n < 0 || input_done == input.size()) {
            close_fd(*watch.fd);
        }
        return;
    }
    char buf[65536];
    const ssize_t n = read(*watch.fd, buf, sizeof buf);
    if (n > 0) {
        watch.sink->append(buf, static_cast<size_t>(n));
    } else {
        close_fd(*watch.fd);
    }
}

// A pseudo-terminal master never reports end of file while the slave
// might be opened again; once the child is gone, take what is left.
void drain_terminal(int master, std::string &sink) {
    char buf[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {
        sink.append(buf, static_cast<size_t>(n));
    }
}

// Step 3, in the parent: feed stdin and collect the outputs until every
// stream has ended and the child is gone, or until the timeout.
Result collect(const Spawn &spawn, Streams &streams, pid_t pid) {
    Result result;
    size_t input_done = 0;
    // Readable once the child has ended, so no poll has to time out.
    int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(spawn.timeout_ms);
    int status = 0;
    bool reaped = false;
    for (;;) {
        const std::vector<Watch> watches = open_watches(streams, result);
        std::vector<pollfd> polls;
        for (const Watch &watch : watches) {
            polls.push_back({*watch.fd, static_cast<short>(watch.sink ? POLLIN : POLLOUT), 0});
        }
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        }
        if (!reaped && exit_fd >= 0) {
            polls.push_back({exit_fd, POLLIN, 0});
        }
        const bool only_master = watches.size() == (streams.master >= 0 ? 1u : 0u);
        if (reaped && only_master) {
            if (streams.master >= 0) {
                drain_terminal(streams.master, result.terminal);
            }
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        const int wait_ms = reaped || exit_fd >= 0 ? static_cast<int>(left)
                                                   : std::min<int>(5, static_cast<int>(left));
        if (poll(polls.data(), polls.size(), wait_ms) < 0 && errno != EINTR) {
            break;
        }
        for (size_t i = 0; i < watches.size(); ++i) {
            if (polls[i].revents != 0) {
                serve(watches[i], spawn.input, input_done);
            }
        }
    }
    if (!reaped) {
        waitpid(pid, &status, 0);
    }
    close_fd(exit_fd);
    if (!result.timed_out) {
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}

} // namespace

Result run(const Spawn &spawn) {
    Streams streams = open_streams(spawn);
    const bool dropping = drops_privilege(spawn);
    const std::string program = dropping ? reachable_copy(spawn.program) : spawn.program;
    std::vector<std::string> argv_words = spawn.argv;
    std::vector<std::string> env_words = spawn.env;
    if (dropping) {
        const std::string preload = "LD_PRELOAD=";
        for (std::string &word : env_words) {
            if (word.compare(0, preload.size(), preload) == 0) {
                word = preload + reachable_preload(word.substr(preload.size()));
            }
        }
    }
    const char *coverage_dir = coverage_prefix(spawn, program);
    if (coverage_dir != nullptr) {
        env_words.push_back(std::string("GCOV_PREFIX=") + coverage_dir);
    }
    const std::vector<char *> argv = pointers_to(argv_words);
    const std::vector<char *> envp = pointers_to(env_words);

    const pid_t pid = fork();
    if (pid < 0) {
        close_streams(streams);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        start_child(spawn, streams, program, argv.data(), envp.data(), coverage_dir);
    }
    keep_parent_ends(streams, spawn);
    Result result = collect(spawn, streams, pid);
    close_streams(streams);
    return result;
}

Spawn spawn_of(const std::string &program, const std::string &argv0,
               const std::vector<std::string> &args) {
    Spawn spawn;
    spawn.program = program;
    spawn.argv.push_back(argv0);
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = base_env();
    return spawn;
}

Result run(const std::string &program, const std::string &argv0,
           const std::vector<std::string> &args) {
    return run(spawn_of(program, argv0, args));
}

Spawn other_command(const std::string &cwd, const std::string &program, const std::string &argv0,
                    const std::vector<std::string> &args) {
    Spawn spawn = spawn_of(program, argv0, args);
    spawn.cwd = cwd;
    spawn.umask = 022;
    return spawn;
}

void set_env(Spawn &spawn, const std::string &name, const std::string &value) {
    const std::string prefix = name + "=";
    for (std::string &entry : spawn.env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    spawn.env.push_back(prefix + value);
}

void preload_library(Spawn &spawn, const std::string &library,
                     const std::vector<std::pair<std::string, std::string>> &settings) {
    std::string preload = library;
    for (const std::string &entry : spawn.env) {
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            preload = entry.substr(std::strlen("LD_PRELOAD=")) + ":" + library;
        }
    }
    set_env(spawn, "LD_PRELOAD", preload);
    // A sanitized program insists on its runtime coming first among the
    // loaded libraries; the preloaded one comes before it here.
    std::string asan = "verify_asan_link_order=0";
    for (const std::string &entry : spawn.env) {
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            const std::string old = entry.substr(std::strlen("ASAN_OPTIONS="));
            asan = old.find(asan) == std::string::npos ? old + ":" + asan : old;
        }
    }
    set_env(spawn, "ASAN_OPTIONS", asan);
    for (const auto &[name, value] : settings) {
        set_env(spawn, name, value);
    }
}

void preload_faults(Spawn &spawn,
                    const std::vector<std::pair<std::string, std::string>> &settings) {
    preload_library(spawn, FAULT_LIBRARY, settings);
}

void preload_hostile(Spawn &spawn,
                     const std::vector<std::pair<std::string, std::string>> &settings) {
    preload_library(spawn, HOSTILE_LIBRARY, settings);
}

void expect_result(const Result &result, int status, const std::string &out,
                   const std::string &err) {
    EXPECT_TRUE(result.exited(status))
        << "exit status " << result.status << ", signal " << result.signal
        << (result.timed_out ? ", timed out" : "") << "; expected exit status " << status;
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.terminal, "") << "written to the pseudo-terminal";
}

Result expect_run(const Spawn &spawn, int status, const std::string &out, const std::string &err) {
    SCOPED_TRACE(describe(spawn.argv));
    Result result = run(spawn);
    expect_result(result, status, out, err);
    return result;
}

::testing::AssertionResult exited_with_one_of(const Result &result,
                                              std::initializer_list<int> statuses) {
    for (const int status : statuses) {
        if (result.exited(status)) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "exit status " << result.status << ", signal " << result.signal
           << (result.timed_out ? ", timed out" : "") << "\nstderr: " << result.err;
}

std::string describe(const std::string &context, const std::vector<std::string> &argv) {
    return context + ": " + describe(argv);
}

std::string describe(const std::vector<std::string> &argv) {
    std::string shown;
    const size_t limit = 24;
    for (size_t i = 0; i < argv.size() && i < limit; ++i) {
        shown += i == 0 ? "\"" : " \"";
        const std::string word = argv[i].size() > 60 ? argv[i].substr(0, 60) : argv[i];
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                shown += hex;
            } else {
                shown += c;
            }
        }
        shown += argv[i].size() > 60 ? "...\"" : "\"";
    }
    if (argv.size() > limit) {
        shown += " ... (" + std::to_string(argv.size()) + " words)";
    }
    return shown.empty() ? "(empty argument vector)" : shown;
}

namespace {

#ifndef SYSUTILS_ASAN_OPTIONS
#define SYSUTILS_ASAN_OPTIONS nullptr
#endif
#ifndef SYSUTILS_UBSAN_OPTIONS
#define SYSUTILS_UBSAN_OPTIONS nullptr
#endif

// Passed on to every child: the test run's own value, else the build's.
constexpr std::pair<const char *, const char *> sanitizer_settings[] = {
    {"ASAN_OPTIONS", SYSUTILS_ASAN_OPTIONS},
    {"UBSAN_OPTIONS", SYSUTILS_UBSAN_OPTIONS},
    {"LSAN_OPTIONS", nullptr},
};

} // namespace

std::vector<std::string> base_env() {
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const auto &[name, fallback] : sanitizer_settings) {
        const char *value = std::getenv(name);
        if (value == nullptr) {
            value = fallback;
        }
        if (value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

std::string bin_dir() {
    const char *dir = std::getenv("SYSUTILS_BIN");
    if (dir == nullptr) {
        throw std::runtime_error("SYSUTILS_BIN is not set");
    }
    return dir;
}

bool is_root() {
    return geteuid() == 0;
}

uid_t unprivileged_uid() {
    return is_root() ? unprivileged_id : getuid();
}

gid_t unprivileged_gid() {
    return is_root() ? unprivileged_id : getgid();
}

IgnoreFileSizeSignal::IgnoreFileSizeSignal() : previous(signal(SIGXFSZ, SIG_IGN)) {}

IgnoreFileSizeSignal::~IgnoreFileSizeSignal() {
    signal(SIGXFSZ, previous);
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sysutils-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
    if (chmod(path.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot chmod " + path);
    }
}

TempDir::~TempDir() {
    // Tests may leave read-only or unsearchable directories behind.
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int type, FTW *) {
            if (type == FTW_D || type == FTW_DNR) {
                chmod(p, 0700);
            }
            return 0;
        },
        16, FTW_PHYS);
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int type, FTW *) {
            return (type == FTW_DP ? rmdir(p) : unlink(p)) == 0 ? 0 : 0;
        },
        16, FTW_PHYS | FTW_DEPTH);
}

void write_file(const std::string &path, const std::string &contents, unsigned mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    const bool moded = fchmod(fd, mode) == 0;
    if (close(fd) != 0 || !moded) {
        throw std::runtime_error("cannot finish " + path);
    }
}

namespace {

// Everything left to read on `fd`, which is then closed.
std::string read_and_close(int fd) {
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

} // namespace

std::string read_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    return read_and_close(fd);
}

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

namespace {

[[noreturn]] void fixture_fail(const std::string &what, const std::string &path) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

} // namespace

void make_dir(const std::string &path, unsigned mode) {
    // Private at first, then chmod: the creation mode would pass through
    // the umask, and a set-group-ID parent would add its bit.
    if (mkdir(path.c_str(), 0700) != 0) {
        fixture_fail("make directory", path);
    }
    if (chmod(path.c_str(), mode) != 0) {
        fixture_fail("chmod", path);
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        fixture_fail("stat", path);
    }
    // A file system may refuse a special bit without an error.
    if ((st.st_mode & 07777) != mode) {
        throw std::runtime_error("mode of " + path + " did not take");
    }
}

void make_symlink(const std::string &target, const std::string &path) {
    if (symlink(target.c_str(), path.c_str()) != 0) {
        fixture_fail("make link", path);
    }
}

namespace {

std::string describe_entry(const std::string &path, const struct stat &st) {
    char head[160];
    std::snprintf(head, sizeof head, "%o %u:%u size %lld mtime %lld.%09ld inode %llu links %llu",
                  static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_nlink));
    std::string line = head;
    if (S_ISREG(st.st_mode)) {
        // The snapshot's own read must not fail the test where the file's
        // mode keeps it out: that is recorded instead.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        line += fd < 0 ? " (unreadable)" : " [" + read_and_close(fd) + "]";
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        line += " -> " + (n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n)));
    }
    return line;
}

void add_entries(const std::string &root, const std::string &rel,
                 std::map<std::string, std::string> &out) {
    const std::string path = rel == "." ? root : root + "/" + rel;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    out[rel] = describe_entry(path, st);
    if (!S_ISDIR(st.st_mode)) {
        return;
    }
    const std::optional<std::vector<std::string>> names = list_dir(path);
    if (!names) {
        out[rel] += " (unlisted)";
        return;
    }
    for (const std::string &name : *names) {
        add_entries(root, rel == "." ? name : rel + "/" + name, out);
    }
}

} // namespace

namespace {

// Lists and closes `fd`, a descriptor of the caller's own.
std::optional<std::vector<std::string>> list_and_close(int fd) {
    DIR *stream = fd < 0 ? nullptr : fdopendir(fd);
    if (stream == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool complete = errno == 0;
    closedir(stream);
    if (!complete) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::optional<std::vector<std::string>> list_dir(int dir) {
    // A description of its own, so that reading it moves no offset the
    // caller shares.
    return list_and_close(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::vector<std::string>> list_dir(const std::string &dir) {
    return list_and_close(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> entries;
    add_entries(dir, ".", entries);
    return entries;
}

} // namespace harness
