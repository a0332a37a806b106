// -d: creating a directory path, and the owner, group and mode of its
// final directory.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

harness::Result make_dirs(const harness::TempDir &tmp, const std::vector<std::string> &options,
                          bool unprivileged = false, int mask = 022) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), options.begin(), options.end());
    harness::Spawn spawn = command(tmp.path, args);
    spawn.unprivileged = unprivileged;
    spawn.umask = mask;
    return harness::run(spawn);
}

TEST(InstallDirectories, EveryMissingComponentIsCreatedAndOnlyTheLastGetsTheMode) {
    harness::TempDir tmp;
    expect_run(make_dirs(tmp, {"-m", "750", "a/b/c"}), 0, "");
    EXPECT_EQ(mode_bits(tmp / "a"), 0755U);
    EXPECT_EQ(mode_bits(tmp / "a/b"), 0755U);
    EXPECT_EQ(mode_bits(tmp / "a/b/c"), 0750U);
    for (const char *name : {"a", "a/b", "a/b/c"}) {
        EXPECT_TRUE(is_directory(tmp / name)) << name;
    }
    // Without -m the creation mask decides, even for the last one.
    expect_run(make_dirs(tmp, {"x/y"}, false, 027), 0, "");
    EXPECT_EQ(mode_bits(tmp / "x"), 0750U);
    EXPECT_EQ(mode_bits(tmp / "x/y"), 0750U);
    expect_run(make_dirs(tmp, {"-c", "-s", "p/q"}, false, 0), 0, "");
    EXPECT_EQ(mode_bits(tmp / "p"), 0777U);
    EXPECT_EQ(mode_bits(tmp / "p/q"), 0777U);
    // An absolute operand works the same way.
    expect_run(make_dirs(tmp, {"-m", "700", tmp / "abs/olute"}), 0, "");
    EXPECT_EQ(mode_bits(tmp / "abs"), 0755U);
    EXPECT_EQ(mode_bits(tmp / "abs/olute"), 0700U);
}

TEST(InstallDirectories, AnExistingPathIsAcceptedAndOnlyChangedWhenAsked) {
    harness::TempDir tmp;
    make_dir(tmp / "e", 0711);
    make_dir(tmp / "e/f", 0700);
    harness::write_file(tmp / "e/f/inside", "kept");
    const auto before = snapshot(tmp.path);
    expect_run(make_dirs(tmp, {"e/f"}), 0, "");
    expect_run(make_dirs(tmp, {"e"}), 0, "");
    EXPECT_EQ(snapshot(tmp.path), before);
    expect_run(make_dirs(tmp, {"-m", "751", "e/f"}), 0, "");
    EXPECT_EQ(mode_bits(tmp / "e/f"), 0751U);
    EXPECT_EQ(mode_bits(tmp / "e"), 0711U);
    EXPECT_EQ(harness::read_file(tmp / "e/f/inside"), "kept");
}

TEST(InstallDirectories, SlashesAreSkippedWhereverTheyStand) {
    harness::TempDir tmp;
    struct Case {
        std::string operand;
        std::vector<const char *> made; // with the last getting 0700
    };
    const std::vector<Case> cases = {
        {"usr//local", {"usr", "usr/local"}},
        {"a/b/", {"a", "a/b"}},
        {"c///d//", {"c", "c/d"}},
        {"./e/./f", {"e", "e/f"}},
        {tmp.path + "//g", {"g"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operand);
        expect_run(make_dirs(tmp, {"-m", "700", c.operand}), 0, "");
        for (size_t i = 0; i < c.made.size(); ++i) {
            ASSERT_TRUE(is_directory(tmp / c.made[i])) << c.made[i];
            EXPECT_EQ(mode_bits(tmp / c.made[i]), i + 1 == c.made.size() ? 0700U : 0755U)
                << c.made[i];
        }
    }
}

// "/" exists: accepted with nothing to do. No -m or -o here: a test does
// not change the root directory.
TEST(InstallDirectories, TheRootDirectoryIsAccepted) {
    harness::TempDir tmp;
    struct stat before {};
    ASSERT_EQ(stat("/", &before), 0);
    expect_run(make_dirs(tmp, {"/"}), 0, "");
    expect_run(make_dirs(tmp, {"//"}), 0, "");
    struct stat after {};
    ASSERT_EQ(stat("/", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST(InstallDirectories, ComponentsThatAreNotDirectoriesStopTheWalk) {
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"file/x/y"}, "install: file is not a directory\n"},
        {{"-m", "700", "file"}, "install: file is not a directory\n"},
        {{"-o", "0", "dir/file/deeper"}, "install: dir/file is not a directory\n"},
        {{"dangling/x"}, "install: dangling is not a directory\n"},
        {{"dangling"}, "install: dangling is not a directory\n"},
        {{"file-link/x"}, "install: file-link is not a directory\n"},
        {{"dir/fifo/"}, "install: dir/fifo is not a directory\n"},
        {{"file/"}, "install: file is not a directory\n"},
        {{""}, "install: mkdir: : " + error_text(ENOENT) + "\n"},
        {{"dir/" + std::string(300, 'x') + "/y"},
         "install: mkdir: dir/" + std::string(300, 'x') + ": " + error_text(ENAMETOOLONG) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        harness::TempDir tmp;
        harness::write_file(tmp / "file", "plain", 0644);
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/file", "plain too", 0600);
        ASSERT_EQ(mkfifo((tmp / "dir/fifo").c_str(), 0600), 0);
        make_symlink("nowhere", tmp / "dangling");
        make_symlink("file", tmp / "file-link");
        const auto before = snapshot(tmp.path);
        expect_run(make_dirs(tmp, c.options), 1, c.err);
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

TEST(InstallDirectories, ASymbolicLinkToADirectoryIsWalkedThrough) {
    harness::TempDir tmp;
    make_dir(tmp / "real", 0711);
    make_symlink("real", tmp / "link");
    expect_run(make_dirs(tmp, {"-m", "700", "link/sub/deeper"}), 0, "");
    EXPECT_EQ(mode_bits(tmp / "real/sub"), 0755U);
    EXPECT_EQ(mode_bits(tmp / "real/sub/deeper"), 0700U);
    ASSERT_TRUE(is_symlink(tmp / "link"));
    // As the final component the link leads chmod to the directory.
    expect_run(make_dirs(tmp, {"-m", "750", "link"}), 0, "");
    EXPECT_TRUE(is_symlink(tmp / "link"));
    EXPECT_EQ(mode_bits(tmp / "real"), 0750U);
}

TEST(InstallDirectories, AFailedMkdirNamesThePrefixAndKeepsWhatWasMade) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "locked", 0755);
    make_dir(tmp / "mine");
    give_away(tmp / "mine");
    const std::string denied = error_text(EACCES);
    expect_run(make_dirs(tmp, {"locked/x/y"}, true), 1,
               "install: mkdir: locked/x: " + denied + "\n");
    EXPECT_FALSE(harness::exists(tmp / "locked/x"));
    expect_run(make_dirs(tmp, {"-m", "700", "mine/new/../../locked/x"}, true), 1,
               "install: mkdir: mine/new/../../locked/x: " + denied + "\n");
    ASSERT_TRUE(is_directory(tmp / "mine/new"));
    EXPECT_EQ(mode_bits(tmp / "mine/new"), 0755U);
    EXPECT_FALSE(harness::exists(tmp / "locked/x"));
    // A directory that cannot be searched.
    make_dir(tmp / "mine/closed", 0);
    give_away(tmp / "mine/closed");
    expect_run(make_dirs(tmp, {"mine/closed/x"}, true), 1,
               "install: mkdir: mine/closed/x: " + denied + "\n");
}

TEST(InstallDirectories, OwnerAndGroupGoToTheFinalDirectoryOnly) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    expect_run(make_dirs(tmp, {"-o", "65534", "-g", "65534", "-m", "750", "a/b"}), 0, "");
    EXPECT_EQ(lstat_of(tmp / "a").st_uid, 0U);
    EXPECT_EQ(lstat_of(tmp / "a").st_gid, 0U);
    EXPECT_EQ(lstat_of(tmp / "a/b").st_uid, 65534U);
    EXPECT_EQ(lstat_of(tmp / "a/b").st_gid, 65534U);
    EXPECT_EQ(mode_bits(tmp / "a/b"), 0750U);
    // Only -g: the owner stays. Only -o: the group stays. Existing
    // directories are changed too.
    expect_run(make_dirs(tmp, {"-g", "65534", "c"}), 0, "");
    EXPECT_EQ(lstat_of(tmp / "c").st_uid, 0U);
    EXPECT_EQ(lstat_of(tmp / "c").st_gid, 65534U);
    EXPECT_EQ(mode_bits(tmp / "c"), 0755U);
    expect_run(make_dirs(tmp, {"-o", "65534", "c"}), 0, "");
    EXPECT_EQ(lstat_of(tmp / "c").st_uid, 65534U);
    EXPECT_EQ(lstat_of(tmp / "c").st_gid, 65534U);
    // A link as the final component: its directory gets the owner.
    make_dir(tmp / "real");
    make_symlink("real", tmp / "link");
    expect_run(make_dirs(tmp, {"-o", "65534", "-g", "65534", "link"}), 0, "");
    EXPECT_EQ(lstat_of(tmp / "real").st_uid, 65534U);
    EXPECT_EQ(lstat_of(tmp / "real").st_gid, 65534U);
    EXPECT_EQ(lstat_of(tmp / "link").st_uid, 0U);
    // The trailing slash stays on the path the steps are applied to.
    expect_run(make_dirs(tmp, {"-o", "0", "-g", "0", "-m", "701", "c/"}), 0, "");
    EXPECT_EQ(lstat_of(tmp / "c").st_uid, 0U);
    EXPECT_EQ(lstat_of(tmp / "c").st_gid, 0U);
    EXPECT_EQ(mode_bits(tmp / "c"), 0701U);
}

// A failed ownership step skips the mode step; the directories made
// before it stay.
TEST(InstallDirectories, UnprivilegedChownFailureSkipsTheMode) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "mine", 0700);
    give_away(tmp / "mine");
    const std::string eperm = error_text(EPERM);
    expect_run(make_dirs(tmp, {"-o", "0", "-m", "755", "mine"}, true), 1,
               "install: chown: mine: " + eperm + "\n");
    EXPECT_EQ(mode_bits(tmp / "mine"), 0700U);
    expect_run(make_dirs(tmp, {"-g", "0", "-m", "700", "mine/new/last"}, true), 1,
               "install: chown: mine/new/last: " + eperm + "\n");
    ASSERT_TRUE(is_directory(tmp / "mine/new/last"));
    EXPECT_EQ(mode_bits(tmp / "mine/new/last"), 0755U);
    EXPECT_EQ(lstat_of(tmp / "mine/new/last").st_uid, unprivileged_id);
    // Its own ids are fine to give.
    expect_run(make_dirs(tmp, {"-o", "65534", "-m", "750", "mine/new/last"}, true), 0, "");
    EXPECT_EQ(mode_bits(tmp / "mine/new/last"), 0750U);
}

TEST(InstallDirectories, AChmodFailureIsReported) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "theirs", 0755);
    expect_run(make_dirs(tmp, {"-m", "700", "theirs"}, true), 1,
               "install: chmod: theirs: " + error_text(EPERM) + "\n");
    EXPECT_EQ(mode_bits(tmp / "theirs"), 0755U);
}

// The set-group-ID bit of the final directory is what the directory has;
// every other bit comes from -m.
TEST(InstallDirectories, TheSetGroupIdBitIsNeverTakenFromTheMode) {
    REQUIRE_ROOT();
    struct Case {
        const char *label;
        unsigned existing; // 0: created by the run
        bool setgid_parent;
        const char *mode;
        unsigned result;
    };
    const std::vector<Case> cases = {
        {"2755 on a directory with the bit", 02700, false, "2755", 02755},
        {"2755 on a directory without it", 0700, false, "2755", 0755},
        {"755 on a directory with the bit", 02700, false, "755", 02755},
        {"2755 on a new directory", 0, false, "2755", 0755},
        {"755 on a new directory that inherits the bit", 0, true, "755", 02755},
        {"4755", 0, false, "4755", 04755},
        {"4755 on a directory with the bit", 02700, false, "4755", 06755},
        {"1777", 0700, false, "1777", 01777},
        {"7777 on a directory without it", 0700, false, "7777", 05777},
        {"-1 on a directory without it", 0700, false, "-1", 05777},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        make_dir(tmp / "parent", c.setgid_parent ? 02755 : 0755);
        if (c.existing != 0) {
            make_dir(tmp / "parent/final", c.existing);
        }
        expect_run(make_dirs(tmp, {"-m", c.mode, "parent/final"}), 0, "");
        EXPECT_EQ(mode_bits(tmp / "parent/final"), c.result);
    }
}

TEST(InstallDirectories, StripIsNeverRunInDirectoryMode) {
    harness::TempDir tmp;
    make_dir(tmp / "bin");
    harness::write_file(tmp / "bin/strip", "#!/bin/sh\necho strip ran\n", 0755);
    harness::Spawn spawn = command(tmp.path, {"-d", "-s", "made"});
    set_env(spawn, "PATH", tmp / "bin");
    expect_run(harness::run(spawn), 0, "");
    EXPECT_TRUE(is_directory(tmp / "made"));
}

} // namespace
