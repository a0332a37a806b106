// The destination is always a file the program has just created itself.
// When whatever is at the destination path cannot be removed, the program
// refuses instead of opening it: it neither writes into a file that is
// still there nor follows a symbolic link that is still there. The reason
// given is why the removal failed, which is what the user must fix.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

struct Layout {
    // A directory the unprivileged user cannot write, holding a file that
    // user may write.
    void locked() const {
        make_dir(tmp / "locked", 0755);
        harness::write_file(tmp / "locked/victim", "old contents", 0644);
        give_away(tmp / "locked/victim");
    }
    // A world-writable sticky directory owned by the super-user, holding
    // a file everyone may write and links that everyone may follow, none
    // of which the unprivileged user may remove.
    void sticky() const {
        make_dir(tmp / "pub", 01777);
        harness::write_file(tmp / "pub/victim", "old contents", 0666);
        harness::write_file(tmp / "target", "old contents", 0644);
        give_away(tmp / "target");
        make_symlink("../target", tmp / "pub/link");
        make_dir(tmp / "out");
        give_away(tmp / "out");
        make_symlink("../out/made-through-link", tmp / "pub/dangling");
    }
    harness::TempDir tmp;
};

TEST(InstallExclusiveCreate, WhatCannotBeRemovedIsNeitherOverwrittenNorFollowed) {
    REQUIRE_ROOT();
    struct Case {
        const char *label;
        std::vector<std::string> args;
        int err; // why the old destination could not be removed
    };
    const std::vector<Case> cases = {
        {"writable file in an unwritable directory", {"src", "locked/victim"}, EACCES},
        {"the same, installed into the directory", {"victim", "locked"}, EACCES},
        {"the same with owner and mode", {"-o", "0", "-m", "600", "src", "locked/victim"}, EACCES},
        {"writable file in a sticky directory", {"src", "pub/victim"}, EPERM},
        {"link to a writable file in a sticky directory", {"src", "pub/link"}, EPERM},
        {"dangling link into a writable directory", {"src", "pub/dangling"}, EPERM},
        {"the same, with strip", {"-s", "src", "pub/dangling"}, EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Layout layout;
        const harness::TempDir &tmp = layout.tmp;
        layout.locked();
        layout.sticky();
        harness::write_file(tmp / "src", "new contents");
        harness::write_file(tmp / "victim", "new contents");
        const auto before = snapshot(tmp.path);
        harness::Spawn spawn = command(tmp.path, c.args);
        spawn.unprivileged = true;
        // Should a strip run anyway, it is this one and leaves a trace.
        make_dir(tmp / "bin");
        harness::write_file(tmp / "bin/strip", "#!/bin/sh\necho strip ran on \"$1\"\n", 0755);
        set_env(spawn, "PATH", tmp / "bin");
        const std::string source = c.args[c.args.size() - 2];
        expect_run(harness::run(spawn), 1, "install: " + source + ": " + error_text(c.err) + "\n");
        auto after = snapshot(tmp.path);
        after.erase("bin");
        after.erase("bin/strip");
        EXPECT_EQ(after, before);
        EXPECT_FALSE(harness::exists(tmp / "out/made-through-link"));
    }
}

// Where the old destination can be removed, the link goes and the file it
// pointed to keeps its contents, whoever runs the program.
TEST(InstallExclusiveCreate, ARemovableLinkIsReplacedByAFreshFile) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "out");
    give_away(tmp / "out");
    harness::write_file(tmp / "target", "old contents", 0666);
    make_symlink("../target", tmp / "out/link");
    give_away(tmp / "out/link");
    harness::write_file(tmp / "src", "new contents");
    harness::Spawn spawn = command(tmp.path, {"src", "out/link"});
    spawn.unprivileged = true;
    expect_run(harness::run(spawn), 0, "");
    ASSERT_TRUE(is_regular(tmp / "out/link"));
    EXPECT_EQ(harness::read_file(tmp / "out/link"), "new contents");
    EXPECT_EQ(mode_bits(tmp / "out/link"), 0755U);
    EXPECT_EQ(lstat_of(tmp / "out/link").st_uid, unprivileged_id);
    EXPECT_EQ(harness::read_file(tmp / "target"), "old contents");
    EXPECT_EQ(mode_bits(tmp / "target"), 0666U);
}

} // namespace

// A directory where the file should go cannot be removed by unlink(2): the
// line says so, names the source, and the directory stays as it was.
TEST(InstallExclusiveCreate, ADirectoryInTheWayIsReportedAsSuch) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    make_dir(tmp / "dir/prog");
    harness::write_file(tmp / "dir/prog/inside", "kept");
    harness::write_file(tmp / "prog", "new");
    harness::write_file(tmp / "other", "other");
    const auto before = snapshot(tmp / "dir/prog");
    expect_run(harness::run(command(tmp.path, {"prog", "other", "dir"})), 1,
               "install: prog: " + error_text(EISDIR) + "\n");
    EXPECT_EQ(snapshot(tmp / "dir/prog"), before);
    EXPECT_EQ(harness::read_file(tmp / "dir/other"), "other");
}
