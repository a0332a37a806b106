// SPDX-License-Identifier: MIT
// Symbolic links on the way to the destination. Another user who may
// write part of the destination tree plants a link there beforehand; a
// run as the super-user follows it only where that user could have done
// the same writes themselves: the link is root's or the running user's,
// or it leads to what its owner owns. Otherwise the operand is refused
// with one line and nothing changes. Sources may be any link.
#include "support.h"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace install_test;

namespace {

// A staging tree anyone may write, a victim tree only the super-user may
// change, and an image to install.
struct Stage {
    Stage() {
        make_dir(tmp / "stage", 0777);
        make_dir(tmp / "stage/srv", 0777);
        make_dir(tmp / "victim");
        make_dir(tmp / "victim/etc");
        harness::write_file(tmp / "victim/etc/passwd", "root:x:0:0\n", 0644);
        make_dir(tmp / "victim/etc/sub", 0755);
        harness::write_file(tmp / "image", "image\n", 0644);
        make_dir(tmp / "theirs");
        give_away(tmp / "theirs");
        before = snapshot(tmp / "victim");
    }
    // A link at `path` to `target`, owned by the other user.
    void plant(const std::string &target, const std::string &path) const {
        make_symlink(target, tmp / path);
        give_away(tmp / path);
    }
    void expect_victim_untouched() const { EXPECT_EQ(snapshot(tmp / "victim"), before); }
    harness::TempDir tmp;
    std::map<std::string, std::string> before;
};

// Each way a planted link could lead the run into the victim tree: as the
// parent of a file, as the target directory, as a -d component or the -d
// final directory, as a directory -D would make something in, and through
// a chain of links.
TEST(InstallerLinks, AnotherUsersLinkIntoWhatTheyDoNotOwnIsRefused) {
    REQUIRE_ROOT();
    struct Row {
        const char *label;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"parent of a file",
         {"-o", "65534", "-m", "666", "image", "stage/etc/passwd"},
         refused_link("stage/etc/passwd", "stage/etc")},
        {"target directory",
         {"-o", "65534", "-m", "666", "image", "stage/etc"},
         refused_link("stage/etc", "stage/etc")},
        {"target directory, several files",
         {"image", "image", "stage/etc"},
         refused_link("stage/etc", "stage/etc")},
        {"-d final directory",
         {"-d", "-o", "65534", "-m", "777", "stage/srv/www"},
         refused_link("stage/srv/www", "stage/srv/www")},
        {"-d component",
         {"-d", "-o", "65534", "-m", "777", "stage/srv/www/new"},
         refused_link("stage/srv/www/new", "stage/srv/www")},
        {"-D, a parent to make beyond the link",
         {"-D", "-m", "666", "image", "stage/etc/new/passwd"},
         refused_link("stage/etc/new/passwd", "stage/etc")},
        {"-D with -t",
         {"-D", "-t", "stage/srv/www/new", "image"},
         refused_link("stage/srv/www/new", "stage/srv/www")},
        {"-D, a directory named by its trailing slash",
         {"-D", "image", "stage/etc/"},
         refused_link("stage/etc/", "stage/etc")},
        {"a chain through a link of root's",
         {"-m", "666", "image", "stage/chain/passwd"},
         refused_link("stage/chain/passwd", "stage/chain")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Stage stage;
        stage.plant(stage.tmp / "victim/etc", "stage/etc");
        stage.plant(stage.tmp / "victim/etc/sub", "stage/srv/www");
        // Root's link to the other user's link, which leads to the victim.
        make_symlink(stage.tmp / "stage/etc", stage.tmp / "stage/chain");
        const auto stage_before = snapshot(stage.tmp / "stage");
        expect_run(command(stage.tmp.path, row.args), 1, "", row.err);
        stage.expect_victim_untouched();
        EXPECT_EQ(snapshot(stage.tmp / "stage"), stage_before);
    }
}

// The links a build tree or a system legitimately has are followed: the
// super-user's own, the running user's own, and another user's into what
// that user owns. A source may be a link to anything.
TEST(InstallerLinks, TrustedLinksAreFollowed) {
    REQUIRE_ROOT();
    Stage stage;
    const harness::TempDir &tmp = stage.tmp;
    make_symlink(tmp / "victim/etc", tmp / "stage/rootlink");
    stage.plant(tmp / "theirs", "stage/theirlink");
    stage.plant(tmp / "image", "stage/source-link");

    expect_run(command(tmp.path, {"-m", "600", "image", "stage/rootlink/new"}), 0, "", "");
    expect_left(tmp.path, file("victim/etc/new", "image\n", 0600));
    expect_run(command(tmp.path, {"-m", "600", "image", "stage/theirlink"}), 0, "", "");
    expect_left(tmp.path, file("theirs/image", "image\n", 0600));
    expect_run(command(tmp.path, {"-d", "-m", "750", "stage/theirlink/made/deeper"}), 0, "", "");
    expect_left(tmp.path, directory("theirs/made/deeper", 0750));
    expect_run(command(tmp.path, {"stage/source-link", "copy"}), 0, "", "");
    expect_left(tmp.path, file("copy", "image\n"));

    // The running user's own link, to a directory of root's that user may
    // write.
    make_dir(tmp / "open", 0777);
    make_symlink(tmp / "open", tmp / "theirs/mine");
    give_away(tmp / "theirs/mine");
    harness::Spawn spawn = command(tmp.path, {"image", "theirs/mine/by-user"});
    spawn.unprivileged = true;
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("open/by-user", "image\n").owned(unprivileged_id, unprivileged_id));
}

// The rule reads ids of users, never of groups: the link's owner against
// the run's effective user (not its real one), and the owner of what the
// link leads to against the link's owner. Every link here is owned by a
// user and a group of different numbers, and the unprivileged runs have an
// effective group, and (but in a sanitized build) a real user and a real
// group, whose numbers differ from the effective user's and each other's.
TEST(InstallerLinks, TheRuleComparesUsersNotGroupsAndTheEffectiveUser) {
    REQUIRE_ROOT();
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/setpriv";
    }
    const uid_t user = unprivileged_id;
    const gid_t group = user - 3;
    // Started with real ids other than the effective ones, a program runs
    // in the kernel's secure mode, where a sanitized one ignores its
    // options and its leak check fails; such a build runs with the
    // effective ids as its real ones, and the real user is not told apart.
    const bool sanitized = harness::read_file(program()).find("__asan_init") != std::string::npos;
    const uid_t real_user = sanitized ? user : user - 1;
    const gid_t real_group = sanitized ? group : user - 2;
    const uid_t other_user = user - 1;
    const harness::Spawn as_root = command();
    const harness::Spawn as_user =
        other_command("", "/usr/bin/setpriv", "setpriv",
                      {"--ruid=" + std::to_string(real_user), "--euid=" + std::to_string(user),
                       "--rgid=" + std::to_string(real_group), "--egid=" + std::to_string(group),
                       "--clear-groups", program()});
    struct Row {
        const char *label;
        const harness::Spawn &base;
        Case c;
    };
    const std::vector<Row> rows = {
        {"the link's group is root, its owner is not", as_root,
         refused({"src", "by-user/x"}, 1, refused_link("by-user/x", "by-user"))},
        {"the group of what it leads to is the link's owner's number", as_root,
         refused({"src", "to-group/x"}, 1, refused_link("to-group/x", "to-group"))},
        {"what it leads to is the link owner's",
         as_root,
         {{"src", "to-owner/x"}, 0, "", {file("owned/x", "data\n").owned(0, 0)}}},
        {"the link is the effective user's",
         as_user,
         {{"src", "by-user/x"}, 0, "", {file("open/x", "data\n").owned(user, group)}}},
        {"the link is the real user's, its group the effective user's number", as_user,
         refused({"src", "by-real/x"}, 1, refused_link("by-real/x", "by-real"))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        check_cases(
            {row.c},
            [&](const harness::TempDir &tmp) {
                harness::write_file(tmp / "src", "data\n", 0644);
                // Directories anyone may write, root's but for the two
                // given away below.
                make_dir(tmp / "open", 0777);
                make_dir(tmp / "group-owned", 0777);
                make_dir(tmp / "owned", 0777);
                struct Plant {
                    const char *name, *target;
                    uid_t uid;
                    gid_t gid;
                };
                for (const Plant &plant :
                     {Plant{"by-user", "open", user, 0}, Plant{"to-group", "group-owned", user, 0},
                      Plant{"to-owner", "owned", user, 0},
                      Plant{"by-real", "open", other_user, user}}) {
                    make_symlink(plant.target, tmp / plant.name);
                    ASSERT_EQ(lchown((tmp / plant.name).c_str(), plant.uid, plant.gid), 0);
                }
                ASSERT_EQ(chown((tmp / "group-owned").c_str(), 0, user), 0);
                ASSERT_EQ(chown((tmp / "owned").c_str(), user, 0), 0);
            },
            row.base);
    }
}

// The walk follows as many links in one path as the system does, and no
// more: a chain of 40 leads to its directory, one of 41 or a loop ends
// with the system's word for it.
TEST(InstallerLinks, TheWalkFollowsAtMostFortyLinks) {
    check_cases(
        {
            {{"src", "a1/x"}, 0, "", {file("real/x", "data\n")}},
            {{"-d", "a1/new"}, 0, "", {directory("real/new", 0755)}},
            refused({"src", "b1/x"}, 1, path_error("b1/x", ELOOP)),
            refused({"-d", "b1/new"}, 1, not_a_directory("b1")),
            refused({"src", "loop1/x"}, 1, path_error("loop1/x", ELOOP)),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "data\n");
            make_dir(tmp / "real");
            for (const auto &[prefix, count] : {std::pair{"a", 40}, std::pair{"b", 41}}) {
                for (int i = 1; i <= count; ++i) {
                    const std::string next =
                        i == count ? std::string("real") : prefix + std::to_string(i + 1);
                    make_symlink(next, tmp / (prefix + std::to_string(i)));
                }
            }
            make_symlink("loop2", tmp / "loop1");
            make_symlink("loop1", tmp / "loop2");
        });
}

// Running again into what an earlier run made changes only what is asked.
TEST(InstallerLinks, ReRunningIntoATreeMadeByAnEarlierRunWorks) {
    harness::TempDir tmp;
    harness::write_file(tmp / "prog", "prog\n");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        expect_run(command(tmp.path, {"-d", "-m", "755", "root/usr/bin"}), 0, "", "");
        expect_run(command(tmp.path, {"-m", "555", "prog", "root/usr/bin"}), 0, "", "");
        expect_run(command(tmp.path, {"-m", "444", "prog", "root/usr/bin/copy"}), 0, "", "");
        expect_left(tmp.path, file("root/usr/bin/prog", "prog\n", 0555));
        expect_left(tmp.path, file("root/usr/bin/copy", "prog\n", 0444));
        expect_no_temporaries(tmp / "root/usr/bin");
    }
}

} // namespace
