// SPDX-License-Identifier: MIT
// The destination's name holds the old file, untouched, or the new one,
// complete and with its final owner and mode: never nothing, never a part,
// never the private mode of a file being made. A failed or interrupted
// install leaves the old file and no temporary.
#include "support.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace install_test;

namespace {

// Other links to the old file, and a process that has it open, keep the
// old contents.
TEST(InstallerReplacement, LinksAndOpenDescriptorsKeepTheOldFile) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    harness::write_file(tmp / "dir/prog", "old\n", 0755);
    ASSERT_EQ(link((tmp / "dir/prog").c_str(), (tmp / "other-link").c_str()), 0);
    harness::write_file(tmp / "prog", "new\n");
    const int held = open((tmp / "dir/prog").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    expect_run(command(tmp.path, {"-m", "751", "prog", "dir"}), 0, "", "");
    char buffer[16] = {};
    EXPECT_EQ(pread(held, buffer, sizeof buffer, 0), 4);
    EXPECT_STREQ(buffer, "old\n");
    close(held);
    expect_left(tmp.path, file("dir/prog", "new\n", 0751));
    expect_left(tmp.path, file("other-link", "old\n", 0755));
    expect_no_temporaries(tmp / "dir");
}

// The old and the new file are there side by side for a moment: on a file
// system without room for both, the new one fails and the old one stays.
// The next operand still goes in.
TEST(InstallerReplacement, NoRoomForTheNewFileKeepsTheOldOne) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "small");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "small", "size=1m");
    const std::string old_contents = pattern(600 * 1024, 3);
    harness::write_file(tmp / "small/prog", old_contents, 04755);
    harness::write_file(tmp / "prog", pattern(2 * 1024 * 1024));
    harness::write_file(tmp / "next", "next\n");
    expect_run(command(tmp.path, {"-m", "4755", "prog", "next", "small"}), 1, "",
               write_error("small/prog", ENOSPC));
    expect_left(tmp.path, file("small/prog", old_contents, 04755));
    expect_left(tmp.path, file("small/next", "next\n", 04755));
    expect_no_temporaries(tmp / "small");
}

// An interrupt in the middle of the copy (the fault library sends it right
// before a write) ends the run by that signal, with the old file in place
// and nothing else left: an unnamed new file goes by itself, a named one
// (where unnamed files are refused) is removed first. SIGKILL cannot be
// caught, so it is tried with an unnamed file only.
TEST(InstallerReplacement, AnInterruptedCopyLeavesTheOldFileAndNoTemporary) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        for (const bool named : {false, true}) {
            if (named && signal_number == SIGKILL) {
                continue;
            }
            for (const bool strip : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "signal " << signal_number << (named ? ", named" : "")
                             << (strip ? ", -s" : ""));
                harness::TempDir tmp;
                make_dir(tmp / "dir");
                harness::write_file(tmp / "dir/prog", "old\n", 0755);
                harness::write_file(tmp / "prog", pattern(4 * block));
                harness::Spawn spawn =
                    command(tmp.path, strip ? std::vector<std::string>{"-s", "prog", "dir"}
                                            : std::vector<std::string>{"prog", "dir"});
                use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
                std::vector<std::pair<std::string, std::string>> faults = {
                    {"FAULT_RAISE_AT", "3"}, {"FAULT_RAISE_SIGNAL", std::to_string(signal_number)}};
                if (named) {
                    faults.push_back({"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)});
                }
                preload_faults(spawn, faults);
                const harness::Result r = harness::run(spawn);
                EXPECT_EQ(r.signal, signal_number) << "status " << r.status;
                expect_left(tmp.path, file("dir/prog", "old\n", 0755));
                expect_no_temporaries(tmp / "dir");
            }
        }
    }
}

// An interrupt while strip runs (this strip sends it to the installer,
// keeps on working a while, then writes a new file and renames it over
// its argument, as a real strip does) is passed on to strip; the
// installer waits for it to end, removes the private directory with all
// that strip left there, and ends by the same signal. Where unnamed files
// are refused, the file strip works on was moved there under its name, and
// goes the same way.
TEST(InstallerReplacement, AnInterruptWhileStripRunsIsPassedOnAndWaitedFor) {
    for (const auto &[signal_number, named] :
         {std::pair{SIGTERM, false}, std::pair{SIGINT, false}, std::pair{SIGHUP, false},
          std::pair{SIGTERM, true}}) {
        SCOPED_TRACE(testing::Message() << signal_number << (named ? ", named" : ""));
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "prog", "new\n");
        harness::write_file(tmp / "strip.log", "", 0666);
        harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
        use_strip(
            tmp, spawn,
            "#!/bin/sh\n"
            "trap 'echo caught >>\"$LOG\"' " +
                std::to_string(signal_number) +
                "\n"
                "kill -" +
                std::to_string(signal_number) +
                " $PPID\n"
                "sleep 0.3\n"
                "cp \"$1\" \"$1.new\" && echo stripped >>\"$1.new\" && mkdir -p sub/deeper\n"
                "echo left >sub/deeper/f && mv -f \"$1.new\" \"$1\" && echo finished >>\"$LOG\"\n");
        set_env(spawn, "LOG", tmp / "strip.log");
        if (named) {
            preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        }
        const harness::Result r = harness::run(spawn);
        EXPECT_EQ(r.signal, signal_number) << "status " << r.status << ", " << r.err;
        const std::string log = harness::read_file(tmp / "strip.log");
        EXPECT_NE(log.find("caught\n"), std::string::npos) << log;
        EXPECT_NE(log.find("finished\n"), std::string::npos) << log;
        expect_left(tmp.path, file("dir/prog", "old\n", 0755));
        expect_no_temporaries(tmp / "dir");
    }
}

// A strip that has stopped itself (as one writing to a terminal from the
// background would) cannot act on the signal passed on to it: it is
// continued as well, so that it ends, and the run cleans up and ends by
// the signal instead of waiting for ever.
TEST(InstallerReplacement, AStripThatStoppedItselfIsContinuedWithTheSignalPassedOn) {
    for (const char *stop : {"TSTP", "TTOU"}) {
        SCOPED_TRACE(stop);
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "prog", "new\n");
        harness::write_file(tmp / "stop.log", "", 0666);
        harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
        use_strip(tmp, spawn, std::string("#!/bin/sh\nexec '") + STOPPING_STRIP + "' \"$@\"\n");
        set_env(spawn, "STOP_LOG", tmp / "stop.log");
        set_env(spawn, "STOP_SIGNAL", stop);
        const harness::Result r = harness::run(spawn);
        EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ", " << r.err;
        EXPECT_EQ(harness::read_file(tmp / "stop.log"), "terminated\n");
        expect_left(tmp.path, file("dir/prog", "old\n", 0755));
        expect_no_temporaries(tmp / "dir");
    }
}

// "prog" (new) installed over dir/prog (old), with -s when asked and a
// strip that changes nothing; logs/ for the step logs.
harness::Spawn replacing_prog(const harness::TempDir &tmp, bool strip) {
    make_dir(tmp / "dir");
    make_dir(tmp / "logs");
    harness::write_file(tmp / "dir/prog", "old\n", 0755);
    harness::write_file(tmp / "prog", "new\n");
    harness::Spawn spawn = command(tmp.path, strip ? std::vector<std::string>{"-s", "prog", "dir"}
                                                   : std::vector<std::string>{"prog", "dir"});
    use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
    return spawn;
}

// A termination signal the moment a temporary entry exists (right after
// the call that made it: the exclusive create of a named file where
// unnamed ones are refused, the link that names an unnamed one, the
// private directory, the move or link of the file into it, where strip
// is to work on it) finds it recorded, and removes it before the run ends.
// The link that names a finished unnamed file is held together with the
// move that follows it: the signal then finds the new file in place.
TEST(InstallerReplacement, ASignalRightAfterATemporaryIsMadeRemovesIt) {
    struct Row {
        bool strip;
        bool named;
        const char *step; // how its line in the step log begins
        const char *left; // what the destination holds after it
    };
    const std::vector<Row> rows = {
        {false, true, "openat .install-", "old\n"},  {true, true, "openat .install-", "old\n"},
        {true, true, "mkdirat .install-", "old\n"},  {true, true, "renameat prog", "old\n"},
        {false, false, "linkat .install-", "new\n"}, {true, false, "mkdirat .install-", "old\n"},
        {true, false, "linkat prog", "old\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.step) + (row.strip ? ", -s" : "") +
                     (row.named ? ", named" : ""));
        harness::TempDir tmp;
        harness::Spawn spawn = replacing_prog(tmp, row.strip);
        if (row.named) {
            preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        }
        const std::vector<std::string> steps = steps_of(spawn, tmp / "logs/steps");
        const size_t at = step_number(steps, row.step);
        ASSERT_NE(at, 0U);
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        preload_faults(spawn, {{"FAULT_STEP_SIGNAL_AT", std::to_string(at)}});
        const harness::Result r = harness::run(spawn);
        EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ", " << r.err;
        expect_left(tmp.path, file("dir/prog", row.left, 0755));
        expect_no_temporaries(tmp / "dir");
    }
}

// A termination signal that the run was started with ignored stays
// ignored: the run completes as if it never came, the file installed and
// nothing left. It comes in the middle of the copy, or from strip, which
// starts with it ignored too. The signals not ignored are still caught.
TEST(InstallerReplacement, ASignalIgnoredAtTheStartStaysIgnored) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    struct Row {
        int ignored;
        int sent;
        bool named;
        bool strip;
    };
    const std::vector<Row> rows = {
        {SIGINT, SIGINT, false, false}, {SIGINT, SIGINT, true, false},
        {SIGHUP, SIGHUP, false, false}, {SIGINT, SIGINT, false, true},
        {SIGINT, SIGTERM, true, false}, {SIGINT, SIGTERM, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "ignored " << row.ignored << ", sent " << row.sent
                     << (row.named ? ", named" : "") << (row.strip ? ", -s" : ""));
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "prog", pattern(4 * block));
        harness::Spawn spawn =
            command(tmp.path, row.strip ? std::vector<std::string>{"-s", "prog", "dir"}
                                        : std::vector<std::string>{"prog", "dir"});
        spawn.ignored_signals = {row.ignored};
        // strip sends the signal to the installer, then to itself.
        use_strip(tmp, spawn,
                  "#!/bin/sh\nkill -" + std::to_string(row.sent) + " $PPID\nkill -" +
                      std::to_string(row.sent) + " $$\nexit 0\n");
        std::vector<std::pair<std::string, std::string>> faults;
        if (!row.strip) {
            faults = {{"FAULT_RAISE_AT", "2"}, {"FAULT_RAISE_SIGNAL", std::to_string(row.sent)}};
        }
        if (row.named) {
            faults.push_back({"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)});
        }
        preload_faults(spawn, faults);
        if (row.ignored == row.sent) {
            expect_run(spawn, 0, "", "");
            expect_left(tmp.path, file("dir/prog", pattern(4 * block)));
        } else {
            const harness::Result r = harness::run(spawn);
            EXPECT_EQ(r.signal, row.sent) << "status " << r.status << ", " << r.err;
            expect_left(tmp.path, file("dir/prog", "old\n", 0755));
        }
        expect_no_temporaries(tmp / "dir");
    }
}

// Holds nest: the clean-up after a failed close, with its own hold inside
// the one that spans the name and the move, leaves the signals blocked
// until the outer one ends. A termination signal that came in between
// (right after the link that named the new file) thus waits until the
// failure is reported, and then ends the run, with nothing left.
TEST(InstallerReplacement, ASignalHeldAcrossAFailedCloseComesAfterItsMessage) {
    harness::TempDir tmp;
    harness::Spawn spawn = replacing_prog(tmp, false);
    const size_t at = step_number(steps_of(spawn, tmp / "logs/steps"), "linkat .install-");
    ASSERT_NE(at, 0U);
    harness::write_file(tmp / "dir/prog", "old\n", 0755);
    preload_faults(spawn, {{"FAULT_STEP_SIGNAL_AT", std::to_string(at)},
                           {"FAULT_CLOSE_AT", "1"},
                           {"FAULT_CLOSE_ERRNO", std::to_string(EIO)}});
    const harness::Result r = harness::run(spawn);
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
    EXPECT_EQ(r.err, write_error("dir/prog", EIO));
    expect_left(tmp.path, file("dir/prog", "old\n", 0755));
    expect_no_temporaries(tmp / "dir");
}

// A second termination signal that comes while the first one's handler
// removes what is pending changes nothing: the run still ends by the
// first, with nothing left. The fault library sends the first right after
// a temporary is made, and the second right after the handler's first
// removal, whichever of the two signals has the lower number.
TEST(InstallerReplacement, ASecondSignalDuringTheFirstsCleanUpChangesNothing) {
    struct Row {
        int first;
        int second;
        bool strip;
        const char *step; // the step after which the first comes
    };
    const std::vector<Row> rows = {
        {SIGHUP, SIGTERM, false, "openat .install-"}, {SIGTERM, SIGHUP, false, "openat .install-"},
        {SIGINT, SIGINT, false, "openat .install-"},  {SIGTERM, SIGINT, true, "renameat prog"},
        {SIGINT, SIGTERM, true, "renameat prog"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " then " << row.second << " after "
                                        << row.step << (row.strip ? ", -s" : ""));
        harness::TempDir tmp;
        harness::Spawn spawn = replacing_prog(tmp, row.strip);
        preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        const size_t at = step_number(steps_of(spawn, tmp / "logs/steps"), row.step);
        ASSERT_NE(at, 0U);
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "logs/signalled", "", 0666);
        preload_faults(spawn, {{"FAULT_STEP_LOG", tmp / "logs/signalled"},
                               {"FAULT_STEP_SIGNAL_AT", std::to_string(at)},
                               {"FAULT_STEP_SIGNAL", std::to_string(row.first)},
                               {"FAULT_STEP_SECOND_AT", std::to_string(at + 1)},
                               {"FAULT_STEP_SECOND", std::to_string(row.second)}});
        const harness::Result r = harness::run(spawn);
        EXPECT_EQ(r.signal, row.first) << "status " << r.status << ", " << r.err;
        // The step the second came after: the handler's removal.
        const std::string log = harness::read_file(tmp / "logs/signalled");
        size_t line = 0;
        for (size_t n = 1; n <= at; ++n) {
            const size_t end = log.find('\n', line);
            ASSERT_NE(end, std::string::npos) << log;
            line = end + 1;
        }
        EXPECT_EQ(log.compare(line, std::strlen("unlinkat "), "unlinkat "), 0) << log;
        expect_left(tmp.path, file("dir/prog", "old\n", 0755));
        expect_no_temporaries(tmp / "dir");
    }

    // While strip runs the handler keeps the first signal for the end and
    // passes each on; this strip sends two and takes no notice of them.
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    harness::write_file(tmp / "dir/prog", "old\n", 0755);
    harness::write_file(tmp / "prog", "new\n");
    harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
    use_strip(tmp, spawn, "#!/bin/sh\ntrap '' HUP TERM\nkill -HUP $PPID\nkill -TERM $PPID\n");
    const harness::Result r = harness::run(spawn);
    EXPECT_EQ(r.signal, SIGHUP) << "status " << r.status << ", " << r.err;
    expect_left(tmp.path, file("dir/prog", "old\n", 0755));
    expect_no_temporaries(tmp / "dir");

    // Once strip has ended the run acts on the signal it kept, with the
    // others held: one that comes meanwhile (here as the kept one is let
    // through) does not change how it ends.
    harness::TempDir again;
    make_dir(again / "dir");
    harness::write_file(again / "dir/prog", "old\n", 0755);
    harness::write_file(again / "prog", "new\n");
    spawn = command(again.path, {"-s", "prog", "dir"});
    use_strip(again, spawn, "#!/bin/sh\ntrap '' HUP\nkill -HUP $PPID\n");
    preload_faults(spawn, {{"FAULT_UNBLOCK_SIGNAL", std::to_string(SIGTERM)}});
    const harness::Result late = harness::run(spawn);
    EXPECT_EQ(late.signal, SIGHUP) << "status " << late.status << ", " << late.err;
    expect_left(again.path, file("dir/prog", "old\n", 0755));
    expect_no_temporaries(again / "dir");
}

// A kill right after the move into place leaves the new file at the name
// and, beside it, at most one hidden entry: the new file's, or the old
// file, but never a set-user-ID or set-group-ID old one, which anyone
// could still run from there. The directory is a sticky one that anybody
// may write, where such a file would be found.
TEST(InstallerReplacement, ASetIdFileLeavesWithTheRenameThatBringsTheNewOne) {
    for (const unsigned old_mode : {04755U, 02755U, 0755U}) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::oct << old_mode << (strip ? ", -s" : ""));
            harness::TempDir tmp;
            make_dir(tmp / "pub", 01777);
            make_dir(tmp / "logs");
            harness::write_file(tmp / "prog", "new\n");
            std::vector<std::string> args = {"-m", "4755", "prog", "pub"};
            if (strip) {
                args.insert(args.begin(), "-s");
            }
            harness::Spawn spawn = command(tmp.path, args);
            use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
            harness::write_file(tmp / "pub/prog", "old\n", old_mode);
            const std::vector<std::string> steps = steps_of(spawn, tmp / "logs/steps");
            // The move onto the name: an exchange, or a plain rename.
            size_t move = step_number(steps, "renameat2 prog");
            if (move == 0) {
                move = step_number(steps, "renameat prog");
            }
            ASSERT_NE(move, 0U);
            harness::write_file(tmp / "pub/prog", "old\n", old_mode);
            const struct stat old = lstat_of(tmp / "pub/prog");
            preload_faults(spawn, {{"FAULT_STEP_SIGNAL_AT", std::to_string(move)},
                                   {"FAULT_STEP_SIGNAL", std::to_string(SIGKILL)}});
            const harness::Result r = harness::run(spawn);
            EXPECT_EQ(r.signal, SIGKILL);
            const KillLeft left = expect_kill_promise(tmp / "pub", "prog",
                                                      {.old = old,
                                                       .old_contents = "old\n",
                                                       .unstripped = "new\n",
                                                       .contents = "new\n",
                                                       .mode = 04755,
                                                       .uid = geteuid(),
                                                       .gid = getegid(),
                                                       .strip = strip});
            EXPECT_TRUE(left.replaced) << "the move onto the name did not happen";
        }
    }
}

// Without unnamed files the new file has a temporary name from the start;
// the outcome is the same. A file system without them says EOPNOTSUPP, a
// kernel that predates them EISDIR.
TEST(InstallerReplacement, WithoutUnnamedFilesTheOutcomeIsTheSame) {
    for (const auto &[strip, refusal] : {std::pair{false, EOPNOTSUPP}, std::pair{true, EOPNOTSUPP},
                                         std::pair{false, EISDIR}, std::pair{true, EISDIR}}) {
        SCOPED_TRACE(std::string(strip ? "-s, " : "") + error_text(refusal));
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/a", "old\n", 0644);
        harness::write_file(tmp / "a", "new a\n");
        harness::write_file(tmp / "b", "new b\n");
        harness::Spawn spawn =
            command(tmp.path, strip ? std::vector<std::string>{"-s", "-m", "640", "a", "b", "dir"}
                                    : std::vector<std::string>{"-m", "640", "a", "b", "dir"});
        use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(refusal)}});
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dir/a", "new a\n", 0640));
        expect_left(tmp.path, file("dir/b", "new b\n", 0640));
        expect_no_temporaries(tmp / "dir");
    }
}

// An unnamed file that cannot be named at all (no /proc, and no right to
// link by descriptor, or a file system that makes no such links) is copied
// into a named temporary, which is then moved into place; later files of
// the run are named from the start. The write log shows the second copy:
// a's contents are written twice. Refused once, the super-user's link by
// descriptor gives way to the one through /proc, and nothing is copied
// twice; anyone else's link is the one through /proc, so its refusal
// leaves the copy.
TEST(InstallerReplacement, AnUnnamedFileThatCannotBeNamedIsCopiedToANamedOne) {
    struct Row {
        int err;
        const char *times; // refused this many times, "0" for always
        bool strip;
        size_t root_writes, other_writes;
    };
    const std::vector<Row> rows = {
        {ENOENT, "0", false, 3, 3}, {ENOENT, "0", true, 3, 3},  {EPERM, "0", false, 3, 3},
        {EPERM, "0", true, 3, 3},   {ENOENT, "1", false, 2, 3}, {EPERM, "1", false, 2, 3},
        {EPERM, "1", true, 2, 3},
    };
    for (const bool unprivileged : users()) {
        for (const Row &row : rows) {
            const bool strip = row.strip;
            SCOPED_TRACE(std::string(unprivileged ? "unprivileged, " : "") + (strip ? "-s, " : "") +
                         error_text(row.err) + " times " + row.times);
            const bool by_root = harness::is_root() && !unprivileged;
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            make_dir(tmp / "logs");
            harness::write_file(tmp / "dir/a", "old\n", 0644);
            harness::write_file(tmp / "a", "new a\n");
            harness::write_file(tmp / "b", "new b\n");
            give_away(tmp / "dir");
            give_away(tmp / "dir/a");
            give_away(tmp / "logs");
            std::vector<std::string> args = {"-m", "640", "a", "b", "dir"};
            if (strip) {
                args.insert(args.begin(), "-s");
            }
            harness::Spawn spawn = command(tmp.path, args);
            spawn.unprivileged = unprivileged;
            use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
            preload_faults(spawn, {{"FAULT_LINK_ERRNO", std::to_string(row.err)},
                                   {"FAULT_LINK_TIMES", row.times},
                                   {"FAULT_WRITE_LOG", tmp / "logs/writes"}});
            expect_run(spawn, 0, "", "");
            EXPECT_EQ(read_write_log(tmp / "logs/writes").size(),
                      by_root ? row.root_writes : row.other_writes);
            expect_left(tmp.path, file("dir/a", "new a\n", 0640));
            expect_left(tmp.path, file("dir/b", "new b\n", 0640));
            expect_no_temporaries(tmp / "dir");
        }
    }
}

// Naming the new file fails: for good (the second copy runs out of room,
// or the link fails for a reason of the file system's), or by meeting an
// existing entry, which a fresh temporary name gets past up to a bound.
// A failed file keeps the old one, leaves no temporary, and names the
// source; the next file of the run is still installed.
TEST(InstallerReplacement, ANewFileThatCannotBeNamedKeepsTheOldOne) {
    struct Row {
        const char *label;
        std::vector<std::pair<std::string, std::string>> faults;
        bool strip;
        std::string err; // a's line; none when a is installed
    };
    const std::string no_room = std::to_string(ENOSPC);
    const std::string exists = std::to_string(EEXIST);
    const std::vector<Row> rows = {
        {"second copy fails",
         {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)}, {"FAULT_WRITE_ZERO_AT", "2"}},
         false,
         write_error("dir/a", ENOSPC)},
        {"second copy fails, -s",
         {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)}, {"FAULT_WRITE_ZERO_AT", "2"}},
         true,
         write_error("dir/a", ENOSPC)},
        {"no room for the link",
         {{"FAULT_LINK_ERRNO", no_room}, {"FAULT_LINK_TIMES", "1"}},
         false,
         path_error("dir/a", ENOSPC)},
        {"no room for the link, -s",
         {{"FAULT_LINK_ERRNO", no_room}, {"FAULT_LINK_TIMES", "1"}},
         true,
         path_error("dir/a", ENOSPC)},
        {"temporary names taken, then free",
         {{"FAULT_LINK_ERRNO", exists}, {"FAULT_LINK_TIMES", "15"}},
         false,
         ""},
        {"temporary names taken every time",
         {{"FAULT_LINK_ERRNO", exists}, {"FAULT_LINK_TIMES", "16"}},
         false,
         path_error("dir/a", EEXIST)},
        // Each temporary name is drawn on its own: when one cannot be
        // drawn (by the call, nor through the device), that file fails
        // with the call's word, and the next draws its own.
        {"no random name",
         {{"FAULT_GETRANDOM_AT", "1"}, {"FAULT_OPEN_PATH", "/dev/urandom"}},
         false,
         path_error("dir/a", ENOSYS)},
        {"no random name, -s",
         {{"FAULT_GETRANDOM_AT", "1"},
          {"FAULT_GETRANDOM_ERRNO", std::to_string(EPERM)},
          {"FAULT_OPEN_PATH", "/dev/urandom"}},
         true,
         path_error("dir/a", EPERM)},
        {"a random draw that comes back short",
         {{"FAULT_GETRANDOM_SHORT_AT", "1"}},
         false,
         path_error("dir/a", EIO)},
        {"no random name for a temporary named from the start",
         {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)},
          {"FAULT_GETRANDOM_AT", "1"},
          {"FAULT_OPEN_PATH", "/dev/urandom"}},
         false,
         path_error("dir/a", ENOSYS)},
        // The name in the private directory is fixed: nothing to retry.
        {"name taken in the private directory",
         {{"FAULT_LINK_ERRNO", exists}, {"FAULT_LINK_TIMES", "1"}},
         true,
         path_error("dir/a", EEXIST)},
    };
    for (const bool unprivileged : users()) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.label) + (unprivileged ? ", unprivileged" : ""));
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/a", "old\n", 0644);
            harness::write_file(tmp / "a", "new a\n");
            harness::write_file(tmp / "b", "new b\n");
            give_away(tmp / "dir");
            give_away(tmp / "dir/a");
            std::vector<std::string> args = {"-m", "640", "a", "b", "dir"};
            if (row.strip) {
                args.insert(args.begin(), "-s");
            }
            harness::Spawn spawn = command(tmp.path, args);
            spawn.unprivileged = unprivileged;
            use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
            preload_faults(spawn, row.faults);
            expect_run(spawn, row.err.empty() ? 0 : 1, "", row.err);
            expect_left(tmp.path, row.err.empty() ? file("dir/a", "new a\n", 0640)
                                                  : file("dir/a", "old\n", 0644));
            expect_left(tmp.path, file("dir/b", "new b\n", 0640));
            expect_no_temporaries(tmp / "dir");
        }
    }
}

// A file system that cannot exchange two names (EINVAL) gets a plain
// rename over the old file; any other refusal of the exchange is the
// file's failure, which keeps the old file and leaves no temporary.
TEST(InstallerReplacement, WithoutTheExchangeTheNewFileIsRenamedOverTheOld) {
    struct Row {
        std::vector<std::string> args;
        int err;
        std::string line; // none when dir/a is installed
    };
    const std::vector<Row> rows = {
        {{"-m", "640", "a", "dir/a"}, EINVAL, ""},
        {{"-m", "640", "a", "dir"}, EINVAL, ""},
        {{"-s", "-m", "640", "a", "dir"}, EINVAL, ""},
        {{"-m", "640", "a", "dir/a"}, EIO, path_error("dir/a", EIO)},
        {{"-s", "-m", "640", "a", "dir"}, EIO, path_error("dir/a", EIO)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(harness::describe(error_text(row.err), row.args));
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/a", "old\n", 0644);
        harness::write_file(tmp / "a", "new a\n");
        harness::Spawn spawn = command(tmp.path, row.args);
        use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(row.err)}});
        expect_run(spawn, row.line.empty() ? 0 : 1, "", row.line);
        expect_left(tmp.path, row.line.empty() ? file("dir/a", "new a\n", 0640)
                                               : file("dir/a", "old\n", 0644));
        expect_no_temporaries(tmp / "dir");
    }
}

// What a reader polling the name sees while a set-user-ID program is
// replaced again and again: always a complete file with the final mode.
TEST(InstallerReplacementSlow, AReaderNeverSeesAMissingPartialOrPrivateFile) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    const size_t size = 1024 * 1024;
    harness::write_file(tmp / "one", pattern(size, 1));
    harness::write_file(tmp / "two", pattern(size, 2));
    harness::write_file(tmp / "dir/prog", pattern(size, 1), 04755);
    const std::string path = tmp / "dir/prog";
    std::atomic<bool> done{false};
    std::atomic<long> looks{0};
    std::atomic<long> missing{0};
    std::atomic<long> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++missing;
                continue;
            }
            struct stat st {};
            unsigned char last = 0;
            if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != 04755 ||
                static_cast<size_t>(st.st_size) != size || pread(fd, &last, 1, size - 1) != 1) {
                ++wrong;
            }
            close(fd);
            ++looks;
        }
    });
    for (int i = 0; i < 100; ++i) {
        const harness::Result r =
            harness::run(command(tmp.path, {"-m", "4755", i % 2 == 0 ? "two" : "one", "dir/prog"}));
        EXPECT_TRUE(r.exited(0)) << "run " << i << ": " << r.err;
    }
    done = true;
    reader.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    expect_no_temporaries(tmp / "dir");
}

// Another user floods the name, re-creating it as a file or as a link to
// a victim as fast as they can, while the super-user installs there again
// and again: every run succeeds, nothing is followed, and a non-empty file
// left when the flood stops is a complete one of the run's.
TEST(InstallerReplacementSlow, AFloodingOtherUserNeverMakesARunFail) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "pub", 0777);
    harness::write_file(tmp / "victim", "victim\n", 0644);
    const auto victim_before = snapshot(tmp / "victim");
    harness::write_file(tmp / "src", pattern(64 * 1024));
    const std::string name = tmp / "pub/prog";
    const std::string victim = tmp / "victim";
    const pid_t flooder = fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        if (setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0) {
            _exit(1);
        }
        for (unsigned long i = 0;; ++i) {
            unlink(name.c_str());
            if (i % 2 == 0) {
                if (symlink(victim.c_str(), name.c_str()) != 0) {
                    continue;
                }
            } else {
                const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }
    int failures = 0;
    for (int i = 0; i < 150 && failures < 3; ++i) {
        const harness::Result r = harness::run(command(tmp.path, {"-m", "4755", "src", "pub"}));
        if (!r.exited(0)) {
            ADD_FAILURE() << "run " << i << ": status " << r.status << ", " << r.err;
            ++failures;
        }
    }
    kill(flooder, SIGKILL);
    int status = 0;
    waitpid(flooder, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the flood did not run";
    EXPECT_EQ(snapshot(tmp / "victim"), victim_before);
    struct stat left {};
    if (lstat(name.c_str(), &left) == 0 && S_ISREG(left.st_mode) && left.st_size != 0) {
        expect_left(tmp.path, file("pub/prog", pattern(64 * 1024), 04755).owned(0, 0));
    }
    expect_no_temporaries(tmp / "pub");
}

} // namespace
