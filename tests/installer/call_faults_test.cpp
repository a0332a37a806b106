// SPDX-License-Identifier: MIT
// One chosen system call of a run fails (the fault library's FAULT_CALL),
// at the moment a race or a faulty file system would make it fail: the
// run reports it, or takes the safe way, and leaves nothing half done.
#include "support.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace install_test;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Which use of `call`, among all its uses in a run of `spawn` without
// faults, is the `nth` step of `call` on `path` (a path that ends in '*'
// stands for every path that begins with what precedes it); 0 when the run
// makes fewer. The use is what FAULT_CALL_AT counts.
size_t use_of(harness::Spawn spawn, const std::string &call, const std::string &path,
              size_t nth = 1) {
    harness::TempDir logs;
    const std::string log = logs / "steps";
    harness::write_file(log, "", 0666);
    preload_faults(spawn, {{"FAULT_STEP_LOG", log}});
    harness::run(spawn);
    const std::string text = harness::read_file(log);
    const bool prefix = !path.empty() && path.back() == '*';
    // An empty path: the call's steps without one (fstat, fchmod).
    const std::string wanted =
        path.empty() ? call : call + " " + (prefix ? path.substr(0, path.size() - 1) : path);
    size_t uses = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line != call && line.compare(0, call.size() + 1, call + " ") != 0) {
            continue;
        }
        ++uses;
        const bool named = prefix ? line.compare(0, wanted.size(), wanted) == 0 : line == wanted;
        if (named && --nth == 0) {
            return uses;
        }
    }
    return 0;
}

// The run of `spawn` with its `nth` use of `call` failing with `err`.
harness::Spawn failing(harness::Spawn spawn, const std::string &call, size_t nth, int err) {
    preload_faults(spawn, {{"FAULT_CALL", call},
                           {"FAULT_CALL_AT", std::to_string(nth)},
                           {"FAULT_CALL_ERRNO", std::to_string(err)}});
    return spawn;
}

// A directory on the way that cannot be opened although it is there, as
// one that another user swaps or removes mid-walk, or a file system
// refusing it, would be: each way of meeting one names the path reached
// and the system's word, and installs nothing.
TEST(InstallerCallFaults, ADirectoryThatCannotBeOpenedOnTheWayIsReported) {
    struct Row {
        const char *label;
        std::vector<std::string> args;
        std::string name; // the openat that fails, its second when `second`
        bool second;
        std::string err;
        std::vector<Left> left;
    };
    const std::vector<Row> rows = {
        // A file in the way, then gone before it can be opened as a link:
        // its own error, not the "not a directory" that a file gives.
        {"the entry after a file was met",
         {"src", "file/dest"},
         "file",
         true,
         path_error("file/dest", EACCES),
         {file("file", "in the way\n", 0644)}},
        {"the target directory",
         {"src", "dir"},
         "dir",
         false,
         path_error("dir", EACCES),
         {directory("dir", 0755), absent("dir/src")}},
        {"a directory that -d has just made",
         {"-d", "made/sub"},
         "made",
         false,
         path_error("made", EACCES),
         {directory("made", 0755), absent("made/sub")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "data\n", 0644);
        harness::write_file(tmp / "file", "in the way\n", 0644);
        make_dir(tmp / "dir");
        const harness::Spawn spawn = command(tmp.path, row.args);
        size_t nth = use_of(spawn, "openat", row.name);
        if (row.second) {
            // The next use of openat is the second open of the same name.
            ASSERT_NE(nth, 0U);
            ++nth;
        }
        ASSERT_NE(nth, 0U) << "no openat of " << row.name;
        // What the run without the fault left is undone for the real one.
        harness::TempDir fresh;
        harness::write_file(fresh / "src", "data\n", 0644);
        harness::write_file(fresh / "file", "in the way\n", 0644);
        make_dir(fresh / "dir");
        expect_run(failing(command(fresh.path, row.args), "openat", nth, EACCES), 1, "", row.err);
        for (const Left &entry : row.left) {
            expect_left(fresh.path, entry);
        }
    }
}

// A mode that neither fchmodat2 nor /proc can set: without /proc, a
// filter's refusal of the call keeps its own word.
TEST(InstallerCallFaults, ARefusedModeChangeWithoutProcKeepsTheRefusal) {
    harness::TempDir tmp;
    make_dir(tmp / "mine", 0);
    give_away(tmp / "mine");
    harness::Spawn spawn = command(tmp.path, {"-d", "-m", "751", "mine"});
    spawn.unprivileged = true;
    preload_faults(spawn, {{"FAULT_SYSCALL", "452"},
                           {"FAULT_SYSCALL_ERRNO", std::to_string(EPERM)},
                           {"FAULT_CALL", "chmod"},
                           {"FAULT_CALL_ERRNO", std::to_string(ENOENT)}});
    expect_run(spawn, 1, "", chmod_error("mine", EPERM));
    expect_left(tmp.path, directory("mine", 0));
}

// -C keeps a destination only when it could read it and found it the
// same: a read that fails, or a destination that cannot be opened again,
// gets it replaced, with the same result for whoever reads it.
TEST(InstallerCallFaults, ACompareThatCannotReadReplacesTheFile) {
    struct Row {
        const char *label;
        std::string call; // empty: no fault, the file is kept
        std::string path; // the step of `call` that fails; empty for its first use
    };
    const std::vector<Row> rows = {
        {"no fault", "", ""},
        {"the read", "pread", ""},
        {"the open of the destination", "openat", "dest"},
    };
    const std::string data = pattern(5000);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", data, 0644);
        harness::write_file(tmp / "dest", data, 0755);
        const ino_t before = lstat_of(tmp / "dest").st_ino;
        harness::Spawn spawn = command(tmp.path, {"-C", "src", "dest"});
        if (!row.call.empty()) {
            size_t nth = 1;
            if (!row.path.empty()) {
                nth = use_of(spawn, row.call, row.path);
                ASSERT_NE(nth, 0U);
                ASSERT_EQ(lstat_of(tmp / "dest").st_ino, before) << "the run without the fault";
            }
            spawn = failing(spawn, row.call, nth, EIO);
        }
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dest", data, 0755));
        if (row.call.empty()) {
            EXPECT_EQ(lstat_of(tmp / "dest").st_ino, before);
        } else {
            EXPECT_NE(lstat_of(tmp / "dest").st_ino, before);
        }
        expect_no_temporaries(tmp.path);
    }
}

// -C with -o and a set-user-ID mode, onto a destination that lacks only
// that bit, tries the mode on the new file with the new owner first: the
// bit kept there means the destination differs, and it is replaced; an
// owner that cannot be given drops the bit, as the kernel would, and the
// destination is then what the install would make, and is kept.
TEST(InstallerCallFaults, ACompareTriesTheSetIdBitWithTheOwnerGiven) {
    const std::string uid = std::to_string(geteuid());
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the owner refused" : "the owner given");
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "program\n", 0644);
        harness::write_file(tmp / "dest", "program\n", 0755);
        const ino_t before = lstat_of(tmp / "dest").st_ino;
        harness::Spawn spawn = command(tmp.path, {"-C", "-o", uid, "-m", "4755", "src", "dest"});
        if (refused) {
            spawn = failing(spawn, "fchownat", 1, EPERM);
        }
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dest", "program\n", refused ? 0755 : 04755));
        EXPECT_EQ(lstat_of(tmp / "dest").st_ino == before, refused);
        expect_no_temporaries(tmp.path);
    }
}

// The directory strip works in, which the run empties and removes after
// it: one that cannot be opened, listed or removed is named with the
// system's word, stays behind, and the stripped file is installed all
// the same.
TEST(InstallerCallFaults, APrivateDirectoryThatCannotBeClearedIsReported) {
    struct Row {
        const char *label;
        std::string leaves; // what the strip leaves in its directory
        std::string call;
        std::string path; // the step of `call` that fails, its `nth`
        size_t nth;
    };
    const std::vector<Row> rows = {
        // The run's first "openat ." is in the destination's directory,
        // before strip runs.
        {"opened to be emptied", "echo x >left\n", "openat", ".", 2},
        {"listed", "echo x >left\n", "openat", ".", 3},
        {"removed", "", "unlinkat", ".install-*", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const auto run_in = [&row](const harness::TempDir &tmp) {
            make_dir(tmp / "dir");
            harness::write_file(tmp / "prog", "program\n", 0644);
            harness::Spawn spawn = command(tmp.path, {"-m", "750", "-s", "prog", "dir"});
            use_strip(tmp, spawn, "#!/bin/sh\n" + row.leaves);
            return spawn;
        };
        harness::TempDir first;
        const size_t nth = use_of(run_in(first), row.call, row.path, row.nth);
        ASSERT_NE(nth, 0U);
        expect_no_temporaries(first / "dir");
        harness::TempDir tmp;
        const harness::Result r = harness::run(failing(run_in(tmp), row.call, nth, EIO));
        EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(
            r.err,
            std::regex("install: dir/\\.install-[-_A-Za-z0-9]{10}: " + error_text(EIO) + "\n")))
            << r.err;
        expect_left(tmp.path, file("dir/prog", "program\n", 0750));
        // What could not be cleared stays; nothing else is left beside it.
        const std::vector<std::string> names =
            harness::list_dir(tmp / "dir").value_or(std::vector<std::string>{});
        ASSERT_EQ(names.size(), 2U);
        EXPECT_EQ(names[0].compare(0, 9, ".install-"), 0) << names[0];
        EXPECT_EQ(names[1], "prog");
    }
}

// An unnamed file that cannot be linked under a name is copied into a
// named one, which then gets the owner and mode the unnamed one has: each
// step of that failing is the destination's error, and neither file is
// left behind.
TEST(InstallerCallFaults, ASecondCopyThatFailsLeavesNothing) {
    struct Row {
        const char *label;
        std::string call;
        std::string path; // the step of `call` that fails, its `nth`
        size_t nth;
    };
    const std::vector<Row> rows = {
        {"the named file made", "openat", ".install-*", 1},
        // The source's, the unnamed file's when made, and then this one.
        {"the unnamed file's status read", "fstat", "", 3},
        {"the owner given", "fchownat", "", 1},
        // The unnamed file's 0700, its install mode, then the copy's.
        {"the mode given", "fchmod", "", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const auto run_in = [](const harness::TempDir &tmp) {
            make_dir(tmp / "dir");
            harness::write_file(tmp / "prog", "program\n", 0644);
            harness::Spawn spawn = command(tmp.path, {"-m", "640", "prog", "dir/dest"});
            preload_faults(spawn, {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)}});
            return spawn;
        };
        harness::TempDir first;
        const size_t nth = use_of(run_in(first), row.call, row.path, row.nth);
        ASSERT_NE(nth, 0U);
        expect_left(first.path, file("dir/dest", "program\n", 0640));
        harness::TempDir tmp;
        harness::Spawn spawn = run_in(tmp);
        preload_faults(spawn, {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)},
                               {"FAULT_CALL", row.call},
                               {"FAULT_CALL_AT", std::to_string(nth)}});
        expect_run(spawn, 1, "", path_error("dir/dest", EIO));
        expect_left(tmp.path, absent("dir/dest"));
        expect_no_temporaries(tmp / "dir");
    }
}

// -b: the old file moves to its backup name in the steps the file system
// allows. A step that fails keeps the old file at the name, and says
// which; a fallback that works installs as the plain way does.
TEST(InstallerCallFaults, ABackupStepThatFailsKeepsTheOldFile) {
    struct Row {
        const char *label;
        bool exchange;     // the file system exchanges two names
        bool backup_there; // dest~ holds an older backup
        std::string call;
        std::string path; // the step of `call` that fails, its first
        int err;
        int status;
        std::string message;
        std::vector<Left> left;
    };
    const std::vector<Row> rows = {
        {"no exclusive rename: a link, then the old name removed",
         true,
         false,
         "renameat2",
         "dest~",
         EINVAL,
         0,
         "",
         {file("dir/dest", "new\n", 0644), file("dir/dest~", "old\n", 0644)}},
        {"the older backup cannot be looked at",
         true,
         true,
         "fstatat",
         "dest~",
         EIO,
         1,
         backup_error("dir/dest~", EIO),
         {file("dir/dest", "old\n", 0644), file("dir/dest~", "older\n", 0644)}},
        {"no exchange, and the link to the backup name fails",
         false,
         false,
         "linkat",
         "dest~",
         EIO,
         1,
         backup_error("dir/dest~", EIO),
         {file("dir/dest", "old\n", 0644), absent("dir/dest~")}},
        {"no exchange, and the new file cannot be moved to the name",
         false,
         false,
         "renameat",
         "dest",
         EIO,
         1,
         path_error("prog", EIO),
         {file("dir/dest", "old\n", 0644), file("dir/dest~", "old\n", 0644)}},
        {"the old file gone before the exchange",
         true,
         false,
         "renameat2",
         "dest",
         ENOENT,
         0,
         "",
         {file("dir/dest", "new\n", 0644), absent("dir/dest~")}},
        {"the exchange refused otherwise",
         true,
         false,
         "renameat2",
         "dest",
         EIO,
         1,
         path_error("prog", EIO),
         {file("dir/dest", "old\n", 0644), absent("dir/dest~")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const auto run_in = [&row](const harness::TempDir &tmp) {
            make_dir(tmp / "dir");
            harness::write_file(tmp / "prog", "new\n", 0644);
            harness::write_file(tmp / "dir/dest", "old\n", 0644);
            if (row.backup_there) {
                harness::write_file(tmp / "dir/dest~", "older\n", 0644);
            }
            harness::Spawn spawn = command(tmp.path, {"-b", "-m", "644", "prog", "dir/dest"});
            if (!row.exchange) {
                preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)}});
            }
            return spawn;
        };
        harness::TempDir first;
        const size_t nth = use_of(run_in(first), row.call, row.path);
        ASSERT_NE(nth, 0U);
        harness::TempDir tmp;
        harness::Spawn spawn = run_in(tmp);
        Settings settings = {{"FAULT_CALL", row.call},
                             {"FAULT_CALL_AT", std::to_string(nth)},
                             {"FAULT_CALL_ERRNO", std::to_string(row.err)}};
        if (!row.exchange) {
            settings.push_back({"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)});
        }
        preload_faults(spawn, settings);
        expect_run(spawn, row.status, "", row.message);
        for (const Left &entry : row.left) {
            expect_left(tmp.path, entry);
        }
        expect_no_temporaries(tmp / "dir");
    }
}

// Numbered backups where the file system exchanges no names: the old
// file is linked to the next number, and a number taken meanwhile (the
// link finds it there) moves it on to the one after, overwriting nothing.
TEST(InstallerCallFaults, ANumberTakenMeanwhileMovesTheLinkedBackupOn) {
    const auto run_in = [](const harness::TempDir &tmp) {
        make_dir(tmp / "dir");
        harness::write_file(tmp / "prog", "new\n", 0644);
        harness::write_file(tmp / "dir/dest", "old\n", 0644);
        harness::Spawn spawn =
            command(tmp.path, {"--backup=numbered", "-m", "644", "prog", "dir/dest"});
        preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)}});
        return spawn;
    };
    harness::TempDir first;
    const size_t nth = use_of(run_in(first), "linkat", "dest.~1~");
    ASSERT_NE(nth, 0U);
    expect_left(first.path, file("dir/dest.~1~", "old\n", 0644));
    harness::TempDir tmp;
    harness::Spawn spawn = run_in(tmp);
    preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)},
                           {"FAULT_CALL", "linkat"},
                           {"FAULT_CALL_AT", std::to_string(nth)},
                           {"FAULT_CALL_ERRNO", std::to_string(EEXIST)}});
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dir/dest", "new\n", 0644));
    expect_left(tmp.path, absent("dir/dest.~1~"));
    expect_left(tmp.path, file("dir/dest.~2~", "old\n", 0644));
    expect_no_temporaries(tmp / "dir");
}

} // namespace
