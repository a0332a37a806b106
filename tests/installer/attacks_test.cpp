// SPDX-License-Identifier: MIT
// Another user who can write the destination directory, or who owns the
// source tree, swaps a path at the worst moment. The preloaded hostile
// library (hostile.c) and a hostile strip on PATH (hostile-strip.sh) make
// each race happen every time. Whatever the program does then, the
// super-user's victim file keeps its owner, mode and contents.
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace install_test;

namespace {

constexpr const char *victim_contents = "victim contents\n";

// A directory anyone may write (the other user's playground), a source,
// and a victim that only the super-user may change.
struct Scene {
    Scene() {
        make_dir(tmp / "pub", 0777);
        harness::write_file(tmp / "src", "new program\n", 0644);
        harness::write_file(tmp / "victim", victim_contents, 0644);
        victim_before = lstat_of(tmp / "victim");
    }
    void expect_victim_untouched() const {
        const struct stat now = lstat_of(tmp / "victim");
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_uid, victim_before.st_uid);
        EXPECT_EQ(now.st_gid, victim_before.st_gid);
        EXPECT_EQ(now.st_mode, victim_before.st_mode);
        EXPECT_EQ(now.st_ino, victim_before.st_ino);
        EXPECT_EQ(harness::read_file(tmp / "victim"), victim_contents);
    }
    harness::TempDir tmp;
    struct stat victim_before {};
};

// A strip first on PATH that logs and does nothing else.
void use_quiet_strip(const Scene &scene, harness::Spawn &spawn) {
    const harness::TempDir &tmp = scene.tmp;
    use_strip(tmp, spawn, "#!/bin/sh\necho \"strip $1\" >>\"$STRIP_LOG\"\n");
    set_env(spawn, "STRIP_LOG", tmp / "strip.log");
}

void use_hostile_strip(const Scene &scene, harness::Spawn &spawn, const std::string &attack) {
    const harness::TempDir &tmp = scene.tmp;
    use_strip(tmp, spawn, harness::read_file(HOSTILE_STRIP));
    set_env(spawn, "STRIP_LOG", tmp / "strip.log");
    set_env(spawn, "STRIP_ATTACK", attack);
    set_env(spawn, "STRIP_VICTIM", tmp / "victim");
}

std::string log_of(const Scene &scene, const char *name) {
    const std::string path = scene.tmp / name;
    return harness::exists(path) ? harness::read_file(path) : std::string();
}

// Right after the destination's descriptor is closed, the other user puts
// a link to the victim in its place. Without -s nothing more happens to
// the path; with -s the path is looked at again after strip and refused.
TEST(InstallAttacks, ADestinationSwappedForALinkAfterItsCloseLeavesTheVictimAlone) {
    REQUIRE_ROOT();
    struct Row {
        std::vector<std::string> options;
        bool strip;
    };
    const std::vector<Row> rows = {
        {{}, false},
        {{"-m", "4755"}, false},
        {{"-o", "65534", "-g", "65534", "-m", "4755"}, false},
        {{"-g", "65534", "-m", "2755"}, false},
        {{"-s"}, true},
        {{"-s", "-m", "4755"}, true},
        {{"-s", "-o", "65534", "-g", "65534", "-m", "4755"}, true},
        {{"-s", "-o", "0"}, true},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(harness::describe(c.options));
        for (const std::string target : {"pub/prog", "pub"}) {
            SCOPED_TRACE(target);
            Scene scene;
            const harness::TempDir &tmp = scene.tmp;
            const std::string dest = target == "pub" ? "pub/src" : target;
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"src", target});
            harness::Spawn spawn = command(tmp.path, args);
            use_quiet_strip(scene, spawn);
            preload_hostile(spawn, {{"HOSTILE_AFTER_CLOSE", dest},
                                    {"HOSTILE_VICTIM", tmp / "victim"},
                                    {"HOSTILE_LOG", tmp / "hostile.log"}});
            const harness::Result r = harness::run(spawn);
            EXPECT_EQ(log_of(scene, "hostile.log"), "close " + dest + "\n") << "no attack";
            if (c.strip) {
                // strip itself is handed the path and may follow the link;
                // this one only logs.
                EXPECT_EQ(log_of(scene, "strip.log"), "strip " + dest + "\n");
                expect_result(r, 1, "", not_regular(dest));
            } else {
                expect_result(r, 0, "", "");
            }
            EXPECT_EQ(link_target(tmp / dest), tmp / "victim");
            scene.expect_victim_untouched();
        }
    }
}

// The strip that runs is the other user's: it replaces the file by a link
// to the victim, a hard link to it, a file of its own, a FIFO, or nothing.
TEST(InstallAttacks, WhatStripLeavesIsAdjustedOnlyWhenItIsThisRunsRegularFile) {
    REQUIRE_ROOT();
    struct Row {
        std::string attack;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"link", not_regular("pub/prog")},          {"hardlink", replaced("pub/prog")},
        {"foreign", replaced("pub/prog")},          {"fifo", not_regular("pub/prog")},
        {"remove", path_error("pub/prog", ENOENT)},
    };
    for (const Row &c : rows) {
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{"-m", "4755"},
              std::vector<std::string>{"-o", "0", "-g", "0", "-m", "6755"},
              std::vector<std::string>{"-o", "65534", "-m", "4711"}}) {
            SCOPED_TRACE(c.attack + " " + harness::describe(options));
            Scene scene;
            const harness::TempDir &tmp = scene.tmp;
            std::vector<std::string> args = {"-s"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"src", "pub/prog"});
            harness::Spawn spawn = command(tmp.path, args);
            spawn.timeout_ms = 10000;
            use_hostile_strip(scene, spawn, c.attack);
            const auto before = lstat_of(tmp / "pub");
            expect_run(spawn, 1, "", c.message);
            EXPECT_EQ(log_of(scene, "strip.log"), c.attack + " pub/prog\n") << "no attack";
            scene.expect_victim_untouched();
            if (c.attack == "foreign") {
                // The other user's file is not made anyone else's, nor set-id.
                const struct stat planted = lstat_of(tmp / "pub/prog");
                EXPECT_EQ(planted.st_uid, unprivileged_id);
                EXPECT_EQ(planted.st_gid, unprivileged_id);
                EXPECT_EQ(planted.st_mode & 07777, 0700U);
            }
            EXPECT_EQ(lstat_of(tmp / "pub").st_mode, before.st_mode);
        }
    }
}

// A strip that writes a new file and renames it over the old one, as real
// strip programs do, is what the reopening is for: the new file gets the
// owner and mode.
TEST(InstallAttacks, AStripThatRenamesANewFileInStillGetsOwnerAndMode) {
    struct Row {
        std::vector<std::string> options;
        bool needs_root;
        uid_t uid; // expected; -1 for the running user
        unsigned mode;
    };
    const std::vector<Row> rows = {
        {{}, false, static_cast<uid_t>(-1), 0755},
        {{"-m", "640"}, false, static_cast<uid_t>(-1), 0640},
        {{"-o", "65534", "-g", "65534", "-m", "4755"}, true, unprivileged_id, 04755},
        {{"-g", "65534", "-m", "2711"}, true, 0, 02711},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(harness::describe(c.options));
        if (c.needs_root && !harness::is_root()) {
            continue;
        }
        Scene scene;
        const harness::TempDir &tmp = scene.tmp;
        std::vector<std::string> args = {"-s"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"src", "pub"});
        harness::Spawn spawn = command(tmp.path, args);
        use_hostile_strip(scene, spawn, "rename");
        expect_run(spawn, 0, "", "");
        EXPECT_EQ(log_of(scene, "strip.log"), "rename pub/src\n");
        expect_left(tmp.path, file("pub/src", "new program\nstripped\n", c.mode));
        const struct stat st = lstat_of(tmp / "pub/src");
        EXPECT_EQ(st.st_uid, c.uid == static_cast<uid_t>(-1) ? geteuid() : c.uid);
        EXPECT_EQ(st.st_nlink, 1U);
    }
}

// The owner of the source tree swaps the checked source for a FIFO (whose
// open would wait for a writer for ever), a link to an endless device, or
// a link to a file only the super-user may read, right before the open.
TEST(InstallAttacks, ASourceSwappedBeforeItsOpenIsRefusedUncopied) {
    struct Row {
        const char *label;
        const char *as;     // HOSTILE_OPEN_AS
        std::string device; // HOSTILE_DEVICE, relative to the scene when not absolute
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a FIFO", "fifo", "", not_regular("src")},
        {"a link to /dev/zero", "device", "/dev/zero", not_regular("src")},
        {"a link to /dev/urandom", "device", "/dev/urandom", not_regular("src")},
        {"a link to another file", "device", "secret", replaced("src")},
    };
    for (const Row &c : rows) {
        for (const std::string target : {"copy", "pub"}) {
            SCOPED_TRACE(std::string(c.label) + " into " + target);
            Scene scene;
            const harness::TempDir &tmp = scene.tmp;
            harness::write_file(tmp / "secret", "secret\n", 0600);
            harness::Spawn spawn = command(tmp.path, {"-m", "644", "src", target});
            spawn.timeout_ms = 5000;
            // Should the guard fail, an endless device fills no disk.
            spawn.limits.push_back({RLIMIT_FSIZE, 1 << 20});
            const std::string device =
                c.device.empty() || c.device[0] == '/' ? c.device : tmp / c.device;
            preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "src"},
                                    {"HOSTILE_OPEN_AS", c.as},
                                    {"HOSTILE_DEVICE", device},
                                    {"HOSTILE_LOG", tmp / "hostile.log"}});
            expect_run(spawn, 1, "", c.message);
            EXPECT_EQ(log_of(scene, "hostile.log"), "open src\n") << "no attack";
            // As with a source that cannot be opened: an empty private file.
            const std::string dest = target == "pub" ? "pub/src" : target;
            expect_left(tmp.path, file(dest, "", 0700));
            expect_left(tmp.path, file("secret", "secret\n", 0600));
        }
    }
}

// A concurrent run's file appears between this run's unlink and its
// exclusive create: it is removed in turn and the create tried again, a
// bounded number of times.
TEST(InstallAttacks, AFileCreatedBetweenTheUnlinkAndTheCreateIsRemovedInTurn) {
    struct Row {
        const char *times; // how many creates in a row meet a planted file
        int status;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"1", 0, ""},
        {"15", 0, ""},
        {"16", 1, path_error("src", EEXIST)},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(c.times);
        Scene scene;
        const harness::TempDir &tmp = scene.tmp;
        harness::write_file(tmp / "pub/prog", "old\n");
        harness::Spawn spawn = command(tmp.path, {"-m", "600", "src", "pub/prog"});
        preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "pub/prog"},
                                {"HOSTILE_OPEN_AS", "file"},
                                {"HOSTILE_OPEN_TIMES", c.times},
                                {"HOSTILE_LOG", tmp / "hostile.log"}});
        expect_run(spawn, c.status, "", c.err);
        std::string attacks;
        for (int i = std::stoi(c.times); i > 0; --i) {
            attacks += "open pub/prog\n";
        }
        EXPECT_EQ(log_of(scene, "hostile.log"), attacks);
        if (c.status == 0) {
            expect_left(tmp.path, file("pub/prog", "new program\n", 0600));
        } else {
            // Never written into: the last planted file is still there.
            expect_left(tmp.path, file("pub/prog", "planted\n", 0644));
        }
    }
}

} // namespace
