// SPDX-License-Identifier: MIT
// -o and -g: names and numbers and how numbers are read, the arguments
// that end the run, the ownership step as the super-user and as an
// ordinary user, where the id that was not asked for comes from, and what
// a failed copy leaves unsaid.
#include "support.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

constexpr uid_t keep = 0; // what a file made by the super-user starts with

// Options before "src dest"; the file must end with these ids and mode.
Case owned(std::vector<std::string> options, uid_t uid, gid_t gid, unsigned mode = 0755) {
    options.insert(options.end(), {"src", "dest"});
    return {options, 0, "", {file("dest", "owned", mode).owned(uid, gid)}};
}

void with_source(const harness::TempDir &tmp) {
    harness::write_file(tmp / "src", "owned");
}

TEST(InstallerOwner, NamesAndNumbersAsRoot) {
    REQUIRE_ROOT();
    const passwd *nobody = getpwnam("nobody");
    const group *nogroup = getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr) {
        GTEST_SKIP() << "no account nobody or no group nogroup";
    }
    const uid_t u = nobody->pw_uid;
    const gid_t g = nogroup->gr_gid;
    std::vector<Case> cases = {
        owned({"-o", "nobody"}, u, keep),
        owned({"-o", "65534"}, 65534, keep),
        owned({"-g", "nogroup"}, keep, g),
        owned({"-g", "65534"}, keep, 65534),
        owned({"-o", "nobody", "-g", "nogroup"}, u, g),
        owned({"-g", "nogroup", "-o", "nobody"}, u, g),
        owned({"-o", "123456"}, 123456, keep),
        owned({"-g", "70000"}, keep, 70000),
        // The largest id there is: one more is chown's "unchanged".
        owned({"-o", "4294967294", "-g", "4294967294"}, 4294967294U, 4294967294U),
        owned({"-o", "0004294967294"}, 4294967294U, keep),
        // The last of each wins.
        owned({"-o", "65534", "-o", "0"}, 0, keep),
        owned({"-g", "65534", "-g", "0"}, keep, 0),
        // The mode comes after the ownership step, which clears these bits.
        owned({"-o", "nobody", "-m", "4755"}, u, keep, 04755),
        owned({"-g", "nogroup", "-m", "2755"}, keep, g, 02755),
        owned({"-o", "nobody", "-g", "nogroup", "-m", "6711"}, u, g, 06711),
    };
    if (const group *staff = getgrnam("staff")) {
        cases.push_back(owned({"-g", "staff"}, keep, staff->gr_gid));
    }
    if (const passwd *daemon = getpwnam("daemon")) {
        cases.push_back(owned({"-o", "daemon", "-o", "nobody"}, u, keep));
        cases.push_back(owned({"-o", "nobody", "-o", "daemon"}, daemon->pw_uid, keep));
    }
    check_cases(cases, with_source);
}

TEST(InstallerOwner, AllFilesIntoADirectoryGetTheOwner) {
    REQUIRE_ROOT();
    check_cases({{{"-o", "65534", "-g", "65534", "-m", "640", "one", "two", "dir"},
                  0,
                  "",
                  {file("dir/one", "1", 0640).owned(65534, 65534),
                   file("dir/two", "2", 0640).owned(65534, 65534)}}},
                [](const harness::TempDir &tmp) {
                    harness::write_file(tmp / "one", "1");
                    harness::write_file(tmp / "two", "2");
                    make_dir(tmp / "dir");
                });
}

// Looked up the moment they are scanned: the first bad one speaks, and a
// later bad option letter is never reached.
TEST(InstallerOwner, UnresolvableArgumentsEndTheRunBeforeAnyOperand) {
    check_cases(
        {
            refused({"-o", "+5", "src", "dir/new"}, 1, unknown_user("+5")),
            refused({"-o", "-5", "src", "dir/new"}, 1, unknown_user("-5")),
            refused({"-o", "5x", "src", "dir/new"}, 1, unknown_user("5x")),
            // A sign after the digits, which sorts below them.
            refused({"-o", "1+", "src", "dir/new"}, 1, unknown_user("1+")),
            refused({"-o", "+0", "src", "dir/new"}, 1, unknown_user("+0")),
            refused({"-o", "no-such-account", "src", "dir/new"}, 1,
                    unknown_user("no-such-account")),
            refused({"-o", " ", "src", "dir/new"}, 1, unknown_user(" ")),
            refused({"-o", "7 ", "src", "dir/new"}, 1, unknown_user("7 ")),
            // Only digits make a number: none at all, blanks or a sign in
            // front are no number either, and none of these is root.
            refused({"-o", "", "src", "dir/new"}, 1, unknown_user("")),
            refused({"-o", " 77", "src", "dir/new"}, 1, unknown_user(" 77")),
            refused({"-o", "\t5", "src", "dir/new"}, 1, unknown_user("\\0115")),
            refused({"-o", " -5", "src", "dir/new"}, 1, unknown_user(" -5")),
            refused({"-g", "", "src", "dir/new"}, 1, unknown_group("")),
            refused({"-g", " 77", "src", "dir/new"}, 1, unknown_group(" 77")),
            // Nor does a number beyond the largest id wrap around or stop
            // at chown's "unchanged": 2^32 - 1, 2^32, 2^32 + 1, 2^64 and more.
            refused({"-o", "4294967295", "src", "dir/new"}, 1, unknown_user("4294967295")),
            refused({"-o", "4294967296", "src", "dir/new"}, 1, unknown_user("4294967296")),
            refused({"-o", "4294967297", "src", "dir/new"}, 1, unknown_user("4294967297")),
            refused({"-o", "18446744073709551616", "src", "dir/new"}, 1,
                    unknown_user("18446744073709551616")),
            refused({"-o", "99999999999999999999999999", "src", "dir/new"}, 1,
                    unknown_user("99999999999999999999999999")),
            refused({"-g", "4294967295", "src", "dir/new"}, 1, unknown_group("4294967295")),
            refused({"-g", "4294967296", "src", "dir/new"}, 1, unknown_group("4294967296")),
            refused({"-d", "-o", "4294967295", "made"}, 1, unknown_user("4294967295")),
            refused({"-d", "-g", "", "made"}, 1, unknown_group("")),
            refused({"-g", "+5", "src", "dir/new"}, 1, unknown_group("+5")),
            refused({"-g", "-5", "src", "dir/new"}, 1, unknown_group("-5")),
            refused({"-g", "5x", "src", "dir/new"}, 1, unknown_group("5x")),
            refused({"-g", "no-such-group", "src", "dir/new"}, 1, unknown_group("no-such-group")),
            refused({"-g", "+5", "-o", "-5", "src", "dir/new"}, 1, unknown_group("+5")),
            refused({"-o", "bogus", "-g", "bogus", "src", "dir/new"}, 1, unknown_user("bogus")),
            refused({"-o", "0", "-o", "bogus", "src", "dir/new"}, 1, unknown_user("bogus")),
            refused({"-o", "bogus", "-x", "src", "dir/new"}, 1, unknown_user("bogus")),
            refused({"-o", "bogus", "-m", "src", "dir/new"}, 1, unknown_user("bogus")),
            refused({"-d", "-g", "5x", "src", "dir/new"}, 1, unknown_group("5x")),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "x");
            make_dir(tmp / "dir");
        });
}

// An ordinary user may only give a file away to itself: every other owner
// or group fails in chown, and the file still gets its mode, without the
// set-user-ID and set-group-ID bits meant for the owner it did not get.
TEST(InstallerOwner, UnprivilegedChownFailsAndTheModeLosesItsSetIdBits) {
    const std::string denied = chown_error("out/f", EPERM);
    const std::string own_uid = std::to_string(harness::unprivileged_uid());
    const std::string own_gid = std::to_string(harness::unprivileged_gid());
    const auto mine = [](unsigned mode) {
        return std::vector<Left>{
            file("out/f", "mine", mode)
                .owned(harness::unprivileged_uid(), harness::unprivileged_gid())};
    };
    harness::TempDir tools;
    harness::Spawn base = command();
    use_strip(tools, base, "#!/bin/sh\n");
    base.unprivileged = true;
    check_cases(
        {
            {{"-o", "0", "src", "out/f"}, 1, denied, mine(0755)},
            {{"-o", "root", "-m", "4755", "src", "out/f"}, 1, denied, mine(0755)},
            {{"-g", "0", "-m", "2755", "src", "out/f"}, 1, denied, mine(0755)},
            {{"-o", "0", "-m", "7750", "src", "out/f"}, 1, denied, mine(01750)},
            {{"-o", "0", "-m", "4750", "-s", "src", "out/f"}, 1, denied, mine(0750)},
            // Its own ids are fine to give, set-ID bits and all.
            {{"-o", own_uid, "-g", own_gid, "src", "out/f"}, 0, "", mine(0755)},
            {{"-o", own_uid, "-g", own_gid, "-m", "6755", "src", "out/f"}, 0, "", mine(06755)},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "mine");
            make_dir(tmp / "out");
            give_away(tmp / "out");
        },
        base);
}

// The super-user's chown failing (here by the fault library, as on a file
// system that refuses it): the file stays root's, without set-ID bits.
TEST(InstallerOwner, AFailedChownAsRootLeavesNoSetIdBits) {
    REQUIRE_ROOT();
    const std::string denied = chown_error("dest", EPERM);
    harness::TempDir tools;
    harness::Spawn base = command();
    use_strip(tools, base, "#!/bin/sh\n");
    preload_faults(base, {{"FAULT_CHOWN_ERRNO", std::to_string(EPERM)}});
    check_cases(
        {
            {{"-o", "65534", "-m", "4755", "src", "dest"},
             1,
             denied,
             {file("dest", "owned", 0755).owned(0, 0)}},
            {{"-g", "65534", "-m", "2750", "src", "dest"},
             1,
             denied,
             {file("dest", "owned", 0750).owned(0, 0)}},
            {{"-o", "65534", "-g", "65534", "-m", "6711", "-s", "src", "dest"},
             1,
             denied,
             {file("dest", "owned", 0711).owned(0, 0)}},
            // Without -o and -g there is no chown to fail.
            {{"-m", "4755", "src", "dest"}, 0, "", {file("dest", "owned", 04755).owned(0, 0)}},
        },
        with_source, base);
}

// A name in the account database whose id is all 32 bits set, which chown
// would take for "unchanged", names nobody (the fault library answers for
// the name here).
TEST(InstallerOwner, ANameWhoseIdIsTheUnchangedOneIsUnknown) {
    harness::Spawn base = command();
    preload_faults(base, {{"FAULT_NO_ID_NAME", "everyone"}});
    check_cases(
        {
            refused({"-o", "everyone", "-m", "4755", "src", "dest"}, 1, unknown_user("everyone")),
            refused({"-g", "everyone", "-m", "2755", "src", "dest"}, 1, unknown_group("everyone")),
            refused({"-d", "-o", "everyone", "made"}, 1, unknown_user("everyone")),
        },
        with_source, base);
}

// A user or group whose name is all digits is found by its name, not
// taken for the number it spells. Such accounts are not to be added to
// the machine, so the account files are replaced for this test's own
// mount namespace only, and the programs it starts.
TEST(InstallerOwner, AnAllDigitNameWinsOverTheNumber) {
    REQUIRE_ROOT();
    harness::TempDir accounts;
    harness::write_file(accounts / "passwd", harness::read_file("/etc/passwd") +
                                                 "4242:x:4343:4343::/nonexistent:/bin/false\n");
    harness::write_file(accounts / "group", harness::read_file("/etc/group") + "4242:x:4444:\n");
    PrivateMounts mounts;
    mounts.bind(accounts / "passwd", "/etc/passwd");
    mounts.bind(accounts / "group", "/etc/group");
    const passwd *user = getpwnam("4242");
    const group *grp = getgrnam("4242");
    if (user == nullptr || user->pw_uid != 4343 || grp == nullptr || grp->gr_gid != 4444) {
        GTEST_SKIP() << "the account database is not read from /etc/passwd and /etc/group here";
    }
    check_cases(
        {
            owned({"-o", "4242"}, 4343, keep),
            owned({"-g", "4242"}, keep, 4444),
            owned({"-o", "4242", "-g", "4242", "-m", "4711"}, 4343, 4444, 04711),
            // Digits that name no account are still a number.
            owned({"-o", "4343", "-g", "4343"}, 4343, 4343),
        },
        with_source);
    check_cases({{{"-d", "-o", "4242", "-g", "4242", "made"},
                  0,
                  "",
                  {directory("made", 0755).owned(4343, 4444)}}});
}

} // namespace

namespace {

// Numbers are decimal whatever they begin with: no octal, no hexadecimal.
TEST(InstallerOwner, NumbersAreDecimalWithLeadingZeros) {
    REQUIRE_ROOT();
    const auto installed = [](std::vector<std::string> options, uid_t uid, gid_t gid) {
        options.insert(options.end(), {"src", "dest"});
        return Case{options, 0, "", {file("dest", "x").owned(uid, gid)}};
    };
    const auto made = [](std::vector<std::string> options, uid_t uid, gid_t gid) {
        options.insert(options.begin(), "-d");
        options.push_back("made");
        return Case{options, 0, "", {directory("made", 0755).owned(uid, gid)}};
    };
    check_cases(
        {
            installed({"-o", "010"}, 10, 0),
            installed({"-g", "010"}, 0, 10),
            installed({"-o", "0010", "-g", "00012"}, 10, 12),
            installed({"-o", "08", "-g", "09"}, 8, 9),
            made({"-o", "010", "-g", "011"}, 10, 11),
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "x"); });
}

TEST(InstallerOwner, AHexadecimalNumberIsAnUnknownName) {
    check_cases(
        {
            refused({"-o", "0x10", "src", "dest"}, 1, unknown_user("0x10")),
            refused({"-o", "0X1f", "src", "dest"}, 1, unknown_user("0X1f")),
            refused({"-g", "0x10", "src", "dest"}, 1, unknown_group("0x10")),
            refused({"-g", "0x0", "src", "dest"}, 1, unknown_group("0x0")),
            refused({"-d", "-o", "0x10", "made"}, 1, unknown_user("0x10")),
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "x"); });
}

constexpr uid_t someone = 4321;     // owns what is there beforehand
constexpr gid_t their_group = 4322; // the group of its directories
constexpr gid_t old_group = 4323;   // the group of the file to be replaced

// The id that was not asked for is the object's own: the directory's as
// it is, the new file's as the file system made it (in a set-group-ID
// directory, that directory's group). Never the running user's, never
// that of the file being replaced.
TEST(InstallerOwner, TheIdNotAskedForIsTheObjectsOwn) {
    REQUIRE_ROOT();
    check_cases(
        {
            {{"-d", "-g", "0", "theirs"}, 0, "", {directory("theirs", 0750).owned(someone, 0)}},
            {{"-d", "-o", "0", "theirs"}, 0, "", {directory("theirs", 0750).owned(0, their_group)}},
            {{"-d", "-o", "0", "-m", "700", "theirs"},
             0,
             "",
             {directory("theirs", 0700).owned(0, their_group)}},
            {{"-o", "65534", "src", "shared/prog"},
             0,
             "",
             {file("shared/prog", "new\n").owned(65534, their_group)}},
            {{"-g", "65534", "src", "shared/prog"},
             0,
             "",
             {file("shared/prog", "new\n").owned(0, 65534)}},
            {{"-o", "65534", "-m", "644", "src", "shared"},
             0,
             "",
             {file("shared/src", "new\n", 0644).owned(65534, their_group)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "theirs", 0750);
            make_dir(tmp / "shared", 02775);
            harness::write_file(tmp / "src", "new\n");
            harness::write_file(tmp / "shared/prog", "old\n");
            for (const std::string path : {"theirs", "shared"}) {
                ASSERT_EQ(lchown((tmp / path).c_str(), someone, their_group), 0) << path;
            }
            ASSERT_EQ(lchown((tmp / "shared/prog").c_str(), someone, old_group), 0);
            // A change of owner leaves a directory's set-group-ID bit.
            ASSERT_EQ(lstat_of(tmp / "shared").st_mode & 07777, 02775U);
        });
}

// A copy that fails ends that file: its line is the only one, with no
// line from an ownership step that an ordinary user could not take.
TEST(InstallerOwner, AFailedCopyIsTheOnlyLineForAnOrdinaryUserAskingForAnOwner) {
    const bool root = harness::is_root();
    harness::TempDir probe;
    const std::string data = pattern(3 * block_size(probe.path));
    struct Row {
        std::vector<std::string> options;
        bool read_fault; // a read error instead of the file size limit
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"-o", "0"}, false, write_error("out/dest", EFBIG)},
        {{"-g", "0", "-m", "4755"}, false, write_error("out/dest", EFBIG)},
        {{"-o", "0", "-g", "0"}, true, read_error("src", EIO)},
        {{"-o", "0", "-s"}, true, read_error("src", EIO)},
    };
    for (const Row &row : rows) {
        harness::Spawn base = command();
        // A strip that would speak up, should one be started.
        use_strip(probe, base, "#!/bin/sh\necho \"strip $1\" >&2\n");
        base.unprivileged = root;
        base.argv.insert(base.argv.end(), row.options.begin(), row.options.end());
        if (row.read_fault) {
            preload_faults(base, {{"FAULT_READ_AT", "2"}});
        } else {
            base.limits.push_back({RLIMIT_FSIZE, 2 * block_size(probe.path) + 100});
        }
        check_cases(
            {{{"src", "out/dest"}, 1, row.err, {absent("out/dest")}}},
            [&data, root](const harness::TempDir &tmp) {
                harness::write_file(tmp / "src", data);
                make_dir(tmp / "out");
                if (root) {
                    give_away(tmp / "out");
                }
            },
            base);
    }
}

} // namespace
