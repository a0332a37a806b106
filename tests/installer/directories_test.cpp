// -d: creating a directory path, and the owner, group and mode of its
// final directory.
#include "support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// What a victim file or directory looks like to the checks: type, mode,
// owner, group, and the contents of a file.
std::string victim_state(const std::string &path) {
    const struct stat st = lstat_of(path);
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                        std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) {
        state += " [" + harness::read_file(path) + "]";
    }
    return state;
}

void make_victim(const std::string &path, const std::string &kind) {
    if (kind == "file") {
        harness::write_file(path, "belongs to root\n", 0644);
    } else if (kind == "directory") {
        make_dir(path, 0755);
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
}

// Another user who may write the parent replaces the directory right after
// its mkdir. Whatever stands there then is not what this run made: it is
// reported and gets neither owner nor mode, and a link there is not
// followed even to a directory.
TEST(InstallDirectories, ADirectoryReplacedAfterItsMkdirIsLeftAlone) {
    REQUIRE_ROOT();
    struct Case {
        const char *swap_as; // link (to the victim) or file
        const char *victim;  // file, directory or fifo
        std::vector<std::string> options;
    };
    const std::vector<std::string> all = {"-m", "4755", "-o", "65534", "-g", "65534"};
    const std::vector<Case> cases = {
        {"link", "file", all},
        {"link", "file", {"-m", "4755"}},
        {"link", "file", {"-g", "65534"}},
        {"link", "directory", {"-o", "65534", "-m", "4777"}},
        {"link", "fifo", all},
        {"file", "file", all},
        {"file", "file", {"-m", "4755"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.swap_as) + " to a " + c.victim + ", " +
                     harness::describe(c.options));
        harness::TempDir tmp;
        make_dir(tmp / "shared", 0777);
        make_victim(tmp / "victim", c.victim);
        const std::string victim_before = victim_state(tmp / "victim");
        std::vector<std::string> args = {"-d"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("shared/new");
        harness::Spawn spawn = command(tmp.path, args);
        preload_hostile(spawn, {{"HOSTILE_AFTER_MKDIR", "shared/new"},
                                {"HOSTILE_MKDIR_AS", c.swap_as},
                                {"HOSTILE_VICTIM", tmp / "victim"},
                                {"HOSTILE_LOG", tmp / "attack"}});
        spawn.timeout_ms = 5000;
        expect_run(harness::run(spawn), 1, "install: shared/new is not a directory\n");
        ASSERT_EQ(harness::read_file(tmp / "attack"), "mkdir shared/new\n");
        EXPECT_EQ(victim_state(tmp / "victim"), victim_before);
        if (std::string(c.swap_as) == "file") {
            EXPECT_EQ(victim_state(tmp / "shared/new"),
                      std::to_string(S_IFREG | 0644) + " 0:0 [planted\n]");
        } else {
            EXPECT_EQ(link_target(tmp / "shared/new"), tmp / "victim");
        }
    }
}

// A final link that was there when the walk reached it is followed, but
// what it leads to is examined again when it is opened: a FIFO put in its
// place does not block the run, and a link to a file changes nothing.
TEST(InstallDirectories, AFinalLinkReplacedBeforeTheOpenIsLeftAlone) {
    REQUIRE_ROOT();
    for (const char *swap_as : {"fifo", "device"}) {
        SCOPED_TRACE(swap_as);
        harness::TempDir tmp;
        make_dir(tmp / "shared", 0777);
        make_dir(tmp / "real", 0700);
        make_symlink(tmp / "real", tmp / "shared/link");
        make_victim(tmp / "victim", "file");
        const std::string victim_before = victim_state(tmp / "victim");
        harness::Spawn spawn =
            command(tmp.path, {"-d", "-o", "65534", "-g", "65534", "-m", "4755", "shared/link"});
        preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "shared/link"},
                                {"HOSTILE_OPEN_AS", swap_as},
                                {"HOSTILE_DEVICE", tmp / "victim"},
                                {"HOSTILE_LOG", tmp / "attack"}});
        spawn.timeout_ms = 5000;
        expect_run(harness::run(spawn), 1, "install: shared/link is not a directory\n");
        ASSERT_EQ(harness::read_file(tmp / "attack"), "open shared/link\n");
        EXPECT_EQ(victim_state(tmp / "victim"), victim_before);
        EXPECT_EQ(victim_state(tmp / "real"), std::to_string(S_IFDIR | 0700) + " 0:0");
        if (std::string(swap_as) == "fifo") {
            EXPECT_EQ(victim_state(tmp / "shared/link"), std::to_string(S_IFIFO | 0644) + " 0:0");
        }
    }
}

// Its owner may change a directory it cannot read, and so may the run.
TEST(InstallDirectories, AnUnreadableDirectoryOfTheUserIsStillAdjusted) {
    REQUIRE_ROOT();
    struct Case {
        unsigned existing;
        std::vector<std::string> args; // the operand last
        int status;
        unsigned result;
    };
    const std::string eperm = "install: chown: mine: " + error_text(EPERM) + "\n";
    const std::vector<Case> cases = {
        {0, {"-m", "751", "mine"}, 0, 0751},
        {0300, {"-m", "751", "mine"}, 0, 0751},
        {0, {"-o", "65534", "-g", "65534", "-m", "750", "mine"}, 0, 0750},
        {0300, {"-g", "65534", "mine"}, 0, 0300},
        {0300, {"-o", "65534", "mine"}, 0, 0300},
        {0, {"-m", "705", "link"}, 0, 0705},
        {0, {"-g", "65534", "-m", "705", "mine/"}, 0, 0705},
        {02300, {"-m", "755", "mine"}, 0, 02755},
        {0300, {"-m", "2755", "mine"}, 0, 0755},
        // Refused for lack of privilege, not for the kind of descriptor.
        {0300, {"-o", "0", "-m", "755", "mine"}, 1, 0300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(harness::describe(c.args) + " on " + std::to_string(c.existing));
        harness::TempDir tmp;
        make_dir(tmp / "mine", c.existing);
        give_away(tmp / "mine");
        ASSERT_EQ(mode_bits(tmp / "mine"), c.existing);
        make_symlink("mine", tmp / "link");
        expect_run(make_dirs(tmp, c.args, true), c.status, c.status == 0 ? "" : eperm);
        EXPECT_EQ(mode_bits(tmp / "mine"), c.result);
        EXPECT_EQ(lstat_of(tmp / "mine").st_uid, unprivileged_id);
        EXPECT_EQ(lstat_of(tmp / "mine").st_gid, unprivileged_id);
    }
}

// Runs the program inside a root of its own that has no /proc.
harness::Result run_in_root(const std::string &root, const std::vector<std::string> &args,
                            const std::vector<std::string> &chroot_options = {}) {
    harness::Spawn spawn;
    spawn.program = "/usr/sbin/chroot";
    spawn.argv = {"chroot"};
    spawn.argv.insert(spawn.argv.end(), chroot_options.begin(), chroot_options.end());
    spawn.argv.push_back(root);
    spawn.argv.push_back("/install");
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = harness::base_env();
    spawn.umask = 022;
    return harness::run(spawn);
}

#define REQUIRE_CHROOT()                                                                           \
    do {                                                                                           \
        REQUIRE_ROOT();                                                                            \
        if (access("/usr/sbin/chroot", X_OK) != 0) {                                               \
            GTEST_SKIP() << "needs /usr/sbin/chroot";                                              \
        }                                                                                          \
    } while (0)

// The ordinary cases need nothing from /proc.
TEST(InstallDirectories, WorksInARootWithoutProc) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    ASSERT_FALSE(harness::exists(root / "proc/self/fd"));
    expect_run(run_in_root(root.path, {"-d", "-m", "750", "a/b"}), 0, "");
    EXPECT_EQ(mode_bits(root / "a"), 0755U);
    EXPECT_EQ(mode_bits(root / "a/b"), 0750U);
    make_dir(root / "existing", 0700);
    expect_run(
        run_in_root(root.path, {"-d", "-o", "65534", "-g", "65534", "-m", "751", "existing"}), 0,
        "");
    EXPECT_EQ(mode_bits(root / "existing"), 0751U);
    EXPECT_EQ(lstat_of(root / "existing").st_uid, unprivileged_id);
    EXPECT_EQ(lstat_of(root / "existing").st_gid, unprivileged_id);
    make_symlink("existing", root / "link");
    expect_run(run_in_root(root.path, {"-d", "-m", "705", "link"}), 0, "");
    EXPECT_EQ(mode_bits(root / "existing"), 0705U);
    harness::write_file(root / "file", "plain\n");
    expect_run(run_in_root(root.path, {"-d", "-m", "700", "file"}), 1,
               "install: file is not a directory\n");
    EXPECT_EQ(mode_bits(root / "file"), 0644U);
}

// On this kernel the unreadable case does not need /proc either.
TEST(InstallDirectories, AnUnreadableDirectoryNeedsNoProc) {
    REQUIRE_CHROOT();
#ifdef SYSUTILS_COVERAGE
    // Inside the bare root the unprivileged user has nowhere to write its
    // coverage counters, and the runtime says so on standard error.
    GTEST_SKIP() << "a coverage build cannot run as 65534 in a root of its own";
#endif
    harness::TempDir root;
    // fchmodat2, which the C library does not wrap yet (452 on x86-64).
    if (syscall(452, AT_FDCWD, root.path.c_str(), 0755, 0) != 0 && errno == ENOSYS) {
        GTEST_SKIP() << "the kernel has no fchmodat2";
    }
    make_bare_root(root.path, program(), "install");
    make_dir(root / "mine", 0);
    give_away(root / "mine");
    expect_run(run_in_root(root.path, {"-d", "-g", "65534", "-m", "751", "mine"},
                           {"--userspec=65534:65534", "--groups="}),
               0, "");
    EXPECT_EQ(mode_bits(root / "mine"), 0751U);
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
