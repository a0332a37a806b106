// SPDX-License-Identifier: MIT
// Faults in the middle of a copy, made real: a file size limit, and reads,
// writes, closes and allocations that the preloaded fault library makes
// fail.
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace install_test;

namespace {

// A limit that is no multiple of the copy buffer, so the write that
// crosses it is cut short before the next one fails.
size_t size_limit(size_t block) {
    return 2 * block + 1000;
}

// A failed copy is the file's one diagnostic: the new file is dropped, no
// owner or mode step follows, and the directory is left as it was, with no
// destination and no temporary. The limit is reported as a write error
// whether SIGXFSZ was ignored or left at its default when the program
// started.
TEST(InstallerFaults, AWriteErrorLeavesTheDirectoryAsItWasAndNothingMoreIsDone) {
    struct Row {
        std::vector<std::string> options;
        const char *target;
        const char *dest;
        bool owner; // the ownership step runs, which needs root here
    };
    const std::vector<Row> rows = {
        {{}, "dest", "dest", false},
        {{"-m", "644"}, "dir", "dir/src", false},
        {{"-o", "0", "-g", "0"}, "dest", "dest", true},
        {{"-g", "0"}, "dir/", "dir/src", true},
    };
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    const std::string data = pattern(3 * block + 500);
    std::vector<Case> cases;
    for (const Row &row : rows) {
        if (row.owner && !harness::is_root()) {
            continue;
        }
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"src", row.target});
        cases.push_back({args,
                         1,
                         write_error(row.dest, EFBIG),
                         {absent(row.dest), file("src", data, 0644)},
                         true});
    }
    const auto fixture = [&data](const harness::TempDir &tmp) {
        make_dir(tmp / "dir");
        harness::write_file(tmp / "src", data);
    };
    harness::Spawn base = command();
    base.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
        std::optional<harness::IgnoreFileSizeSignal> ignore;
        if (ignored) {
            ignore.emplace();
        }
        check_cases(cases, fixture, base);
    }
}

TEST(InstallerFaults, AShortWriteAtTheLimitIsContinuedBeforeTheError) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    const size_t limit = size_limit(block);
    harness::write_file(tmp / "src", pattern(3 * block + 500));
    harness::Spawn spawn = command(tmp.path, {"src", "dest"});
    spawn.limits.push_back({RLIMIT_FSIZE, limit});
    preload_faults(spawn, {{"FAULT_WRITE_LOG", tmp / "writes.log"}});
    {
        const harness::IgnoreFileSizeSignal ignore;
        expect_run(spawn, 1, "", write_error("dest", EFBIG));
    }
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

TEST(InstallerFaults, ShortWritesAreCompleted) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    const std::string data = pattern(3 * block + 123);
    harness::write_file(tmp / "src", data);
    harness::Spawn spawn = command(tmp.path, {"src", "dest"});
    preload_faults(spawn, {{"FAULT_WRITE_MAX", "1000"}, {"FAULT_WRITE_LOG", tmp / "writes.log"}});
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dest", data));
    // The fault really was in force: many more writes than buffers.
    EXPECT_GE(read_write_log(tmp / "writes.log").size(), data.size() / 1000);
}

TEST(InstallerFaults, AReadErrorLeavesTheDirectoryAsItWasAndNothingMoreIsDone) {
    struct Row {
        const char *label;
        std::string read_at;
        int err;
        std::vector<std::string> options;
        bool needs_root;
    };
    const std::vector<Row> rows = {
        {"first read", "1", EIO, {}, false},
        {"a later read", "3", EIO, {}, false},
        {"interrupted, not retried", "2", EINTR, {}, false},
        {"with owner and group", "2", EIO, {"-o", "0", "-g", "0"}, true},
        {"with a mode", "2", EIO, {"-m", "600"}, false},
    };
    harness::TempDir probe;
    const std::string data = pattern(4 * block_size(probe.path));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        if (row.needs_root && !harness::is_root()) {
            continue;
        }
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"src", "dest"});
        harness::Spawn base = command();
        preload_faults(
            base, {{"FAULT_READ_AT", row.read_at}, {"FAULT_READ_ERRNO", std::to_string(row.err)}});
        check_cases(
            {{args,
              1,
              read_error("src", row.err),
              {absent("dest"), file("src", data, 0644)},
              true}},
            [&data](const harness::TempDir &tmp) { harness::write_file(tmp / "src", data); }, base);
    }
}

TEST(InstallerFaults, AReadErrorOnOneSourceDoesNotStopTheNext) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    const std::string good = pattern(3 * block, 2);
    harness::Spawn base = command();
    preload_faults(base, {{"FAULT_READ_AT", "2"}});
    check_cases(
        {{{"bad", "good", "dir"},
          1,
          read_error("bad", EIO),
          {absent("dir/bad"), file("dir/good", good)}}},
        [&](const harness::TempDir &tmp) {
            make_dir(tmp / "dir");
            harness::write_file(tmp / "bad", pattern(3 * block, 1));
            harness::write_file(tmp / "good", good);
        },
        base);
}

// A close that fails (a deferred write error of a network file system, a
// quota) means the file may not hold what was copied: a write error, the
// old destination kept, and the next source still installed.
TEST(InstallerFaults, AFailedCloseOfTheDestinationIsAWriteError) {
    struct Row {
        std::vector<std::string> options;
        int err;
        bool needs_root;
    };
    const std::vector<Row> rows = {
        {{}, EIO, false},
        {{"-m", "600"}, EDQUOT, false},
        {{"-o", "0", "-g", "0", "-m", "4755"}, EIO, true},
        {{"-s"}, EIO, false},
        {{"-s", "-o", "0", "-m", "4755"}, ENOSPC, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(harness::describe(row.options));
        if (row.needs_root && !harness::is_root()) {
            continue;
        }
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        const std::string data = pattern(2 * block_size(tmp.path) + 5);
        harness::write_file(tmp / "bad", data);
        harness::write_file(tmp / "good", "good");
        harness::write_file(tmp / "dir/bad", "old", 0644);
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"bad", "good", "dir"});
        harness::Spawn spawn = command(tmp.path, args);
        // A strip that leaves a trace: none is expected for the failed file.
        use_strip(tmp, spawn, "#!/bin/sh\necho \"$1\" >>\"$STRIP_LOG\"\n");
        set_env(spawn, "STRIP_LOG", tmp / "strip.log");
        // The first close of a file open for writing is the new "bad".
        preload_faults(spawn,
                       {{"FAULT_CLOSE_AT", "1"}, {"FAULT_CLOSE_ERRNO", std::to_string(row.err)}});
        expect_run(spawn, 1, "", write_error("dir/bad", row.err));
        expect_left(tmp.path, file("dir/bad", "old", 0644));
        EXPECT_EQ(harness::read_file(tmp / "dir/good"), "good");
        const bool strip = !row.options.empty() && row.options.front() == "-s";
        EXPECT_EQ(harness::exists(tmp / "strip.log") ? harness::read_file(tmp / "strip.log") : "",
                  strip ? "good\n" : "");
        expect_no_temporaries(tmp / "dir");
    }
}

// At the default disposition SIGXFSZ would end the whole run mid-copy and
// leave a partial private file; the limit is one file's write error.
TEST(InstallerFaults, AFileSizeLimitAtTheDefaultSignalStopsOnlyThatFile) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    harness::Spawn base = command();
    base.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
    check_cases(
        {{{"-m", "644", "big", "small", "dir"},
          1,
          write_error("dir/big", EFBIG),
          {absent("dir/big"), file("dir/small", "small", 0644)}}},
        [block](const harness::TempDir &tmp) {
            make_dir(tmp / "dir");
            harness::write_file(tmp / "big", pattern(3 * block));
            harness::write_file(tmp / "small", "small");
        },
        base);
}

// Standard error is a pipe nobody reads: the copy's diagnostic is lost,
// but the run goes on with the next operand and ends with status 1. The
// old destination is kept.
TEST(InstallerFaults, ABrokenPipeForTheDiagnosticEndsNothingButThatFile) {
    struct Row {
        const char *label;
        bool read_error; // else a write error at the file size limit
    };
    for (const Row &row : {Row{"read error", true}, Row{"write error", false}}) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        const size_t block = block_size(tmp.path);
        harness::write_file(tmp / "src", pattern(4 * block));
        harness::Spawn spawn = command(tmp.path, {"src", "next", "dir"});
        spawn.fds[2] = harness::Stream::broken_pipe;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/src", "old", 0644);
        harness::write_file(tmp / "next", "next");
        if (row.read_error) {
            preload_faults(spawn, {{"FAULT_READ_AT", "2"}});
        } else {
            spawn.limits.push_back({RLIMIT_FSIZE, size_limit(block)});
        }
        const harness::Result r = harness::run(spawn);
        EXPECT_TRUE(r.exited(1)) << "status " << r.status << ", signal " << r.signal;
        expect_left(tmp.path, file("dir/src", "old", 0644));
        expect_left(tmp.path, file("dir/next", "next"));
        expect_no_temporaries(tmp / "dir");
    }
}

// Out of memory ends the run at once with its own raw message; what was
// done before stays as it is.
TEST(InstallerFaults, AnAllocationFailureEndsTheRunWithStatus63) {
    struct Row {
        const char *label;
        std::vector<std::string> args;
        std::string min, max;
        std::vector<std::string> installed; // complete, with mode 0755
        std::vector<std::string> absent;
    };
    harness::TempDir probe;
    const std::string block = std::to_string(block_size(probe.path));
    const std::string contents = pattern(2 * block_size(probe.path));
    const std::string n14 = "fourteen-chars";
    const std::string n15 = "fifteen-chars-x";
    const std::string n200(200, 'L');
    const std::vector<Row> rows = {
        {"copy buffer, file to file", {"a", "dest"}, block, "", {}, {"dest"}},
        {"copy buffer, into a directory", {"a", n14, "d"}, block, block, {}, {"d/a", "d/" + n14}},
        {"destination path", {"a", "d"}, "2", "17", {}, {"d/a"}},
        {"destination path growth", {"a", n200, "d"}, "200", "1000", {"d/a"}, {"d/" + n200}},
        {"growth at 15 characters", {n15, "d"}, "18", "1000", {}, {"d/" + n15}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<Left> left;
        for (const std::string &name : row.installed) {
            left.push_back(file(name, contents));
        }
        for (const std::string &name : row.absent) {
            left.push_back(absent(name));
        }
        harness::Spawn base = command();
        // The copy buffer is only needed where the kernel does not copy.
        std::vector<std::pair<std::string, std::string>> settings = {
            {"FAULT_ALLOC_MIN", row.min}, {"FAULT_COPY_ERRNO", std::to_string(EXDEV)}};
        if (!row.max.empty()) {
            settings.push_back({"FAULT_ALLOC_MAX", row.max});
        }
        preload_faults(base, settings);
        check_cases(
            {{row.args, 63, out_of_memory, left}},
            [&](const harness::TempDir &tmp) {
                make_dir(tmp / "d");
                for (const std::string &name : {std::string("a"), n14, n15, n200}) {
                    harness::write_file(tmp / name, contents);
                }
            },
            base);
    }
}

// A standard error that takes a few bytes at a time still gets the whole
// out-of-memory line.
TEST(InstallerFaults, TheOutOfMemoryLineIsWrittenWholeInShortWrites) {
    harness::TempDir probe;
    const std::string block = std::to_string(block_size(probe.path));
    for (const char *most : {"1", "3", "9"}) {
        SCOPED_TRACE(std::string("at most ") + most);
        harness::Spawn base = command();
        // The kernel's copy needs no buffer: the copy falls back to one.
        preload_faults(base, {{"FAULT_ALLOC_MIN", block},
                              {"FAULT_COPY_ERRNO", std::to_string(EXDEV)},
                              {"FAULT_STDERR_MAX", most}});
        check_cases(
            {{{"a", "dest"}, 63, out_of_memory, {absent("dest")}}},
            [](const harness::TempDir &tmp) { harness::write_file(tmp / "a", "a\n"); }, base);
    }
}

// A diagnostic line of more than 1,024 bytes whose text, as shown, fits
// the line's own buffer of 1 KiB (NUL included) needs no allocation of that
// size: it is written whole even when allocations of 1 KiB fail. The name
// has a control byte, shown as four, so that the formatted text itself
// (1,020 bytes) is smaller than what is shown.
TEST(InstallerFaults, ADiagnosticThatFitsItsBufferIsWrittenWithoutAllocating) {
    const size_t wanted = 1020 - std::strlen(": No such file or directory");
    std::string name = "\001";
    while (name.size() < wanted) {
        name += "/" + std::string(std::min<size_t>(200, wanted - name.size() - 1), 'n');
    }
    ASSERT_EQ(name.size() + std::strlen(": No such file or directory"), 1020U);
    const std::string shown = "\\001" + name.substr(1);
    harness::Spawn base = command();
    preload_faults(base, {{"FAULT_ALLOC_MIN", "1024"}});
    check_cases({refused({name, "dest"}, 1, path_error(shown, ENOENT))}, {}, base);
    ASSERT_GE(path_error(shown, ENOENT).size(), 1024U);
}

TEST(InstallerFaults, AFourteenCharacterNameNeedsNoMoreRoomInTheDestinationPath) {
    harness::TempDir probe;
    const std::string contents = pattern(3 * block_size(probe.path));
    harness::Spawn base = command();
    preload_faults(base, {{"FAULT_ALLOC_MIN", "18"}, {"FAULT_ALLOC_MAX", "1000"}});
    check_cases(
        {{{"fourteen-chars", "d"}, 0, "", {file("d/fourteen-chars", contents)}}},
        [&](const harness::TempDir &tmp) {
            make_dir(tmp / "d");
            harness::write_file(tmp / "fourteen-chars", contents);
        },
        base);
}

} // namespace

namespace {

// A failed fchmod, by its place among the run's fchmod calls: the first
// sets 0700 on the new file, which is then dropped; the second the install
// mode on the copy, which is put in place with the mode it has.
TEST(InstallerFaults, AFailedModeStepIsReportedAndLeavesTheFileAsItWas) {
    struct Row {
        const char *label;
        const char *fchmod_at;
        int err;
        std::string message;
        std::vector<Left> left; // what the destination is afterwards
    };
    const std::string data = "contents\n";
    const std::vector<Row> rows = {
        {"on the new file", "1", EIO, path_error("dest", EIO), {absent("dest")}},
        {"on the new file, refused", "1", EPERM, path_error("dest", EPERM), {absent("dest")}},
        {"the install mode", "2", EIO, path_error("dest", EIO), {file("dest", data, 0700)}},
        {"the install mode, refused",
         "2",
         EROFS,
         path_error("dest", EROFS),
         {file("dest", data, 0700)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::Spawn base = command();
        preload_faults(base, {{"FAULT_CALL", "fchmod"},
                              {"FAULT_CALL_AT", row.fchmod_at},
                              {"FAULT_CALL_ERRNO", std::to_string(row.err)}});
        check_cases(
            {{{"-m", "644", "src", "dest"}, 1, row.message, row.left}},
            [&data](const harness::TempDir &tmp) { harness::write_file(tmp / "src", data); }, base);
    }
}

// The mode of a stripped file is set on the file opened again after strip.
TEST(InstallerFaults, AFailedModeStepAfterStripIsReported) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "contents\n");
    harness::Spawn spawn = command(tmp.path, {"-s", "-m", "600", "src", "dest"});
    use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
    preload_faults(spawn, {{"FAULT_CALL", "fchmod"}, {"FAULT_CALL_AT", "2"}});
    expect_run(spawn, 1, "", path_error("dest", EIO));
    expect_left(tmp.path, file("dest", "contents\n", 0700));
}

// A write that moves nothing although bytes were asked for is taken for a
// full device, and the partial file goes.
TEST(InstallerFaults, AWriteOfNothingIsAFullDevice) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    const std::string data = pattern(3 * block + 11);
    for (const char *at : {"1", "3"}) {
        SCOPED_TRACE(std::string("write ") + at);
        harness::Spawn base = command();
        preload_faults(base, {{"FAULT_WRITE_ZERO_AT", at}});
        check_cases(
            {{{"src", "dest"},
              1,
              write_error("dest", ENOSPC),
              {absent("dest"), file("src", data, 0644)}}},
            [&data](const harness::TempDir &tmp) { harness::write_file(tmp / "src", data); }, base);
    }
}

} // namespace
