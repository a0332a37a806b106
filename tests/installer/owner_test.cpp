// -o and -g: names and numbers, the arguments that end the run, and the
// ownership step as the super-user and as an ordinary user.
#include "support.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

using namespace install_test;

namespace {

constexpr uid_t keep = 0; // what a file made by the super-user starts with

struct OwnerCase {
    std::vector<std::string> options;
    uid_t uid;
    gid_t gid;
    unsigned mode;
};

void check_owner_cases(const std::vector<OwnerCase> &cases) {
    for (const OwnerCase &c : cases) {
        std::string label;
        for (const std::string &o : c.options) {
            label += "'" + o + "' ";
        }
        SCOPED_TRACE(label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "owned");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src", "dest"});
        expect_run(harness::run(command(tmp.path, args)), 0, "");
        const struct stat st = lstat_of(tmp / "dest");
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(harness::read_file(tmp / "dest"), "owned");
    }
}

TEST(InstallOwner, NamesAndNumbersAsRoot) {
    REQUIRE_ROOT();
    const passwd *nobody = getpwnam("nobody");
    const group *nogroup = getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr) {
        GTEST_SKIP() << "no account nobody or no group nogroup";
    }
    const uid_t u = nobody->pw_uid;
    const gid_t g = nogroup->gr_gid;
    std::vector<OwnerCase> cases = {
        {{"-o", "nobody"}, u, keep, 0755},
        {{"-o", "65534"}, 65534, keep, 0755},
        {{"-g", "nogroup"}, keep, g, 0755},
        {{"-g", "65534"}, keep, 65534, 0755},
        {{"-o", "nobody", "-g", "nogroup"}, u, g, 0755},
        {{"-g", "nogroup", "-o", "nobody"}, u, g, 0755},
        {{"-o", "123456"}, 123456, keep, 0755},
        {{"-g", "70000"}, keep, 70000, 0755},
        {{"-o", " 77"}, 77, keep, 0755},
        // The last of each wins; each of these shows a conversion to 0.
        {{"-o", "65534", "-o", "0"}, 0, keep, 0755},
        {{"-o", "65534", "-o", ""}, 0, keep, 0755},
        {{"-o", "65534", "-o", "4294967296"}, 0, keep, 0755},
        {{"-g", "65534", "-g", ""}, keep, 0, 0755},
        {{"-g", "65534", "-g", "4294967296"}, keep, 0, 0755},
        {{"-o", "4294967297"}, 1, keep, 0755},
        // Blanks come before the sign here, so the number is accepted and
        // wraps: 2^64 - 5, narrowed to 32 bits.
        {{"-o", " -5"}, 4294967291U, keep, 0755},
        // All 32 bits set means "leave the owner alone" to chown.
        {{"-o", "99999999999999999999999999", "-g", "nogroup"}, keep, g, 0755},
        {{"-o", "4294967295", "-g", "nogroup"}, keep, g, 0755},
        // The mode comes after the ownership step, which clears these bits.
        {{"-o", "nobody", "-m", "4755"}, u, keep, 04755},
        {{"-g", "nogroup", "-m", "2755"}, keep, g, 02755},
        {{"-o", "nobody", "-g", "nogroup", "-m", "6711"}, u, g, 06711},
    };
    if (const group *staff = getgrnam("staff")) {
        cases.push_back({{"-g", "staff"}, keep, staff->gr_gid, 0755});
    }
    if (const passwd *daemon = getpwnam("daemon")) {
        cases.push_back({{"-o", "daemon", "-o", "nobody"}, u, keep, 0755});
        cases.push_back({{"-o", "nobody", "-o", "daemon"}, daemon->pw_uid, keep, 0755});
    }
    check_owner_cases(cases);
}

TEST(InstallOwner, AllFilesIntoADirectoryGetTheOwner) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    harness::write_file(tmp / "one", "1");
    harness::write_file(tmp / "two", "2");
    make_dir(tmp / "dir");
    expect_run(harness::run(command(
                   tmp.path, {"-o", "65534", "-g", "65534", "-m", "640", "one", "two", "dir"})),
               0, "");
    for (const char *name : {"dir/one", "dir/two"}) {
        SCOPED_TRACE(name);
        const struct stat st = lstat_of(tmp / name);
        EXPECT_EQ(st.st_uid, 65534U);
        EXPECT_EQ(st.st_gid, 65534U);
        EXPECT_EQ(st.st_mode & 07777, 0640U);
    }
}

TEST(InstallOwner, UnresolvableArgumentsEndTheRunBeforeAnyOperand) {
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-o", "+5"}, "install: unknown user +5.\n"},
        {{"-o", "-5"}, "install: unknown user -5.\n"},
        {{"-o", "5x"}, "install: unknown user 5x.\n"},
        {{"-o", "+0"}, "install: unknown user +0.\n"},
        {{"-o", "no-such-account"}, "install: unknown user no-such-account.\n"},
        {{"-o", " "}, "install: unknown user  .\n"},
        {{"-o", "7 "}, "install: unknown user 7 .\n"},
        {{"-g", "+5"}, "install: unknown group +5.\n"},
        {{"-g", "-5"}, "install: unknown group -5.\n"},
        {{"-g", "5x"}, "install: unknown group 5x.\n"},
        {{"-g", "no-such-group"}, "install: unknown group no-such-group.\n"},
        // Looked up the moment they are scanned: the first bad one speaks,
        // and a later bad option letter is never reached.
        {{"-g", "+5", "-o", "-5"}, "install: unknown group +5.\n"},
        {{"-o", "bogus", "-g", "bogus"}, "install: unknown user bogus.\n"},
        {{"-o", "0", "-o", "bogus"}, "install: unknown user bogus.\n"},
        {{"-o", "bogus", "-x"}, "install: unknown user bogus.\n"},
        {{"-o", "bogus", "-m"}, "install: unknown user bogus.\n"},
        {{"-d", "-g", "5x"}, "install: unknown group 5x.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "x");
        make_dir(tmp / "dir");
        const auto before = snapshot(tmp.path);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src", "dir/new"});
        expect_run(harness::run(command(tmp.path, args)), 1, c.err);
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

// An ordinary user may only give a file away to itself: every other owner
// or group fails in chown, and the file still gets its mode.
TEST(InstallOwner, UnprivilegedChownFailsButTheModeIsStillSet) {
    REQUIRE_ROOT();
    struct Case {
        std::vector<std::string> options;
        bool chown_fails;
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {{"-o", "0"}, true, 0755},
        {{"-o", "root"}, true, 0755},
        {{"-g", "0"}, true, 0755},
        {{"-o", "4294967296"}, true, 0755},
        {{"-o", "0", "-m", "4750"}, true, 04750},
        {{"-o", "65534", "-g", "65534"}, false, 0755},
        // Both all-ones and 2^64 and beyond mean "no change" to chown.
        {{"-o", "4294967295"}, false, 0755},
        {{"-o", "99999999999999999999999999"}, false, 0755},
        {{"-g", "99999999999999999999999999", "-m", "700"}, false, 0700},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const std::string &o : c.options) {
            label += "'" + o + "' ";
        }
        SCOPED_TRACE(label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "mine");
        make_dir(tmp / "out");
        give_away(tmp / "out");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src", "out/f"});
        harness::Spawn spawn = command(tmp.path, args);
        spawn.unprivileged = true;
        const harness::Result r = harness::run(spawn);
        if (c.chown_fails) {
            expect_run(r, 1, "install: chown: out/f: " + error_text(EPERM) + "\n");
        } else {
            expect_run(r, 0, "");
        }
        const struct stat st = lstat_of(tmp / "out/f");
        EXPECT_EQ(st.st_uid, unprivileged_id);
        EXPECT_EQ(st.st_gid, unprivileged_id);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(harness::read_file(tmp / "out/f"), "mine");
    }
}

} // namespace
