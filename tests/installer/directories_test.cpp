// SPDX-License-Identifier: MIT
// -d: creating a directory path, and the owner, group and mode of its
// final directory; when that directory's status cannot be read, neither
// its owner nor its mode is changed, and the failure is reported.
#include "support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace install_test;

namespace {

// The program started with -d, then a case's own arguments.
harness::Spawn dirs_command(bool unprivileged = false, int mask = 022) {
    harness::Spawn spawn = command();
    spawn.argv.push_back("-d");
    spawn.unprivileged = unprivileged;
    spawn.umask = mask;
    return spawn;
}

// One run of -d in `tmp`, with these arguments after it.
harness::Spawn make_dirs(const harness::TempDir &tmp, const std::vector<std::string> &args,
                         bool unprivileged = false, int mask = 022) {
    harness::Spawn spawn = dirs_command(unprivileged, mask);
    spawn.cwd = tmp.path;
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    return spawn;
}

TEST(InstallerDirectories, EveryMissingComponentIsCreatedAndOnlyTheLastGetsTheMode) {
    check_cases({{{"-m", "750", "a/b/c"},
                  0,
                  "",
                  {directory("a", 0755), directory("a/b", 0755), directory("a/b/c", 0750)}}},
                {}, dirs_command());
    // Without -m the creation mask decides, even for the last one.
    check_cases({{{"x/y"}, 0, "", {directory("x", 0750), directory("x/y", 0750)}}}, {},
                dirs_command(false, 027));
    check_cases({{{"-c", "-s", "p/q"}, 0, "", {directory("p", 0777), directory("p/q", 0777)}}}, {},
                dirs_command(false, 0));
    // An absolute operand works the same way.
    harness::TempDir tmp;
    expect_run(make_dirs(tmp, {"-m", "700", tmp / "abs/olute"}), 0, "", "");
    expect_left(tmp.path, directory("abs", 0755));
    expect_left(tmp.path, directory("abs/olute", 0700));
}

TEST(InstallerDirectories, AnExistingPathIsAcceptedAndOnlyChangedWhenAsked) {
    const auto existing = [](const harness::TempDir &tmp) {
        make_dir(tmp / "e", 0711);
        make_dir(tmp / "e/f", 0700);
        harness::write_file(tmp / "e/f/inside", "kept");
    };
    check_cases(
        {
            refused({"e/f"}, 0, ""),
            refused({"e"}, 0, ""),
            {{"-m", "751", "e/f"},
             0,
             "",
             {directory("e/f", 0751), directory("e", 0711), file("e/f/inside", "kept", 0644)}},
        },
        existing, dirs_command());
}

TEST(InstallerDirectories, SlashesAreSkippedWhereverTheyStand) {
    harness::TempDir tmp;
    struct Row {
        std::string operand;
        std::vector<const char *> made; // with the last getting 0700
    };
    const std::vector<Row> rows = {
        {"usr//local", {"usr", "usr/local"}},
        {"a/b/", {"a", "a/b"}},
        {"c///d//", {"c", "c/d"}},
        {"./e/./f", {"e", "e/f"}},
        {tmp.path + "//g", {"g"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.operand);
        expect_run(make_dirs(tmp, {"-m", "700", row.operand}), 0, "", "");
        for (size_t i = 0; i < row.made.size(); ++i) {
            expect_left(tmp.path, directory(row.made[i], i + 1 == row.made.size() ? 0700 : 0755));
        }
    }
}

// "/" exists: accepted with nothing to do, and given what is asked for.
// In a root of the test's own: no test touches the machine's root.
TEST(InstallerDirectories, TheRootDirectoryIsAccepted) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
    for (const char *path : {"/", "//"}) {
        SCOPED_TRACE(path);
        expect_run(in_bare_root(root.path, {"-d", path}), 0, "", "");
        expect_left(root.path, directory(".", 0755).owned(0, 0));
    }
    expect_run(in_bare_root(root.path, {"-d", "-m", "750", "-g", "65534", "/"}), 0, "", "");
    expect_left(root.path, directory(".", 0750).owned(0, unprivileged_id));
}

TEST(InstallerDirectories, ComponentsThatAreNotDirectoriesStopTheWalk) {
    const std::string long_name = "dir/" + std::string(300, 'x');
    check_cases(
        {
            refused({"file/x/y"}, 1, not_a_directory("file")),
            refused({"-m", "700", "file"}, 1, not_a_directory("file")),
            refused({"-o", "0", "dir/file/deeper"}, 1, not_a_directory("dir/file")),
            refused({"dangling/x"}, 1, not_a_directory("dangling")),
            refused({"dangling"}, 1, not_a_directory("dangling")),
            refused({"file-link/x"}, 1, not_a_directory("file-link")),
            refused({"dir/fifo/"}, 1, not_a_directory("dir/fifo")),
            refused({"file/"}, 1, not_a_directory("file")),
            refused({""}, 1, mkdir_error("", ENOENT)),
            refused({long_name + "/y"}, 1, mkdir_error(long_name, ENAMETOOLONG)),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "file", "plain", 0644);
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/file", "plain too", 0600);
            if (mkfifo((tmp / "dir/fifo").c_str(), 0600) != 0) {
                throw std::runtime_error("cannot make FIFO");
            }
            make_symlink("nowhere", tmp / "dangling");
            make_symlink("file", tmp / "file-link");
        },
        dirs_command());
}

TEST(InstallerDirectories, ASymbolicLinkToADirectoryIsWalkedThrough) {
    check_cases(
        {
            {{"-m", "700", "link/sub/deeper"},
             0,
             "",
             {directory("real/sub", 0755), directory("real/sub/deeper", 0700),
              link_to("link", "real")}},
            // As the final component the link leads chmod to the directory.
            {{"-m", "750", "link"}, 0, "", {link_to("link", "real"), directory("real", 0750)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "real", 0711);
            make_symlink("real", tmp / "link");
        },
        dirs_command());
}

TEST(InstallerDirectories, AFailedMkdirNamesThePrefixAndKeepsWhatWasMade) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "locked", 0755);
    make_dir(tmp / "mine");
    give_away(tmp / "mine");
    expect_run(make_dirs(tmp, {"locked/x/y"}, true), 1, "", mkdir_error("locked/x", EACCES));
    expect_left(tmp.path, absent("locked/x"));
    expect_run(make_dirs(tmp, {"-m", "700", "mine/new/../../locked/x"}, true), 1, "",
               mkdir_error("mine/new/../../locked/x", EACCES));
    expect_left(tmp.path, directory("mine/new", 0755));
    expect_left(tmp.path, absent("locked/x"));
    // A directory that cannot be searched.
    make_dir(tmp / "mine/closed", 0);
    give_away(tmp / "mine/closed");
    expect_run(make_dirs(tmp, {"mine/closed/x"}, true), 1, "",
               mkdir_error("mine/closed/x", EACCES));
}

TEST(InstallerDirectories, OwnerAndGroupGoToTheFinalDirectoryOnly) {
    REQUIRE_ROOT();
    check_cases(
        {
            {{"-o", "65534", "-g", "65534", "-m", "750", "a/b"},
             0,
             "",
             {directory("a", 0755).owned(0, 0), directory("a/b", 0750).owned(65534, 65534)}},
            // Only -g: the owner stays. Only -o: the group stays.
            {{"-g", "65534", "c"}, 0, "", {directory("c", 0755).owned(0, 65534)}},
            {{"-o", "65534", "c"}, 0, "", {directory("c", 0755).owned(65534, 0)}},
            // A link as the final component: its directory gets the owner.
            {{"-o", "65534", "-g", "65534", "link"},
             0,
             "",
             {directory("real", 0755).owned(65534, 65534), link_to("link", "real").owned(0, 0)}},
            // An existing directory is changed too, and the trailing slash
            // stays on the path the steps are applied to.
            {{"-o", "65534", "-g", "65534", "-m", "701", "real/"},
             0,
             "",
             {directory("real", 0701).owned(65534, 65534)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "real");
            make_symlink("real", tmp / "link");
        },
        dirs_command());
}

// A failed ownership step is reported, and the mode step still comes,
// without the set-user-ID bit meant for the owner that was not given; the
// directory's own set-group-ID bit stays as ever. The directories made
// before it stay.
TEST(InstallerDirectories, AFailedChownStillGivesTheModeWithoutSetUserId) {
    const uid_t uid = harness::unprivileged_uid();
    const gid_t gid = harness::unprivileged_gid();
    check_cases(
        {
            {{"-o", "0", "-m", "755", "mine"},
             1,
             chown_error("mine", EPERM),
             {directory("mine", 0755).owned(uid, gid)}},
            {{"-g", "root", "-m", "700", "mine/new/last"},
             1,
             chown_error("mine/new/last", EPERM),
             {directory("mine/new", 0755).owned(uid, gid),
              directory("mine/new/last", 0700).owned(uid, gid)}},
            {{"-o", "root", "-m", "4755", "mine"},
             1,
             chown_error("mine", EPERM),
             {directory("mine", 0755).owned(uid, gid)}},
            {{"-o", "root", "-m", "5711", "sgid"},
             1,
             chown_error("sgid", EPERM),
             {directory("sgid", 03711).owned(uid, gid)}},
            // Without -m there is no mode step.
            {{"-o", "0", "mine"},
             1,
             chown_error("mine", EPERM),
             {directory("mine", 0700).owned(uid, gid)}},
            // Its own ids are fine to give, set-user-ID bit and all.
            {{"-o", std::to_string(uid), "-m", "4750", "mine/new/last"},
             0,
             "",
             {directory("mine/new/last", 04750).owned(uid, gid)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "mine", 0700);
            give_away(tmp / "mine");
            make_dir(tmp / "sgid", 02700);
            give_away(tmp / "sgid");
        },
        dirs_command(true));
}

// The super-user's chown failing (by the fault library): the directory
// stays root's and gets the mode without the set-user-ID bit.
TEST(InstallerDirectories, AFailedChownAsRootStillGivesTheModeWithoutSetUserId) {
    REQUIRE_ROOT();
    harness::Spawn base = dirs_command();
    preload_faults(base, {{"FAULT_CHOWN_ERRNO", std::to_string(EPERM)}});
    check_cases(
        {
            {{"-o", "65534", "-m", "4755", "made"},
             1,
             chown_error("made", EPERM),
             {directory("made", 0755).owned(0, 0)}},
            {{"-g", "65534", "-m", "6750", "sgid"},
             1,
             chown_error("sgid", EPERM),
             {directory("sgid", 02750).owned(0, 0)}},
        },
        [](const harness::TempDir &tmp) { make_dir(tmp / "sgid", 02700); }, base);
}

// -m gives the final directory the set-group-ID bit it asks for, octal or
// symbolic, whether the directory is new or was there, with or without an
// owner step; a mode that does not ask leaves it as the directory has it.
// As the user running the suite and, for root, as an ordinary user.
TEST(InstallerDirectories, TheSetGroupIdBitAskedForIsGiven) {
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the suite's user");
        const uid_t uid = unprivileged ? unprivileged_id : geteuid();
        const gid_t gid = unprivileged ? unprivileged_id : getegid();
        const auto ends = [uid, gid](const std::string &path, unsigned mode) {
            return std::vector<Left>{directory(path, mode).owned(uid, gid)};
        };
        check_cases(
            {
                {{"-m", "2775", "new"}, 0, "", ends("new", 02775)},
                {{"-m", "2775", "a/b/new"}, 0, "", ends("a/b/new", 02775)},
                {{"-m", "2775", "plain"}, 0, "", ends("plain", 02775)},
                {{"-m", "u=rwx,go=rx,g+s", "plain"}, 0, "", ends("plain", 02755)},
                {{"-m", "ug=rwxs,o=rx", "new/"}, 0, "", ends("new", 06775)},
                {{"-g", std::to_string(gid), "-m", "2770", "plain"}, 0, "", ends("plain", 02770)},
                // Not asked for: the bit stays where it is, and stays away
                // where it is not.
                {{"-m", "775", "with-bit"}, 0, "", ends("with-bit", 02775)},
                {{"-m", "u=rwx,g=rx,o=", "with-bit"}, 0, "", ends("with-bit", 02750)},
                {{"-m", "775", "plain"}, 0, "", ends("plain", 0775)},
                {{"-m", "2775", "with-bit"}, 0, "", ends("with-bit", 02775)},
                {{"with-bit"}, 0, "", ends("with-bit", 02700)},
            },
            [unprivileged](const harness::TempDir &tmp) {
                make_dir(tmp / "plain", 0700);
                make_dir(tmp / "with-bit", 02700);
                if (unprivileged) {
                    for (const char *name : {"plain", "with-bit"}) {
                        give_away(tmp / name);
                    }
                    give_away(tmp.path);
                }
            },
            dirs_command(unprivileged));
    }
}

// The kernel itself keeps the bit from a directory whose group its owner
// is not in; the run asks no more of it and says nothing. An owner step
// that fails grants no set-ID bit at all.
TEST(InstallerDirectories, TheSetGroupIdBitGoesOnlyWithAGroupTheUserHas) {
    REQUIRE_ROOT();
    check_cases(
        {
            // The system drops it, and that is said.
            {{"-m", "2775", "other-group"},
             1,
             dropped_bits("other-group", "set-group-ID bit"),
             {directory("other-group", 0775).owned(unprivileged_id, 0)}},
            {{"-g", "0", "-m", "2775", "mine"},
             1,
             chown_error("mine", EPERM),
             {directory("mine", 0775).owned(unprivileged_id, unprivileged_id)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "other-group", 0700);
            ASSERT_EQ(chown((tmp / "other-group").c_str(), unprivileged_id, 0), 0);
            make_dir(tmp / "mine", 0700);
            give_away(tmp / "mine");
            give_away(tmp.path);
        },
        dirs_command(true));
}

TEST(InstallerDirectories, AChmodFailureIsReported) {
    REQUIRE_ROOT();
    check_cases(
        {{{"-m", "700", "theirs"}, 1, chmod_error("theirs", EPERM), {directory("theirs", 0755)}}},
        [](const harness::TempDir &tmp) { make_dir(tmp / "theirs", 0755); }, dirs_command(true));
}

// The set-group-ID bit of the final directory comes from -m when it asks
// for it, and stays as the directory has it otherwise; every other bit
// comes from -m.
TEST(InstallerDirectories, TheSetGroupIdBitComesFromTheModeOrStaysAsItWas) {
    REQUIRE_ROOT();
    const auto mode = [](const char *bits, const std::string &path, unsigned result) {
        return Case{{"-m", bits, path}, 0, "", {directory(path, result)}};
    };
    check_cases(
        {
            mode("2755", "plain/with-bit", 02755),
            mode("2755", "plain/without", 02755),
            mode("755", "plain/with-bit", 02755),
            mode("2755", "plain/new", 02755),
            // A new directory inherits the bit from its parent.
            mode("755", "setgid/new", 02755),
            mode("4755", "plain/new", 04755),
            mode("4755", "plain/with-bit", 06755),
            mode("1777", "plain/without", 01777),
            mode("7777", "plain/without", 07777),
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "plain", 0755);
            make_dir(tmp / "setgid", 02755);
            make_dir(tmp / "plain/with-bit", 02700);
            make_dir(tmp / "plain/without", 0700);
        },
        dirs_command());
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
TEST(InstallerDirectories, ADirectoryReplacedAfterItsMkdirIsLeftAlone) {
    REQUIRE_ROOT();
    struct Row {
        const char *swap_as; // link (to the victim) or file
        const char *victim;  // file, directory or fifo
        std::vector<std::string> options;
    };
    const std::vector<std::string> all = {"-m", "4755", "-o", "65534", "-g", "65534"};
    const std::vector<Row> rows = {
        {"link", "file", all},
        {"link", "file", {"-m", "4755"}},
        {"link", "file", {"-g", "65534"}},
        {"link", "directory", {"-o", "65534", "-m", "4777"}},
        {"link", "fifo", all},
        {"file", "file", all},
        {"file", "file", {"-m", "4755"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(
            harness::describe(std::string(row.swap_as) + " to a " + row.victim, row.options));
        harness::TempDir tmp;
        make_dir(tmp / "shared", 0777);
        make_victim(tmp / "victim", row.victim);
        const auto victim_before = snapshot(tmp / "victim");
        std::vector<std::string> args = row.options;
        args.push_back("shared/new");
        harness::Spawn spawn = make_dirs(tmp, args);
        // The walk makes each directory relative to its parent's descriptor.
        preload_hostile(spawn, {{"HOSTILE_AFTER_MKDIR", "new"},
                                {"HOSTILE_MKDIR_AS", row.swap_as},
                                {"HOSTILE_VICTIM", tmp / "victim"},
                                {"HOSTILE_LOG", tmp / "attack"}});
        spawn.timeout_ms = 5000;
        expect_run(spawn, 1, "", not_a_directory("shared/new"));
        ASSERT_EQ(harness::read_file(tmp / "attack"), "mkdir new\n");
        EXPECT_EQ(snapshot(tmp / "victim"), victim_before);
        if (std::string(row.swap_as) == "file") {
            expect_left(tmp.path, file("shared/new", "planted\n", 0644).owned(0, 0));
        } else {
            expect_left(tmp.path, link_to("shared/new", tmp / "victim"));
        }
    }
}

// A final link that was there when the walk reached it is followed, but
// what it leads to is examined again when it is opened: a FIFO put in its
// place does not block the run, and a link to a file changes nothing.
TEST(InstallerDirectories, AFinalLinkReplacedBeforeTheOpenIsLeftAlone) {
    REQUIRE_ROOT();
    for (const char *swap_as : {"fifo", "device"}) {
        SCOPED_TRACE(swap_as);
        harness::TempDir tmp;
        make_dir(tmp / "shared", 0777);
        make_dir(tmp / "real", 0700);
        make_symlink(tmp / "real", tmp / "shared/link");
        make_victim(tmp / "victim", "file");
        const auto victim_before = snapshot(tmp / "victim");
        harness::Spawn spawn =
            make_dirs(tmp, {"-o", "65534", "-g", "65534", "-m", "4755", "shared/link"});
        preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "link"},
                                {"HOSTILE_OPEN_AS", swap_as},
                                {"HOSTILE_DEVICE", tmp / "victim"},
                                {"HOSTILE_LOG", tmp / "attack"}});
        spawn.timeout_ms = 5000;
        expect_run(spawn, 1, "", not_a_directory("shared/link"));
        ASSERT_EQ(harness::read_file(tmp / "attack"), "open link\n");
        EXPECT_EQ(snapshot(tmp / "victim"), victim_before);
        expect_left(tmp.path, directory("real", 0700).owned(0, 0));
        if (std::string(swap_as) == "fifo") {
            expect_left(tmp.path, fifo("shared/link", 0644).owned(0, 0));
        }
    }
}

// Its owner may change a directory it cannot read, and so may the run.
TEST(InstallerDirectories, AnUnreadableDirectoryOfTheUserIsStillAdjusted) {
    REQUIRE_ROOT();
    // One directory of the user's per starting mode, and a link to the
    // first; each ends with the user's ids.
    const auto ends = [](const char *path, unsigned mode) {
        return std::vector<Left>{directory(path, mode).owned(unprivileged_id, unprivileged_id)};
    };
    check_cases(
        {
            {{"-m", "751", "m0"}, 0, "", ends("m0", 0751)},
            {{"-m", "751", "m300"}, 0, "", ends("m300", 0751)},
            {{"-o", "65534", "-g", "65534", "-m", "750", "m0"}, 0, "", ends("m0", 0750)},
            {{"-g", "65534", "m300"}, 0, "", ends("m300", 0300)},
            {{"-o", "65534", "m300"}, 0, "", ends("m300", 0300)},
            {{"-m", "705", "link"}, 0, "", ends("m0", 0705)},
            {{"-g", "65534", "-m", "705", "m0/"}, 0, "", ends("m0", 0705)},
            // "." names the directory before it, which the walk holds: it
            // is not looked up, so that one the user cannot search is
            // still reached, as without the "." (the system's own lookup
            // of m0/. would be refused).
            {{"-m", "751", "m0/."}, 0, "", ends("m0", 0751)},
            {{"-m", "715", "m0/./."}, 0, "", ends("m0", 0715)},
            {{"m0/./"}, 0, "", ends("m0", 0)},
            {{"-m", "755", "m2300"}, 0, "", ends("m2300", 02755)},
            {{"-m", "2755", "m300"}, 0, "", ends("m300", 02755)},
            // Refused for lack of privilege, not for the kind of descriptor;
            // the mode still comes.
            {{"-o", "0", "-m", "755", "m300"}, 1, chown_error("m300", EPERM), ends("m300", 0755)},
        },
        [](const harness::TempDir &tmp) {
            for (const auto &[name, mode] :
                 {std::pair{"m0", 0U}, std::pair{"m300", 0300U}, std::pair{"m2300", 02300U}}) {
                make_dir(tmp / name, mode);
                give_away(tmp / name);
            }
            make_symlink("m0", tmp / "link");
        },
        dirs_command(true));
}

// A directory the user can reach but neither owns nor may read is opened
// path-only, and its mode is refused for lack of ownership, not for the
// kind of descriptor.
TEST(InstallerDirectories, AnUnreadableDirectoryOfAnotherUserIsRefused) {
    REQUIRE_ROOT();
    check_cases(
        {{{"-m", "755", "theirs"},
          1,
          chmod_error("theirs", EPERM),
          {directory("theirs", 0311).owned(0, 0)},
          true}},
        [](const harness::TempDir &tmp) { make_dir(tmp / "theirs", 0311); }, dirs_command(true));
}

// A kernel without fchmodat2: a path-only descriptor is changed through
// its name under /proc, and so is a directory of another user's refused.
TEST(InstallerDirectories, WithoutFchmodat2AnUnreadableDirectoryGoesThroughProc) {
    REQUIRE_ROOT();
    harness::Spawn base = dirs_command(true);
    preload_faults(base,
                   {{"FAULT_SYSCALL", "452"}, {"FAULT_SYSCALL_ERRNO", std::to_string(ENOSYS)}});
    check_cases(
        {
            {{"-m", "751", "mine"},
             0,
             "",
             {directory("mine", 0751).owned(unprivileged_id, unprivileged_id)}},
            {{"-m", "755", "theirs"},
             1,
             chmod_error("theirs", EPERM),
             {directory("theirs", 0311)},
             true},
            // The special bits go that way too, the directory's own
            // set-group-ID bit included.
            {{"-m", "1755", "mine"},
             0,
             "",
             {directory("mine", 01755).owned(unprivileged_id, unprivileged_id)}},
            {{"-m", "4711", "mine"},
             0,
             "",
             {directory("mine", 04711).owned(unprivileged_id, unprivileged_id)}},
            {{"-m", "5755", "group-kept"},
             0,
             "",
             {directory("group-kept", 07755).owned(unprivileged_id, unprivileged_id)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "mine", 0300);
            give_away(tmp / "mine");
            make_dir(tmp / "group-kept", 02300);
            give_away(tmp / "group-kept");
            make_dir(tmp / "theirs", 0311);
        },
        base);
}

// fchmodat2 refused for any other reason than its absence: that refusal
// is the line, and /proc is not tried instead.
TEST(InstallerDirectories, AFailingFchmodat2IsReportedAndNotWorkedAround) {
    REQUIRE_ROOT();
    harness::Spawn base = dirs_command(true);
    preload_faults(base, {{"FAULT_SYSCALL", "452"}, {"FAULT_SYSCALL_ERRNO", std::to_string(EIO)}});
    check_cases(
        {{{"-m", "751", "mine"},
          1,
          chmod_error("mine", EIO),
          {directory("mine", 0300).owned(unprivileged_id, unprivileged_id)},
          true}},
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "mine", 0300);
            give_away(tmp / "mine");
        },
        base);
}

// The ordinary cases need nothing from /proc.
TEST(InstallerDirectories, WorksInARootWithoutProc) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    ASSERT_FALSE(harness::exists(root / "proc/self/fd"));
    expect_run(in_bare_root(root.path, {"-d", "-m", "750", "a/b"}), 0, "", "");
    expect_left(root.path, directory("a", 0755));
    expect_left(root.path, directory("a/b", 0750));
    make_dir(root / "existing", 0700);
    expect_run(
        in_bare_root(root.path, {"-d", "-o", "65534", "-g", "65534", "-m", "751", "existing"}), 0,
        "", "");
    expect_left(root.path, directory("existing", 0751).owned(unprivileged_id, unprivileged_id));
    make_symlink("existing", root / "link");
    expect_run(in_bare_root(root.path, {"-d", "-m", "705", "link"}), 0, "", "");
    expect_left(root.path, directory("existing", 0705));
    harness::write_file(root / "file", "plain\n");
    expect_run(in_bare_root(root.path, {"-d", "-m", "700", "file"}), 1, "",
               not_a_directory("file"));
    expect_left(root.path, file("file", "plain\n", 0644));
}

// On this kernel the unreadable case does not need /proc either.
TEST(InstallerDirectories, AnUnreadableDirectoryNeedsNoProc) {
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
    expect_run(in_bare_root(root.path, {"-d", "-g", "65534", "-m", "751", "mine"},
                            {"--userspec=65534:65534", "--groups="}),
               0, "", "");
    expect_left(root.path, directory("mine", 0751));
}

TEST(InstallerDirectories, StripIsNeverRunInDirectoryMode) {
    harness::TempDir tmp;
    harness::Spawn spawn = make_dirs(tmp, {"-s", "made"});
    use_strip(tmp, spawn, "#!/bin/sh\necho strip ran\n");
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, directory("made", 0755));
}

// Several operands: each is a path of its own, made as a single one is,
// with its final directory given the owner, group and mode.
TEST(InstallerDirectories, EveryOperandIsMadeAndAFailureLeavesTheOthers) {
    check_cases(
        {
            {{"-m", "750", "bin", "share/man/man1"},
             0,
             "",
             {directory("bin", 0750), directory("share", 0755), directory("share/man", 0755),
              directory("share/man/man1", 0750)}},
            // A later operand can be an earlier one's intermediate, and
            // then it is a final directory too.
            {{"-m", "700", "a/b", "a", "a/b"},
             0,
             "",
             {directory("a", 0700), directory("a/b", 0700)}},
            {{"-m", "700", "x", "file/sub", "y"},
             1,
             not_a_directory("file"),
             {directory("x", 0700), directory("y", 0700), file("file", "plain", 0644)}},
            {{"", "made", "file", "made/deeper"},
             1,
             mkdir_error("", ENOENT) + not_a_directory("file"),
             {directory("made", 0755), directory("made/deeper", 0755)}},
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "file", "plain"); },
        dirs_command());
}

TEST(InstallerDirectories, EveryOperandGetsTheOwnerAndAFailedOneLeavesTheOthers) {
    REQUIRE_ROOT();
    check_cases({{{"-o", "65534", "-g", "65534", "-m", "751", "p/q", "r"},
                  0,
                  "",
                  {directory("p", 0755).owned(0, 0), directory("p/q", 0751).owned(65534, 65534),
                   directory("r", 0751).owned(65534, 65534)}}},
                {}, dirs_command());
    // As an ordinary user: a directory of someone else's is refused its
    // owner and its mode; the user's own get both.
    check_cases(
        {{{"-o", "65534", "-m", "750", "mine/a", "theirs", "mine/b"},
          1,
          chown_error("theirs", EPERM) + chmod_error("theirs", EPERM),
          {directory("mine/a", 0750).owned(unprivileged_id, unprivileged_id),
           directory("theirs", 0705).owned(0, 0),
           directory("mine/b", 0750).owned(unprivileged_id, unprivileged_id)}}},
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "mine", 0755);
            give_away(tmp / "mine");
            make_dir(tmp / "theirs", 0705);
        },
        dirs_command(true));
}

} // namespace

namespace {

TEST(InstallerDirectories, AFailedStatusReadOfTheFinalDirectoryChangesNothing) {
    // As the super-user the ids are another user's; otherwise the user's
    // own, which its chown would accept.
    const bool root = harness::is_root();
    const std::string uid = std::to_string(root ? unprivileged_id : geteuid());
    const std::string gid = std::to_string(root ? unprivileged_id : getegid());
    const uid_t owner = geteuid();
    const gid_t group = getegid();
    const std::string failed = stat_error("new", EIO);
    const auto failing = [](const std::string &path) {
        harness::Spawn spawn = command();
        spawn.argv.push_back("-d");
        preload_faults(spawn, {{"FAULT_FSTAT_PATH", path}});
        return spawn;
    };
    check_cases(
        {
            {{"-o", uid, "new"}, 1, failed, {directory("new", 0755).owned(owner, group)}},
            {{"-g", gid, "-m", "700", "new"},
             1,
             failed,
             {directory("new", 0755).owned(owner, group)}},
            {{"-o", uid, "-g", gid, "-m", "4711", "new/"},
             1,
             stat_error("new/", EIO),
             {directory("new", 0755).owned(owner, group)}},
        },
        {}, failing("new"));
    // Found rather than made: as it was. With -m alone too, where a mode
    // set without the status would drop the set-group-ID bit.
    const auto existing = [](const harness::TempDir &tmp) {
        make_dir(tmp / "old");
        make_dir(tmp / "old/new", 02751);
    };
    check_cases({{{"-o", uid, "-m", "700", "old/new"},
                  1,
                  stat_error("old/new", EIO),
                  {directory("old/new", 02751).owned(owner, group)}},
                 {{"-m", "700", "old/new"},
                  1,
                  stat_error("old/new", EIO),
                  {directory("old/new", 02751).owned(owner, group)}}},
                existing, failing("old/new"));
}

} // namespace
