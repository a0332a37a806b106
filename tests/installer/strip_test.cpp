// SPDX-License-Identifier: MIT
// -s: a recording stand-in for strip first on PATH shows how and when it
// is run; one case runs the platform's real strip on a real program.
#include "support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <unistd.h>

using namespace install_test;

namespace {

struct StripCall {
    std::vector<std::string> args;
    std::string seen; // "mode uid size" of the file at that moment, or "missing"
};

// Puts the recording strip into tmp/bin and points the spawn at it.
void use_fake_strip(const harness::TempDir &tmp, harness::Spawn &spawn) {
    if (!harness::exists(tmp / "strip.log")) {
        // Made here so that any creation mask or user may append to it.
        harness::write_file(tmp / "strip.log", "", 0666);
    }
    use_strip(tmp, spawn, harness::read_file(FAKE_STRIP));
    set_env(spawn, "STRIP_LOG", tmp / "strip.log");
}

std::vector<StripCall> strip_calls(const harness::TempDir &tmp) {
    std::vector<std::string> fields;
    const std::string log = harness::read_file(tmp / "strip.log");
    size_t start = 0;
    for (size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(log.substr(start, end - start));
    }
    EXPECT_EQ(start, log.size()) << "log ends in the middle of a field";
    std::vector<StripCall> calls;
    for (size_t i = 0; i < fields.size();) {
        const size_t argc = std::stoul(fields[i++]);
        if (i + argc + 1 > fields.size()) {
            ADD_FAILURE() << "truncated strip log";
            break;
        }
        StripCall call;
        call.args.assign(fields.begin() + static_cast<long>(i),
                         fields.begin() + static_cast<long>(i + argc));
        i += argc;
        call.seen = fields[i++];
        calls.push_back(call);
    }
    return calls;
}

std::string seen(unsigned mode, uid_t uid, size_t size) {
    char text[64];
    snprintf(text, sizeof text, "%o %u %zu", mode, static_cast<unsigned>(uid), size);
    return text;
}

TEST(InstallerStrip, EachDestinationReachesStripAsExactlyOneArgument) {
    harness::TempDir tmp;
    const std::vector<std::string> names = {
        "plain",
        "two  blanks and\ttab",
        "it's \"quoted\"",
        "$HOME;$(touch made-by-a-shell);`touch made-by-a-shell`|&*?[a]<>",
        "\\back\\slash\nnewline",
    };
    make_dir(tmp / "out dir");
    std::vector<std::string> args = {"-s"};
    for (size_t i = 0; i < names.size(); ++i) {
        harness::write_file(tmp / names[i], std::string(i + 1, 'x'));
        args.push_back(names[i]);
    }
    args.push_back("out dir");
    harness::Spawn spawn = command(tmp.path, args);
    use_fake_strip(tmp, spawn);
    // strip shares the installer's standard output.
    std::string outputs;
    for (size_t i = 0; i < names.size(); ++i) {
        outputs += "fake strip ran\n";
    }
    expect_run(spawn, 0, outputs, "");
    const std::vector<StripCall> calls = strip_calls(tmp);
    ASSERT_EQ(calls.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // In a private directory of its own, under the destination's name.
        EXPECT_EQ(calls[i].args, std::vector<std::string>{names[i]});
        EXPECT_EQ(calls[i].seen, seen(0700, geteuid(), i + 1));
        EXPECT_EQ(mode_bits(tmp / ("out dir/" + names[i])), 0755U);
    }
    EXPECT_FALSE(harness::exists(tmp / "made-by-a-shell"));
    EXPECT_FALSE(harness::exists(tmp / "out dir/made-by-a-shell"));

    // File to file, with a destination that looks like an option, after
    // the "--" that makes it an operand.
    spawn = command(tmp.path, {"-s", "--", "plain", "-n; rm -f plain"});
    use_fake_strip(tmp, spawn);
    expect_run(spawn, 0, "fake strip ran\n", "");
    const std::vector<StripCall> all = strip_calls(tmp);
    ASSERT_EQ(all.size(), names.size() + 1);
    EXPECT_EQ(all.back().args, std::vector<std::string>{"./-n; rm -f plain"});
    EXPECT_EQ(all.back().seen, seen(0700, geteuid(), 1));
    EXPECT_TRUE(harness::exists(tmp / "plain"));
}

// strip sees the copied file with its creation mode and owner, and the
// installer waits for it before giving the file its owner and mode.
TEST(InstallerStrip, StripRunsAfterTheCopyAndBeforeTheOwnerAndTheMode) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    const std::string data = pattern(3 * block_size(tmp.path) + 7);
    harness::write_file(tmp / "prog", data);
    harness::Spawn spawn = command(tmp.path, {"-s", "-o", "65534", "-m", "4751", "prog", "dest"});
    spawn.umask = 0777;
    use_fake_strip(tmp, spawn);
    set_env(spawn, "STRIP_DELAY", "0.3");
    expect_run(spawn, 0, "fake strip ran\n", "");
    const std::vector<StripCall> calls = strip_calls(tmp);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"dest"});
    EXPECT_EQ(calls[0].seen, seen(0700, 0, data.size()));
    expect_left(tmp.path, file("dest", data, 04751));
    EXPECT_EQ(lstat_of(tmp / "dest").st_uid, 65534U);
}

TEST(InstallerStrip, StripsOwnFailureIsIgnored) {
    for (const char *status : {"1", "125"}) {
        SCOPED_TRACE(status);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "payload");
        harness::Spawn spawn = command(tmp.path, {"-s", "-m", "700", "src", "dest"});
        use_fake_strip(tmp, spawn);
        set_env(spawn, "STRIP_EXIT", status);
        expect_run(spawn, 0, "fake strip ran\n", "");
        expect_left(tmp.path, file("dest", "payload", 0700));
    }
}

// Where strip cannot be started at all, the run says so and fails, and
// the file still goes in, unstripped. An entry of PATH where it cannot be
// executed is passed over for a later one, as a shell would.
TEST(InstallerStrip, AStripThatCannotBeStartedIsReportedAndTheFileStillGoesIn) {
    struct Row {
        const char *label;
        const char *first; // what tmp/bin/strip is: "none", "file", "dir" or "loop"
        bool second;       // a working strip in tmp/later, after tmp/bin on PATH
        int err;           // 0: strip runs
    };
    const std::vector<Row> rows = {
        {"no strip on PATH", "none", false, ENOENT},
        {"strip cannot be executed", "file", false, EACCES},
        {"strip is a directory", "dir", false, EACCES},
        {"a later strip that can", "file", true, 0},
        // Any other failure ends the search there, as a shell's does.
        {"strip is a loop of links", "loop", true, ELOOP},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "payload");
        make_dir(tmp / "bin");
        make_dir(tmp / "later");
        if (std::string(c.first) == "file") {
            harness::write_file(tmp / "bin/strip", "#!/bin/sh\necho ran\n", 0644);
        } else if (std::string(c.first) == "dir") {
            make_dir(tmp / "bin/strip");
        } else if (std::string(c.first) == "loop") {
            make_symlink("strip", tmp / "bin/strip");
        }
        if (c.second) {
            harness::write_file(tmp / "later/strip", "#!/bin/sh\necho later ran\n", 0755);
        }
        harness::Spawn spawn = command(tmp.path, {"-s", "-m", "700", "src", "dest"});
        set_env(spawn, "PATH", tmp / "bin:" + tmp / "later");
        expect_run(spawn, c.err == 0 ? 0 : 1, c.err == 0 ? "later ran\n" : "",
                   c.err == 0 ? "" : strip_error(c.err));
        expect_left(tmp.path, file("dest", "payload", 0700));
        expect_no_temporaries(tmp.path);
    }
}

// An entry of PATH that is empty or relative names a directory relative
// to where the run was started, not to the private directory strip works
// in: there it would find the very file being installed, and run it.
TEST(InstallerStrip, RelativeEntriesOfPathAreTakenFromWhereTheRunStarted) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {".", "here"},
        {"", "here"},
        {":/nonexistent", "here"},
        {"/nonexistent::", "here"},
        {"tools", "tools"},
        {"./tools:.", "tools"},
        {"missing:tools", "tools"},
        // A regular file, not a directory: the search goes on.
        {"newstrip:tools", "tools"},
    };
    for (const auto &[path, found] : rows) {
        SCOPED_TRACE("PATH=" + path);
        harness::TempDir tmp;
        make_dir(tmp / "tools");
        make_dir(tmp / "bin");
        // The file installed is a program named strip too.
        harness::write_file(tmp / "newstrip", "#!/bin/sh\necho ran >>\"$LOGS/new.log\"\n", 0755);
        harness::Spawn spawn = command(tmp.path, {"-s", "newstrip", "bin/strip"});
        set_env(spawn, "PATH", path);
        set_env(spawn, "LOGS", tmp.path);
        harness::write_file(tmp / "strip", "#!/bin/sh\necho \"here $1\" >>\"$LOGS/strip.log\"\n",
                            0755);
        harness::write_file(tmp / "tools/strip",
                            "#!/bin/sh\necho \"tools $1\" >>\"$LOGS/strip.log\"\n", 0755);
        expect_run(spawn, 0, "", "");
        EXPECT_FALSE(harness::exists(tmp / "new.log")) << "the file being installed was run";
        ASSERT_TRUE(harness::exists(tmp / "strip.log"));
        EXPECT_EQ(harness::read_file(tmp / "strip.log"), found + " strip\n");
        expect_left(tmp.path, file("bin/strip", harness::read_file(tmp / "newstrip")));
        expect_no_temporaries(tmp / "bin");
    }
}

// --strip-program names what -s runs: a name is looked for as strip is,
// through PATH from where the run started; a name with a '/' is taken as
// it is, from there. Without -s nothing runs.
TEST(InstallerStrip, TheStripProgramOptionNamesWhatRuns) {
    struct Row {
        std::vector<std::string> options;
        std::string path;
        int status;
        std::string err;
        std::string log; // what ran, with its one argument, or nothing
    };
    const std::vector<Row> rows = {
        {{"-s", "--strip-program=shrink"}, "tools", 0, "", "tools shrink prog\n"},
        {{"-s", "--strip-program", "shrink"}, "/nonexistent:.", 0, "", "here shrink prog\n"},
        {{"--strip-program=tools/shrink", "-s"}, "/nonexistent", 0, "", "tools shrink prog\n"},
        {{"-s", "--strip-prog=./shrink"}, "tools", 0, "", "here shrink prog\n"},
        {{"-s", "--strip-program=strip"}, "tools", 0, "", "tools strip prog\n"},
        {{"--strip-program=shrink"}, "tools", 0, "", ""},
        {{"-s", "--strip-program=missing"}, "tools:.", 1, strip_error("missing", ENOENT), ""},
        {{"-s", "--strip-program=tools/missing"},
         "tools",
         1,
         strip_error("tools/missing", ENOENT),
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(harness::describe(row.options));
        harness::TempDir tmp;
        make_dir(tmp / "tools");
        make_dir(tmp / "bin");
        harness::write_file(tmp / "prog", "program\n", 0755);
        for (const char *place : {"here", "tools"}) {
            const std::string dir = std::string(place) == "here" ? tmp.path : tmp / "tools";
            for (const char *name : {"shrink", "strip"}) {
                harness::write_file(dir + "/" + name,
                                    std::string("#!/bin/sh\necho \"") + place + " " + name +
                                        " $1\" >>\"$LOGS/strip.log\"\n",
                                    0755);
            }
        }
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"prog", "bin/prog"});
        harness::Spawn spawn = command(tmp.path, args);
        set_env(spawn, "PATH", row.path);
        set_env(spawn, "LOGS", tmp.path);
        expect_run(spawn, row.status, "", row.err);
        EXPECT_EQ(harness::exists(tmp / "strip.log") ? harness::read_file(tmp / "strip.log") : "",
                  row.log);
        expect_left(tmp.path, file("bin/prog", "program\n"));
        expect_no_temporaries(tmp / "bin");
    }
}

// strip works in a private directory beside the destination, and what it
// leaves there of its own (a temporary, a hidden file, a tree 300 levels
// deep) goes with that directory, whether or not the stripped file is
// taken.
TEST(InstallerStrip, FilesThatStripLeavesBesideTheFileAreRemoved) {
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "file taken" : "file refused");
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        make_dir(tmp / "outside");
        harness::write_file(tmp / "outside/kept", "kept\n");
        harness::write_file(tmp / "prog", "program\n");
        harness::Spawn spawn = command(tmp.path, {"-m", "750", "-s", "prog", "dir"});
        // Files, a tree of directories, and a link out of the private
        // directory, which is removed and never followed.
        use_strip(
            tmp, spawn,
            std::string("#!/bin/sh\necho left >\"$1.tmp\"\necho left >.hidden\n"
                        "mkdir -p sub/deeper && echo left >sub/deeper/f\n"
                        "ln -s \"$OUTSIDE\" sub/out\n"
                        "deep=d; i=0; while [ $i -lt 300 ]; do deep=$deep/d; i=$((i+1)); done\n"
                        "mkdir -p \"$deep\" && echo left >\"$deep/f\"\n") +
                (taken ? "" : "rm -f \"$1\"\nmkfifo \"$1\"\n"));
        set_env(spawn, "OUTSIDE", tmp / "outside");
        expect_run(spawn, taken ? 0 : 1, "", taken ? "" : not_regular("dir/prog"));
        expect_left(tmp.path, taken ? file("dir/prog", "program\n", 0750) : absent("dir/prog"));
        expect_left(tmp.path, absent("dir/prog.tmp"));
        expect_left(tmp.path, file("outside/kept", "kept\n", 0644));
        expect_no_temporaries(tmp / "dir");
    }
}

// strip works in a directory beside the destination that only the run's
// user may enter, mode 0700 whatever the creation mask, and of that user's
// own. The strip here reports its working directory: mode and owner, and
// the inode of the directory above it.
TEST(InstallerStrip, StripWorksInADirectoryOfTheRunsOwnWithMode0700) {
    for (const bool unprivileged : users()) {
        for (const int mask : {0, 077}) {
            SCOPED_TRACE(testing::Message()
                         << "umask " << std::oct << mask << (unprivileged ? ", unprivileged" : ""));
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            give_away(tmp / "dir");
            harness::write_file(tmp / "prog", "program\n");
            harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
            spawn.unprivileged = unprivileged;
            spawn.umask = mask;
            use_strip(tmp, spawn, "#!/bin/sh\nstat -c '%a %u' . && stat -c %i ..\n");
            const uid_t user = unprivileged ? harness::unprivileged_uid() : geteuid();
            expect_run(spawn, 0,
                       "700 " + std::to_string(user) + "\n" +
                           std::to_string(lstat_of(tmp / "dir").st_ino) + "\n",
                       "");
            expect_left(tmp.path, file("dir/prog", "program\n"));
            expect_no_temporaries(tmp / "dir");
        }
    }
}

// strip runs as the run's user, and what it leaves closed to that user
// (a directory it cannot write, search or read) is opened up and removed
// with the rest: the file is installed and nothing is left. A strip that
// closes the private directory itself keeps the file from being taken,
// as the ordinary user it runs as, and the directory goes all the same.
TEST(InstallerStrip, WhatStripLeavesClosedIsRemovedAllTheSame) {
    struct Row {
        std::string name;
        std::string script;
        bool closes_private;
    };
    const std::vector<Row> rows = {
        {"unwritable", "mkdir -p sub/locked && echo x >sub/locked/f && chmod 555 sub/locked\n",
         false},
        {"unsearchable", "mkdir -p sub/shut && echo x >sub/shut/f && chmod 600 sub/shut\n", false},
        {"unreadable", "mkdir -p sub/blind/d && echo x >sub/blind/f && chmod 0 sub/blind\n", false},
        {"nested", "mkdir -p a/b/c && echo x >a/b/c/f && chmod 0 a/b/c && chmod 500 a/b\n", false},
        {"the private directory", "echo x >left && mkdir d && chmod 0 d .\n", true},
    };
    for (const bool unprivileged : users()) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name + (unprivileged ? ", unprivileged" : ""));
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            give_away(tmp / "dir");
            harness::write_file(tmp / "prog", "program\n");
            harness::Spawn spawn = command(tmp.path, {"-m", "750", "-s", "prog", "dir"});
            spawn.unprivileged = unprivileged;
            use_strip(tmp, spawn, "#!/bin/sh\n" + row.script);
            // Only root gets through a private directory closed to all.
            const bool refused = row.closes_private && (unprivileged || !harness::is_root());
            expect_run(spawn, refused ? 1 : 0, "", refused ? path_error("dir/prog", EACCES) : "");
            expect_left(tmp.path,
                        refused ? absent("dir/prog") : file("dir/prog", "program\n", 0750));
            expect_no_temporaries(tmp / "dir");
        }
    }
}

// The private directory is the run's own when its owner is the one the
// new file got. A tool that answers another effective user than the one
// the file system records (as one standing in for root may) then neither
// makes the run refuse its own directory nor leaves that behind, and
// what strip leaves is taken by the same rule.
TEST(InstallerStrip, AnEffectiveUserThatTheOwnersBelieNeitherFailsNorLeavesAnything) {
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as invoked");
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        give_away(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "prog", "program\n");
        harness::Spawn spawn = command(tmp.path, {"-m", "750", "-s", "prog", "dir"});
        spawn.unprivileged = unprivileged;
        use_strip(tmp, spawn, "#!/bin/sh\necho stripped >>\"$1\"\n");
        preload_faults(spawn, {{"FAULT_EUID", "4242"}});
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dir/prog", "program\nstripped\n", 0750));
        expect_no_temporaries(tmp / "dir");
    }
}

// What the clean-up still cannot remove is reported with its reason, and
// the run fails; the file is installed all the same. Here the change of
// mode that would open up a directory strip made read-only fails (the
// third fchmod: the new file's first mode, its final one, then this).
TEST(InstallerStrip, WhatTheCleanUpCannotRemoveIsReported) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    give_away(tmp / "dir");
    harness::write_file(tmp / "prog", "program\n");
    harness::Spawn spawn = command(tmp.path, {"-m", "750", "-s", "prog", "dir"});
    spawn.unprivileged = true;
    use_strip(tmp, spawn,
              "#!/bin/sh\nmkdir -p sub/locked && echo x >sub/locked/f\n"
              "chmod 555 sub/locked\n");
    preload_faults(spawn, {{"FAULT_CALL", "fchmod"},
                           {"FAULT_CALL_AT", "3"},
                           {"FAULT_CALL_ERRNO", std::to_string(EPERM)}});
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("install: dir/\\.install-[-_A-Za-z0-9]{10}"
                                                   "/sub/locked/f: " +
                                                   error_text(EACCES) + "\n")))
        << r.err;
    expect_left(tmp.path, file("dir/prog", "program\n", 0750));
}

// The private directory is made, and then cannot be opened or examined:
// that file fails with the reason, the directory goes, and the old file
// stays.
TEST(InstallerStrip, APrivateDirectoryThatCannotBeUsedIsRemoved) {
    const std::vector<std::pair<std::string, int>> rows = {
        {"FAULT_OPEN_PATH", EMFILE},
        {"FAULT_FSTAT_OPENED", EIO},
    };
    for (const auto &[fault, err] : rows) {
        SCOPED_TRACE(fault);
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n", 0755);
        harness::write_file(tmp / "prog", "program\n");
        harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
        use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        preload_faults(spawn, {{fault, ".install-*"},
                               {"FAULT_OPEN_ERRNO", std::to_string(err)},
                               {"FAULT_FSTAT_ERRNO", std::to_string(err)}});
        expect_run(spawn, 1, "", path_error("dir/prog", err));
        expect_left(tmp.path, file("dir/prog", "old\n", 0755));
        expect_no_temporaries(tmp / "dir");
    }
}

// With -s the run needs one more entry than the file: its private
// directory. A file system out of inodes for it fails that file alone,
// with the destination named and nothing left; the same file without -s fits.
TEST(InstallerStrip, NoRoomForThePrivateDirectoryFailsOnlyThatFile) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "small");
    PrivateMounts mounts;
    // The root directory and the new file.
    mounts.tmpfs(tmp / "small", "nr_inodes=2");
    harness::write_file(tmp / "prog", "program\n");
    harness::Spawn spawn = command(tmp.path, {"-s", "prog", "small"});
    use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
    expect_run(spawn, 1, "", path_error("small/prog", ENOSPC));
    expect_left(tmp.path, absent("small/prog"));
    expect_no_temporaries(tmp / "small");
    expect_run(command(tmp.path, {"prog", "small"}), 0, "", "");
    expect_left(tmp.path, file("small/prog", "program\n"));
}

// After a failed copy the path is gone and may hold anything by now, so
// strip is not run on it.
TEST(InstallerStrip, NoStripAfterAFailedCopy) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    harness::write_file(tmp / "src", pattern(3 * block));
    harness::write_file(tmp / "next", "next");
    make_dir(tmp / "dir");
    harness::Spawn spawn = command(tmp.path, {"-s", "src", "next", "dir"});
    use_fake_strip(tmp, spawn);
    spawn.limits.push_back({RLIMIT_FSIZE, 2 * block + 100});
    {
        const harness::IgnoreFileSizeSignal ignore;
        // Only the next operand, which was copied, is stripped.
        expect_run(spawn, 1, "fake strip ran\n", write_error("dir/src", EFBIG));
    }
    const std::vector<StripCall> calls = strip_calls(tmp);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"next"});
    expect_left(tmp.path, absent("dir/src"));
    expect_left(tmp.path, file("dir/next", "next"));
}

// The installer ignores SIGXFSZ and SIGPIPE for itself only: strip starts
// with the dispositions the installer was started with.
TEST(InstallerStrip, StripGetsTheFileSizeAndPipeSignalsAsTheInstallerFoundThem) {
    constexpr unsigned long long xfsz_bit = 1ULL << (SIGXFSZ - 1);
    constexpr unsigned long long pipe_bit = 1ULL << (SIGPIPE - 1);
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored" : "default");
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "x");
        harness::Spawn spawn = command(tmp.path, {"-s", "src", "dest"});
        use_fake_strip(tmp, spawn);
        set_env(spawn, "STRIP_SIGIGN_LOG", tmp / "sigign.log");
        std::optional<harness::IgnoreFileSizeSignal> ignore;
        if (ignored) {
            ignore.emplace();
            spawn.ignored_signals.push_back(SIGPIPE);
        }
        expect_run(spawn, 0, "fake strip ran\n", "");
        const std::string mask = harness::read_file(tmp / "sigign.log");
        ASSERT_FALSE(mask.empty());
        const unsigned long long bits = std::stoull(mask, nullptr, 16);
        EXPECT_EQ((bits & xfsz_bit) != 0, ignored) << mask;
        EXPECT_EQ((bits & pipe_bit) != 0, ignored) << mask;
    }
}

// A termination signal that the run was started with ignored stays
// ignored: sent in the middle of the copy it changes nothing, the file is
// installed, and strip starts with it ignored too.
TEST(InstallerStrip, ATerminationSignalIgnoredAtStartStaysIgnored) {
    harness::TempDir probe;
    const std::string data = pattern(4 * block_size(probe.path));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "signal " << signal_number << (strip ? ", -s" : ""));
            harness::TempDir tmp;
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/prog", "old\n", 0755);
            harness::write_file(tmp / "prog", data);
            harness::Spawn spawn =
                command(tmp.path, strip ? std::vector<std::string>{"-s", "prog", "dir"}
                                        : std::vector<std::string>{"prog", "dir"});
            use_fake_strip(tmp, spawn);
            set_env(spawn, "STRIP_SIGIGN_LOG", tmp / "sigign.log");
            spawn.ignored_signals.push_back(signal_number);
            preload_faults(spawn, {{"FAULT_COPY_ERRNO", std::to_string(EXDEV)},
                                   {"FAULT_RAISE_AT", "2"},
                                   {"FAULT_RAISE_SIGNAL", std::to_string(signal_number)}});
            expect_run(spawn, 0, strip ? "fake strip ran\n" : "", "");
            expect_left(tmp.path, file("dir/prog", data));
            expect_no_temporaries(tmp / "dir");
            if (strip) {
                const unsigned long long bits =
                    std::stoull(harness::read_file(tmp / "sigign.log"), nullptr, 16);
                EXPECT_NE(bits & (1ULL << (signal_number - 1)), 0U) << "strip catches it";
            }
        }
    }
}

// -c is accepted and ignored beside -s, in any order or group.
TEST(InstallerStrip, TheCopyOptionLeavesStripOn) {
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-s", "-c"}, {"-c", "-s"}, {"-sc"}, {"-cs"}}) {
        SCOPED_TRACE(harness::describe(options));
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "x");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"src", "dest"});
        harness::Spawn spawn = command(tmp.path, args);
        use_fake_strip(tmp, spawn);
        expect_run(spawn, 0, "fake strip ran\n", "");
        EXPECT_EQ(strip_calls(tmp).size(), 1U);
        expect_left(tmp.path, file("dest", "x"));
    }
}

TEST(InstallerStrip, NoStripWithoutTheOption) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "x");
    harness::Spawn spawn = command(tmp.path, {"-c", "src", "dest"});
    use_fake_strip(tmp, spawn);
    expect_run(spawn, 0, "", "");
    EXPECT_TRUE(strip_calls(tmp).empty());
}

std::string section_headers(const std::string &path) {
    harness::Spawn spawn;
    spawn.program = "/usr/bin/readelf";
    spawn.argv = {"readelf", "-S", "-W", path};
    spawn.env = harness::base_env();
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(harness::exited_with_one_of(r, {0}));
    return r.out;
}

TEST(InstallerStrip, TheRealStripShrinksAProgramThatStillRuns) {
    if (access("/usr/bin/strip", X_OK) != 0 || access("/usr/bin/readelf", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/strip or /usr/bin/readelf";
    }
    harness::TempDir tmp;
    const std::string original = harness::read_file(STRIP_FIXTURE);
    harness::write_file(tmp / "fixture", original, 0755);
    ASSERT_NE(section_headers(tmp / "fixture").find(" .symtab "), std::string::npos)
        << "the fixture was built without symbols";
    harness::Spawn spawn = command(tmp.path, {"-s", "fixture", "installed"});
    set_env(spawn, "PATH", "/usr/bin:/bin");
    expect_run(spawn, 0, "", "");
    EXPECT_LT(harness::read_file(tmp / "installed").size(), original.size());
    const std::string headers = section_headers(tmp / "installed");
    EXPECT_EQ(headers.find(" .symtab "), std::string::npos) << headers;
    EXPECT_EQ(headers.find(" .debug_info "), std::string::npos) << headers;
    EXPECT_EQ(mode_bits(tmp / "installed"), 0755U);
    expect_left(tmp.path, file("fixture", original));

    harness::Spawn again;
    again.program = tmp / "installed";
    again.argv = {"installed"};
    again.env = harness::base_env();
    expect_run(again, 0, "fixture says 49\n", "");
}

} // namespace

namespace {

// Started with SIGCHLD ignored, the installer cannot collect strip's
// status (the kernel reaps the child itself), but it still waits until
// strip is gone, and then finishes the file. The stand-in looks at the
// file late, and at the signals its parent ignores.
TEST(InstallerStrip, AStripThatCannotBeWaitedForIsStillWaitedOut) {
    harness::TempDir tmp;
    const std::string data = pattern(2 * block_size(tmp.path) + 3);
    harness::write_file(tmp / "prog", data);
    harness::Spawn spawn = command(tmp.path, {"-s", "-m", "751", "prog", "dest"});
    spawn.ignored_signals.push_back(SIGCHLD);
    use_strip(tmp, spawn,
              "#!/bin/sh\n"
              "sleep 0.3\n"
              "stat -c %a -- \"$1\" >\"$LOGS/seen\"\n"
              "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$PPID/status >\"$LOGS/ignored\"\n"
              "echo stripped\n");
    set_env(spawn, "LOGS", tmp.path);
    expect_run(spawn, 0, "stripped\n", "");
    EXPECT_EQ(harness::read_file(tmp / "seen"), "700\n");
    expect_left(tmp.path, file("dest", data, 0751));
    const unsigned long mask = std::stoul(harness::read_file(tmp / "ignored"), nullptr, 16);
    EXPECT_NE(mask & (1UL << (SIGCHLD - 1)), 0UL) << "the installer did not ignore SIGCHLD";
}

} // namespace
