// Faults in the middle of a copy, made real: a file size limit, and reads,
// writes and allocations that the preloaded fault library makes fail.
#include "support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace install_test;

namespace {

// The program must get EFBIG from write(2) rather than die of SIGXFSZ;
// an ignored signal stays ignored across fork and exec.
class IgnoreFileSizeSignal {
  public:
    IgnoreFileSizeSignal() { previous_ = std::signal(SIGXFSZ, SIG_IGN); }
    ~IgnoreFileSizeSignal() { std::signal(SIGXFSZ, previous_); }
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal &) = delete;
    IgnoreFileSizeSignal &operator=(const IgnoreFileSizeSignal &) = delete;

  private:
    void (*previous_)(int);
};

// A limit that is no multiple of the copy buffer, so the write that
// crosses it is cut short before the next one fails.
size_t size_limit(size_t block) {
    return 2 * block + 1000;
}

// A failed copy is the file's one diagnostic: the path is gone and may
// hold anything by now, so no owner or mode step follows. The limit is
// reported as a write error whether SIGXFSZ was ignored or left at its
// default when the program started.
TEST(InstallFaults, AWriteErrorRemovesTheDestinationAndNothingMoreIsDone) {
    struct Case {
        std::vector<std::string> options;
        const char *target;
        const char *dest;
        bool owner; // the ownership step runs, which needs root here
    };
    const std::vector<Case> cases = {
        {{}, "dest", "dest", false},
        {{"-m", "644"}, "dir", "dir/src", false},
        {{"-o", "0", "-g", "0"}, "dest", "dest", true},
        {{"-g", "0"}, "dir/", "dir//src", true},
    };
    for (const bool ignored : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.dest) + (ignored ? ", SIGXFSZ ignored" : ", default"));
            if (c.owner && !harness::is_root()) {
                continue;
            }
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            const size_t block = block_size(tmp.path);
            const std::string data = pattern(3 * block + 500);
            harness::write_file(tmp / "src", data);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"src", c.target});
            harness::Spawn spawn = command(tmp.path, args);
            spawn.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
            harness::Result r;
            if (ignored) {
                IgnoreFileSizeSignal ignore;
                r = harness::run(spawn);
            } else {
                r = harness::run(spawn);
            }
            const std::string dest = c.dest;
            expect_run(r, 1, "install: write: " + dest + ": " + error_text(EFBIG) + "\n");
            EXPECT_FALSE(harness::exists(tmp / dest));
            EXPECT_TRUE(harness::read_file(tmp / "src") == data) << "source changed";
        }
    }
}

struct WriteRecord {
    long long asked;
    long long result;
    int err;
};

std::vector<WriteRecord> read_write_log(const std::string &path) {
    std::vector<WriteRecord> records;
    if (!harness::exists(path)) {
        return records;
    }
    std::istringstream in(harness::read_file(path));
    WriteRecord w{};
    while (in >> w.asked >> w.result >> w.err) {
        records.push_back(w);
    }
    return records;
}

TEST(InstallFaults, AShortWriteAtTheLimitIsContinuedBeforeTheError) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    const size_t limit = size_limit(block);
    harness::write_file(tmp / "src", pattern(3 * block + 500));
    harness::Spawn spawn = command(tmp.path, {"src", "dest"});
    spawn.limits.push_back({RLIMIT_FSIZE, limit});
    preload_faults(spawn, {{"FAULT_WRITE_LOG", tmp / "writes.log"}});
    harness::Result r;
    {
        IgnoreFileSizeSignal ignore;
        r = harness::run(spawn);
    }
    expect_run(r, 1, "install: write: dest: " + error_text(EFBIG) + "\n");
    const std::vector<WriteRecord> writes = read_write_log(tmp / "writes.log");
    ASSERT_GE(writes.size(), 2U) << "the write log is missing or short";
    // Full writes, then the one cut short at the limit, then one attempt
    // at the rest of that buffer, which fails; nothing after it.
    // One buffer of the file system's preferred size goes out at a time.
    EXPECT_EQ(writes[0].asked, static_cast<long long>(block));
    const WriteRecord &cut = writes[writes.size() - 2];
    const WriteRecord &failed = writes.back();
    long long written = 0;
    for (size_t i = 0; i + 2 < writes.size(); ++i) {
        EXPECT_EQ(writes[i].result, writes[i].asked) << "write " << i;
        written += writes[i].result;
    }
    EXPECT_GT(cut.result, 0);
    EXPECT_LT(cut.result, cut.asked);
    written += cut.result;
    EXPECT_EQ(written, static_cast<long long>(limit));
    EXPECT_EQ(failed.asked, cut.asked - cut.result);
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.err, EFBIG);
}

TEST(InstallFaults, ShortWritesAreCompleted) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    const std::string data = pattern(3 * block + 123);
    harness::write_file(tmp / "src", data);
    harness::Spawn spawn = command(tmp.path, {"src", "dest"});
    preload_faults(spawn, {{"FAULT_WRITE_MAX", "1000"}, {"FAULT_WRITE_LOG", tmp / "writes.log"}});
    expect_run(harness::run(spawn), 0, "");
    EXPECT_TRUE(harness::read_file(tmp / "dest") == data) << "contents differ";
    EXPECT_EQ(mode_bits(tmp / "dest"), 0755U);
    // The fault really was in force: many more writes than buffers.
    EXPECT_GE(read_write_log(tmp / "writes.log").size(), data.size() / 1000);
}

TEST(InstallFaults, AReadErrorRemovesTheDestinationAndNothingMoreIsDone) {
    struct Case {
        const char *label;
        std::string read_at;
        int err;
        std::vector<std::string> options;
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"first read", "1", EIO, {}, false},
        {"a later read", "3", EIO, {}, false},
        {"interrupted, not retried", "2", EINTR, {}, false},
        {"with owner and group", "2", EIO, {"-o", "0", "-g", "0"}, true},
        {"with a mode", "2", EIO, {"-m", "600"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !harness::is_root()) {
            continue;
        }
        harness::TempDir tmp;
        const std::string data = pattern(4 * block_size(tmp.path));
        harness::write_file(tmp / "src", data);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src", "dest"});
        harness::Spawn spawn = command(tmp.path, args);
        preload_faults(spawn,
                       {{"FAULT_READ_AT", c.read_at}, {"FAULT_READ_ERRNO", std::to_string(c.err)}});
        expect_run(harness::run(spawn), 1, "install: read: src: " + error_text(c.err) + "\n");
        EXPECT_FALSE(harness::exists(tmp / "dest"));
        EXPECT_TRUE(harness::read_file(tmp / "src") == data) << "source changed";
    }
}

TEST(InstallFaults, AReadErrorOnOneSourceDoesNotStopTheNext) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    make_dir(tmp / "dir");
    harness::write_file(tmp / "bad", pattern(3 * block, 1));
    const std::string good = pattern(3 * block, 2);
    harness::write_file(tmp / "good", good);
    harness::Spawn spawn = command(tmp.path, {"bad", "good", "dir"});
    preload_faults(spawn, {{"FAULT_READ_AT", "2"}});
    expect_run(harness::run(spawn), 1, "install: read: bad: " + error_text(EIO) + "\n");
    EXPECT_FALSE(harness::exists(tmp / "dir/bad"));
    EXPECT_TRUE(harness::read_file(tmp / "dir/good") == good) << "contents differ";
    EXPECT_EQ(mode_bits(tmp / "dir/good"), 0755U);
}

// A close that fails (a deferred write error of a network file system, a
// quota) means the file may not hold what was copied: a write error, the
// destination removed, and the next source still installed.
TEST(InstallFaults, AFailedCloseOfTheDestinationIsAWriteError) {
    struct Case {
        std::vector<std::string> options;
        int err;
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {{}, EIO, false},
        {{"-m", "600"}, EDQUOT, false},
        {{"-o", "0", "-g", "0", "-m", "4755"}, EIO, true},
        {{"-s"}, EIO, false},
        {{"-s", "-o", "0", "-m", "4755"}, ENOSPC, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(harness::describe(c.options));
        if (c.needs_root && !harness::is_root()) {
            continue;
        }
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        make_dir(tmp / "bin");
        // A strip that leaves a trace: none is expected for the failed file.
        harness::write_file(tmp / "bin/strip", "#!/bin/sh\necho \"$1\" >>\"$STRIP_LOG\"\n", 0755);
        const std::string data = pattern(2 * block_size(tmp.path) + 5);
        harness::write_file(tmp / "bad", data);
        harness::write_file(tmp / "good", "good");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"bad", "good", "dir"});
        harness::Spawn spawn = command(tmp.path, args);
        set_env(spawn, "PATH", tmp / "bin" + ":/usr/bin:/bin");
        set_env(spawn, "STRIP_LOG", tmp / "strip.log");
        preload_faults(spawn, {{"FAULT_CLOSE_PATH", tmp / "dir/bad"},
                               {"FAULT_CLOSE_ERRNO", std::to_string(c.err)}});
        expect_run(harness::run(spawn), 1, "install: write: dir/bad: " + error_text(c.err) + "\n");
        EXPECT_FALSE(harness::exists(tmp / "dir/bad"));
        EXPECT_EQ(harness::read_file(tmp / "dir/good"), "good");
        const bool strip = !c.options.empty() && c.options.front() == "-s";
        EXPECT_EQ(harness::exists(tmp / "strip.log") ? harness::read_file(tmp / "strip.log") : "",
                  strip ? "dir/good\n" : "");
    }
}

// At the default disposition SIGXFSZ would end the whole run mid-copy and
// leave a partial private file; the limit is one file's write error.
TEST(InstallFaults, AFileSizeLimitAtTheDefaultSignalStopsOnlyThatFile) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    make_dir(tmp / "dir");
    harness::write_file(tmp / "big", pattern(3 * block));
    harness::write_file(tmp / "small", "small");
    harness::Spawn spawn = command(tmp.path, {"-m", "644", "big", "small", "dir"});
    spawn.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
    expect_run(harness::run(spawn), 1, "install: write: dir/big: " + error_text(EFBIG) + "\n");
    EXPECT_FALSE(harness::exists(tmp / "dir/big"));
    EXPECT_EQ(harness::read_file(tmp / "dir/small"), "small");
    EXPECT_EQ(mode_bits(tmp / "dir/small"), 0644U);
}

// Standard error is a pipe nobody reads: writing the copy's diagnostic
// kills the process with SIGPIPE. The destination is already gone by then.
TEST(InstallFaults, ABrokenPipeForTheDiagnosticLeavesNoPartialFile) {
    struct Case {
        const char *label;
        bool read_error; // else a write error at the file size limit
    };
    for (const Case &c : {Case{"read error", true}, Case{"write error", false}}) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        const size_t block = block_size(tmp.path);
        harness::write_file(tmp / "src", pattern(4 * block));
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
        // Opened for reading and writing first, so that the write-only open
        // does not wait; once the reading end is closed again, the pipe is
        // broken before the program starts.
        harness::Spawn spawn = command(tmp.path, {});
        spawn.program = "/bin/sh";
        spawn.argv = {"sh",         "-c",      "exec 3<>\"$0\" 2>\"$0\" 3<&-; exec \"$@\"",
                      tmp / "fifo", program(), "src",
                      "dest"};
        if (c.read_error) {
            preload_faults(spawn, {{"FAULT_READ_AT", "2"}});
        } else {
            spawn.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
        }
        const harness::Result r = harness::run(spawn);
        EXPECT_EQ(r.signal, SIGPIPE) << "status " << r.status << ", signal " << r.signal;
        EXPECT_FALSE(harness::exists(tmp / "dest"));
    }
}

// A descriptor 0 to 2 that is closed at start is filled, so neither file
// gets one of those numbers and no diagnostic lands inside a file.
TEST(InstallFaults, ClosedStandardDescriptorsNeverReceiveAFile) {
    struct Case {
        const char *label;
        harness::Stream fds[3];
    };
    const std::vector<Case> cases = {
        {"standard error closed",
         {harness::Stream::null, harness::Stream::pipe, harness::Stream::closed}},
        {"all three closed",
         {harness::Stream::closed, harness::Stream::closed, harness::Stream::closed}},
        {"input and output closed",
         {harness::Stream::closed, harness::Stream::closed, harness::Stream::pipe}},
    };
    const bool root = harness::is_root();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        make_dir(tmp / "out");
        if (root) {
            give_away(tmp / "out");
        }
        // Unreadable to the user the program runs as.
        harness::write_file(tmp / "secret", "not for you", 0000);
        harness::write_file(tmp / "public", "for everyone", 0644);
        const std::string data = pattern(3 * block_size(tmp.path));
        harness::write_file(tmp / "large", data, 0644);
        harness::Spawn spawn = command(tmp.path, {"secret", "public", "large", "out"});
        spawn.unprivileged = root;
        for (int fd = 0; fd < 3; ++fd) {
            spawn.fds[fd] = c.fds[fd];
        }
        const harness::Result r = harness::run(spawn);
        EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
        if (c.fds[2] == harness::Stream::pipe) {
            EXPECT_EQ(r.err, "install: open: secret: " + error_text(EACCES) + "\n");
        }
        EXPECT_EQ(harness::read_file(tmp / "out/secret"), "");
        EXPECT_EQ(mode_bits(tmp / "out/secret"), 0700U);
        EXPECT_EQ(harness::read_file(tmp / "out/public"), "for everyone");
        EXPECT_TRUE(harness::read_file(tmp / "out/large") == data) << "contents differ";
        EXPECT_EQ(mode_bits(tmp / "out/large"), 0755U);
    }
}

// Out of memory ends the run at once with its own raw message; what was
// done before stays as it is.
TEST(InstallFaults, AnAllocationFailureEndsTheRunWithStatus63) {
    struct Case {
        const char *label;
        std::vector<std::string> args;
        std::string min, max;
        std::vector<std::string> installed; // complete, with mode 0755
        std::vector<std::string> empty;     // created, empty, mode 0700
        std::vector<std::string> absent;
    };
    harness::TempDir probe;
    const std::string block = std::to_string(block_size(probe.path));
    const std::string n14 = "fourteen-chars";
    const std::string n15 = "fifteen-chars-x";
    const std::string n200(200, 'L');
    const std::vector<Case> cases = {
        {"copy buffer, file to file", {"a", "dest"}, block, "", {}, {"dest"}, {}},
        {"copy buffer, into a directory", {"a", n14, "d"}, block, block, {}, {"d/a"}, {"d/" + n14}},
        {"destination path", {"a", "d"}, "2", "17", {}, {}, {"d/a"}},
        {"destination path growth", {"a", n200, "d"}, "200", "1000", {"d/a"}, {}, {"d/" + n200}},
        {"growth at 15 characters", {n15, "d"}, "18", "1000", {}, {}, {"d/" + n15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        make_dir(tmp / "d");
        for (const std::string &name : {std::string("a"), n14, n15, n200}) {
            harness::write_file(tmp / name, pattern(2 * block_size(tmp.path)));
        }
        harness::Spawn spawn = command(tmp.path, c.args);
        std::vector<std::pair<std::string, std::string>> settings = {{"FAULT_ALLOC_MIN", c.min}};
        if (!c.max.empty()) {
            settings.push_back({"FAULT_ALLOC_MAX", c.max});
        }
        preload_faults(spawn, settings);
        expect_run(harness::run(spawn), 63, "no memory\n");
        for (const std::string &name : c.installed) {
            ASSERT_TRUE(is_regular(tmp / name)) << name;
            EXPECT_EQ(harness::read_file(tmp / name), harness::read_file(tmp / "a")) << name;
            EXPECT_EQ(mode_bits(tmp / name), 0755U) << name;
        }
        for (const std::string &name : c.empty) {
            ASSERT_TRUE(is_regular(tmp / name)) << name;
            EXPECT_EQ(harness::read_file(tmp / name), "") << name;
            EXPECT_EQ(mode_bits(tmp / name), 0700U) << name;
        }
        for (const std::string &name : c.absent) {
            EXPECT_FALSE(harness::exists(tmp / name)) << name;
        }
    }
}

TEST(InstallFaults, AFourteenCharacterNameNeedsNoMoreRoomInTheDestinationPath) {
    harness::TempDir tmp;
    make_dir(tmp / "d");
    const std::string name = "fourteen-chars";
    harness::write_file(tmp / name, pattern(3 * block_size(tmp.path)));
    harness::Spawn spawn = command(tmp.path, {name, "d"});
    preload_faults(spawn, {{"FAULT_ALLOC_MIN", "18"}, {"FAULT_ALLOC_MAX", "1000"}});
    expect_run(harness::run(spawn), 0, "");
    EXPECT_EQ(harness::read_file(tmp / ("d/" + name)), harness::read_file(tmp / name));
}

// With nothing asked of it, the fault library changes nothing.
TEST(InstallFaults, TheFaultLibraryAloneChangesNothing) {
    harness::TempDir tmp;
    const std::string data = pattern(3 * block_size(tmp.path) + 1);
    harness::write_file(tmp / "src", data);
    harness::Spawn spawn = command(tmp.path, {"-m", "640", "src", "copy"});
    preload_faults(spawn, {});
    expect_run(harness::run(spawn), 0, "");
    EXPECT_TRUE(harness::read_file(tmp / "copy") == data) << "contents differ";
    EXPECT_EQ(mode_bits(tmp / "copy"), 0640U);
}

} // namespace
