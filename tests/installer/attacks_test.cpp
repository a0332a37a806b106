// SPDX-License-Identifier: MIT
// Another user who can write the destination directory, or who owns the
// source tree, swaps a path at the worst moment. The preloaded hostile
// library (hostile.c) and a hostile strip on PATH (hostile-strip.sh) make
// each race happen every time. Whatever the program does then, the
// super-user's victim file keeps its owner, mode and contents.
#include "support.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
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

// The hidden entries directly in `dir`, in no particular order.
std::vector<std::string> hidden_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const std::string &name : harness::list_dir(dir).value_or(std::vector<std::string>{})) {
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// The temporary name that a draw of zero bytes gives: the name at the
// first step of the run of `spawn` that begins with `step`, such as
// "openat .install-", when the fault library makes the first draw zeros.
std::string zero_name(harness::Spawn spawn, const std::string &log, const std::string &step) {
    preload_faults(spawn, {{"FAULT_GETRANDOM_ZEROS", "1"}});
    const std::vector<std::string> steps = steps_of(spawn, log);
    const size_t at = step_number(steps, step);
    if (at == 0) {
        ADD_FAILURE() << "no step " << step;
        return "";
    }
    return steps[at - 1].substr(steps[at - 1].find(' ') + 1);
}

// Each byte of a draw gives one letter of 64, so that a name carries 60
// bits another user cannot guess. Draws that count up through every byte
// value must then meet every letter, each name its own ten of them.
TEST(InstallerAttacks, TemporaryNamesUseAllSixtyFourLetters) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    std::vector<std::string> args;
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g"}) {
        harness::write_file(tmp / name, name);
        args.emplace_back(name);
    }
    args.emplace_back("dir");
    harness::Spawn spawn = command(tmp.path, args);
    preload_faults(spawn, {{"FAULT_GETRANDOM_COUNTING", "1"}});
    std::set<std::string> names;
    std::set<char> letters;
    for (const std::string &step : steps_of(spawn, tmp / "steps")) {
        const size_t at = step.find(" .install-");
        if (step.compare(0, 7, "linkat ") != 0 || at == std::string::npos) {
            continue;
        }
        const std::string name = step.substr(at + 1);
        ASSERT_EQ(name.size(), std::strlen(".install-") + 10) << name;
        names.insert(name);
        letters.insert(name.begin() + 9, name.end());
    }
    EXPECT_EQ(names.size(), 7U);
    EXPECT_EQ(letters.size(), 64U);
    for (const char letter : letters) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(letter)) != 0 || letter == '-' ||
                    letter == '_')
            << letter;
    }
}

// Right before the finished file is moved over the name, the other user
// puts a link to the victim there, or a file of their own: the move
// replaces it, and nothing is followed. With an old file at the name the
// move is an exchange, without one a plain rename; both are tried.
TEST(InstallerAttacks, WhatIsPlantedAtTheNameBeforeTheMoveIsReplacedNotFollowed) {
    REQUIRE_ROOT();
    struct Row {
        std::vector<std::string> options;
        unsigned mode;
    };
    const std::vector<Row> rows = {
        {{}, 0755},
        {{"-o", "65534", "-g", "65534", "-m", "4755"}, 04755},
        {{"-s"}, 0755},
        {{"-s", "-o", "65534", "-g", "65534", "-m", "4755"}, 04755},
    };
    for (const Row &c : rows) {
        for (const char *planted : {"link", "file"}) {
            for (const bool old : {false, true}) {
                SCOPED_TRACE(
                    harness::describe(std::string(planted) + (old ? ", old file" : ""), c.options));
                Scene scene;
                const harness::TempDir &tmp = scene.tmp;
                if (old) {
                    harness::write_file(tmp / "pub/src", "old\n", 0644);
                }
                std::vector<std::string> args = c.options;
                args.insert(args.end(), {"src", "pub"});
                harness::Spawn spawn = command(tmp.path, args);
                use_quiet_strip(scene, spawn);
                preload_hostile(spawn, {{"HOSTILE_BEFORE_RENAME", "src"},
                                        {"HOSTILE_RENAME_AS", planted},
                                        {"HOSTILE_VICTIM", tmp / "victim"},
                                        {"HOSTILE_LOG", tmp / "hostile.log"}});
                expect_run(spawn, 0, "", "");
                EXPECT_EQ(log_of(scene, "hostile.log"), "rename src\n") << "no attack";
                expect_left(tmp.path, file("pub/src", "new program\n", c.mode));
                scene.expect_victim_untouched();
                expect_no_temporaries(tmp / "pub");
            }
        }
    }
}

// A directory put at the name at the last moment is not lost: it stays
// there, the new file goes, and the line says why.
TEST(InstallerAttacks, ADirectoryPlantedAtTheNameBeforeTheMoveIsLeftThere) {
    REQUIRE_ROOT();
    for (const bool old : {false, true}) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(std::string(old ? "old file" : "no old file") + (strip ? ", -s" : ""));
            Scene scene;
            const harness::TempDir &tmp = scene.tmp;
            if (old) {
                harness::write_file(tmp / "pub/src", "old\n", 0644);
            }
            harness::Spawn spawn =
                command(tmp.path, strip ? std::vector<std::string>{"-s", "src", "pub"}
                                        : std::vector<std::string>{"src", "pub"});
            use_quiet_strip(scene, spawn);
            preload_hostile(spawn, {{"HOSTILE_BEFORE_RENAME", "src"},
                                    {"HOSTILE_RENAME_AS", "directory"},
                                    {"HOSTILE_LOG", tmp / "hostile.log"}});
            expect_run(spawn, 1, "", path_error("pub/src", EISDIR));
            EXPECT_EQ(log_of(scene, "hostile.log"), "rename src\n") << "no attack";
            expect_left(tmp.path, directory("pub/src", 0755));
            expect_no_temporaries(tmp / "pub");
        }
    }
}

// The other user removes the old file right before the move: the exchange
// finds nothing to swap with, and a plain rename puts the new file there.
TEST(InstallerAttacks, AnOldFileRemovedBeforeTheMoveIsNoFailure) {
    REQUIRE_ROOT();
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "-s" : "");
        Scene scene;
        const harness::TempDir &tmp = scene.tmp;
        harness::write_file(tmp / "pub/src", "old\n", 0644);
        harness::Spawn spawn =
            command(tmp.path, strip ? std::vector<std::string>{"-s", "-m", "4755", "src", "pub"}
                                    : std::vector<std::string>{"-m", "4755", "src", "pub"});
        use_quiet_strip(scene, spawn);
        preload_hostile(spawn, {{"HOSTILE_BEFORE_RENAME", "src"},
                                {"HOSTILE_RENAME_AS", "removed"},
                                {"HOSTILE_LOG", tmp / "hostile.log"}});
        expect_run(spawn, 0, "", "");
        EXPECT_EQ(log_of(scene, "hostile.log"), "rename src\n") << "no attack";
        expect_left(tmp.path, file("pub/src", "new program\n", 04755));
        expect_no_temporaries(tmp / "pub");
    }
}

// Another user who can predict the run's temporary names (the fault
// library makes the first draws all zeros, so each gives the same name)
// has planted something at that name: a link to the victim, a dangling
// link to where a file would be made, or a file of their own. The new
// file, created under a name from the start or linked to one, and the
// private directory of -s never go through it: each meeting draws a fresh
// name, up to the bound of 16 tries, after which that file fails. What
// was planted stays as it was.
TEST(InstallerAttacks, WhatIsPlantedAtAPredictedTemporaryNameIsNeverOpened) {
    struct Config {
        bool named;
        bool strip;
        const char *step; // the one that uses the drawn name
    };
    const std::vector<Config> configs = {
        {true, false, "openat .install-"},
        {true, true, "openat .install-"},
        {false, false, "linkat .install-"},
        {false, true, "mkdirat .install-"},
    };
    struct Row {
        const char *planted; // "victim", "dangling" or "file"
        int zero_draws;
    };
    const std::vector<Row> rows = {
        {"victim", 1}, {"dangling", 1}, {"file", 1}, {"victim", 15}, {"victim", 16},
    };
    for (const bool unprivileged : users()) {
        for (const Config &config : configs) {
            for (const Row &row : rows) {
                SCOPED_TRACE(testing::Message()
                             << row.planted << ", " << row.zero_draws << " zero draws"
                             << (config.named ? ", named" : ", unnamed")
                             << (config.strip ? ", -s" : "")
                             << (unprivileged ? ", unprivileged" : ""));
                Scene scene;
                const harness::TempDir &tmp = scene.tmp;
                make_dir(tmp / "logs", 0777);
                harness::Spawn spawn =
                    command(tmp.path, config.strip ? std::vector<std::string>{"-s", "src", "pub"}
                                                   : std::vector<std::string>{"src", "pub"});
                spawn.unprivileged = unprivileged;
                use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
                if (config.named) {
                    preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
                }
                const std::string name = zero_name(spawn, tmp / "logs/steps", config.step);
                ASSERT_EQ(name.rfind(".install-", 0), 0U) << name;
                harness::write_file(tmp / "pub/src", "old\n", 0644);
                const std::string planted = tmp / ("pub/" + name);
                if (std::string(row.planted) == "file") {
                    harness::write_file(planted, "planted\n", 0666);
                } else {
                    make_symlink(std::string(row.planted) == "victim" ? tmp / "victim"
                                                                      : tmp / "created",
                                 planted);
                }
                const auto planted_before = snapshot(planted);
                preload_faults(spawn, {{"FAULT_GETRANDOM_ZEROS", std::to_string(row.zero_draws)}});
                const bool fails = row.zero_draws == 16;
                expect_run(spawn, fails ? 1 : 0, "", fails ? path_error("pub/src", EEXIST) : "");
                expect_left(tmp.path, fails ? file("pub/src", "old\n", 0644)
                                            : file("pub/src", "new program\n"));
                scene.expect_victim_untouched();
                expect_left(tmp.path, absent("created"));
                EXPECT_EQ(snapshot(planted), planted_before);
                EXPECT_EQ(hidden_in(tmp / "pub"), std::vector<std::string>{name});
            }
        }
    }
}

// Another user who may write the destination's directory swaps the
// private directory of -s, right after it is made, for what `as` names
// (see HOSTILE_MKDIR_AS): it is not used, so strip does not run, nothing
// is moved in or removed there, and that file fails with the old file
// kept; what the other user put there stays.
void check_private_directory_swapped(const char *as, bool unprivileged) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(std::string(as) + (unprivileged ? ", unprivileged" : "") +
                     (named ? ", named" : ""));
        Scene scene;
        const harness::TempDir &tmp = scene.tmp;
        make_dir(tmp / "logs", 0777);
        // The run's own directory, with a file of the same name as the one
        // being installed.
        make_dir(tmp / "own");
        harness::write_file(tmp / "own/src", "own\n", 0644);
        if (unprivileged) {
            give_away(tmp / "own");
            give_away(tmp / "own/src");
        }
        const auto own_before = snapshot(tmp / "own");
        harness::write_file(tmp / "pub/src", "old\n", 0644);
        harness::Spawn spawn = command(tmp.path, {"-s", "src", "pub"});
        spawn.unprivileged = unprivileged;
        use_strip(tmp, spawn, "#!/bin/sh\necho ran >>\"$STRIP_LOG\"\necho ran >marker\n");
        set_env(spawn, "STRIP_LOG", tmp / "logs/strip");
        if (named) {
            preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        }
        preload_hostile(spawn, {{"HOSTILE_AFTER_MKDIR", ".install-*"},
                                {"HOSTILE_MKDIR_AS", as},
                                {"HOSTILE_VICTIM", tmp / "own"},
                                {"HOSTILE_LOG", tmp / "logs/hostile"}});
        const harness::Result r = harness::run(spawn);
        const std::string log = log_of(scene, "logs/hostile");
        ASSERT_EQ(log.rfind("mkdir .install-", 0), 0U) << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        const std::string name = log.substr(std::strlen("mkdir "), log.size() - 7);
        const bool link = std::string(as) == "link";
        // A link is no directory to open; the removal of what stands at the
        // private directory's name then fails on it too, and says so.
        expect_result(r, 1, "",
                      link ? path_error("pub/src", ENOTDIR) + path_error("pub/" + name, ENOTDIR)
                           : path_error("pub/src", EEXIST));
        EXPECT_EQ(log_of(scene, "logs/strip"), "") << "strip ran";
        EXPECT_EQ(snapshot(tmp / "own"), own_before);
        expect_left(tmp.path, file("pub/src", "old\n", 0644));
        EXPECT_EQ(hidden_in(tmp / "pub"), std::vector<std::string>{name});
        if (link) {
            expect_left(tmp.path, link_to("pub/" + name, tmp / "own"));
        } else {
            expect_left(tmp.path,
                        directory("pub/" + name, 0755).owned(unprivileged_id, unprivileged_id));
            EXPECT_EQ(harness::list_dir(tmp / ("pub/" + name)), std::vector<std::string>{})
                << "not empty";
        }
    }
}

// A link to a directory of the run's own user passes the owner check: it
// is never followed.
TEST(InstallerAttacks, APrivateDirectorySwappedForALinkIsNotFollowed) {
    for (const bool unprivileged : users()) {
        check_private_directory_swapped("link", unprivileged);
    }
}

TEST(InstallerAttacks, APrivateDirectorySwappedForAnotherUsersOneIsNotUsed) {
    REQUIRE_ROOT();
    check_private_directory_swapped("theirs", false);
}

// The strip that runs is the other user's: it replaces the file by a link
// to the victim, a hard link to it, a file of its own, a FIFO, or nothing.
TEST(InstallerAttacks, WhatStripLeavesIsAdjustedOnlyWhenItIsThisRunsRegularFile) {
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
    // strip works in a private directory of the run's own, so what it
    // leaves there never reaches the destination, which keeps the old file.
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
            harness::write_file(tmp / "pub/prog", "old\n", 0644);
            harness::Spawn spawn = command(tmp.path, args);
            spawn.timeout_ms = 10000;
            use_hostile_strip(scene, spawn, c.attack);
            const auto before = lstat_of(tmp / "pub");
            expect_run(spawn, 1, "", c.message);
            EXPECT_EQ(log_of(scene, "strip.log"), c.attack + " prog\n") << "no attack";
            scene.expect_victim_untouched();
            expect_left(tmp.path, file("pub/prog", "old\n", 0644).owned(0, 0));
            expect_no_temporaries(tmp / "pub");
            EXPECT_EQ(lstat_of(tmp / "pub").st_mode, before.st_mode);
        }
    }
}

// A strip that writes a new file and renames it over the old one, as real
// strip programs do, is what the reopening is for: the new file gets the
// owner and mode.
TEST(InstallerAttacks, AStripThatRenamesANewFileInStillGetsOwnerAndMode) {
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
        EXPECT_EQ(log_of(scene, "strip.log"), "rename src\n");
        expect_left(tmp.path, file("pub/src", "new program\nstripped\n", c.mode));
        const struct stat st = lstat_of(tmp / "pub/src");
        EXPECT_EQ(st.st_uid, c.uid == static_cast<uid_t>(-1) ? geteuid() : c.uid);
        EXPECT_EQ(st.st_nlink, 1U);
    }
}

// While strip runs, the other user moves the destination's directory
// aside and puts a link in its place, to a directory that holds a file of
// the super-user's under the same name. Everything after strip happens in
// the directory the run holds: the new file lands there, moved aside with
// it, and the file behind the link keeps its owner, mode and contents.
TEST(InstallerAttacks, AParentSwappedWhileStripRunsRedirectsNothing) {
    REQUIRE_ROOT();
    Scene scene;
    const harness::TempDir &tmp = scene.tmp;
    make_dir(tmp / "etc");
    harness::write_file(tmp / "etc/prog", victim_contents, 0644);
    const auto before = snapshot(tmp / "etc");
    harness::Spawn spawn =
        command(tmp.path, {"-s", "-o", "65534", "-g", "65534", "-m", "4755", "src", "pub/prog"});
    use_hostile_strip(scene, spawn, "parent");
    set_env(spawn, "STRIP_PARENT", tmp / "pub");
    set_env(spawn, "STRIP_VICTIM", tmp / "etc");
    expect_run(spawn, 0, "", "");
    EXPECT_EQ(log_of(scene, "strip.log"), "parent prog\n") << "no attack";
    EXPECT_EQ(link_target(tmp / "pub"), tmp / "etc");
    EXPECT_EQ(snapshot(tmp / "etc"), before);
    expect_left(
        tmp.path,
        file("pub.moved/prog", "new program\n", 04755).owned(unprivileged_id, unprivileged_id));
    expect_no_temporaries(tmp / "pub.moved");
}

// The same swap at the copy's first read, by the fault library; then the
// write fails. The clean-up stays in the held directory: the file behind
// the link is not removed, and the old file in the moved directory stays.
// Without the write failure the new file lands in the moved directory.
TEST(InstallerAttacks, AParentSwappedDuringTheCopyRedirectsNothing) {
    REQUIRE_ROOT();
    struct Row {
        const char *label;
        std::vector<std::pair<std::string, std::string>> faults;
        bool fails;
    };
    const std::vector<Row> rows = {
        {"write fails", {{"FAULT_WRITE_ZERO_AT", "1"}}, true},
        {"write fails, named temporary",
         {{"FAULT_WRITE_ZERO_AT", "1"}, {"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}},
         true},
        {"copy succeeds", {}, false},
        {"copy succeeds, named temporary",
         {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}},
         false},
    };
    for (const Row &row : rows) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + (strip ? ", -s" : ""));
            Scene scene;
            const harness::TempDir &tmp = scene.tmp;
            make_dir(tmp / "etc");
            harness::write_file(tmp / "etc/prog", victim_contents, 0644);
            harness::write_file(tmp / "pub/prog", "old\n", 0644);
            const auto before = snapshot(tmp / "etc");
            harness::Spawn spawn = command(
                tmp.path, strip ? std::vector<std::string>{"-s", "-m", "4755", "src", "pub/prog"}
                                : std::vector<std::string>{"-m", "4755", "src", "pub/prog"});
            use_quiet_strip(scene, spawn);
            std::vector<std::pair<std::string, std::string>> faults = row.faults;
            faults.push_back({"FAULT_SWAP_DIR", "pub"});
            faults.push_back({"FAULT_SWAP_TO", tmp / "etc"});
            preload_faults(spawn, faults);
            if (row.fails) {
                expect_run(spawn, 1, "", write_error("pub/prog", ENOSPC));
                expect_left(tmp.path, file("pub.moved/prog", "old\n", 0644));
            } else {
                expect_run(spawn, 0, "", "");
                expect_left(tmp.path, file("pub.moved/prog", "new program\n", 04755));
            }
            EXPECT_EQ(link_target(tmp / "pub"), tmp / "etc") << "no attack";
            EXPECT_EQ(snapshot(tmp / "etc"), before);
            expect_no_temporaries(tmp / "pub.moved");
        }
    }
}

} // namespace
