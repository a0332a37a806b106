// SPDX-License-Identifier: MIT
// -b and -S: a replaced destination kept under a backup name beside it,
// as the old entry itself; the methods, the suffix, the environment, what
// is refused, and a backup that cannot be made.
#include "support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::set<std::string> names_in(const std::string &dir) {
    const std::optional<std::vector<std::string>> names = harness::list_dir(dir);
    if (!names) {
        ADD_FAILURE() << dir << " cannot be listed";
        return {};
    }
    return {names->begin(), names->end()};
}

// tmp/prog, the new file, and tmp/dir/prog, the old one: set-user-ID and
// of a mode the run does not give, so that a copy or a fresh file would
// show. `others` are made in dir/ beforehand, each holding "earlier\n".
// For an unprivileged run, dir/ and what it holds are that user's.
struct Scene {
    Scene(bool unprivileged, const std::vector<std::string> &others = {}) {
        harness::write_file(tmp / "prog", "new\n");
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/prog", "old\n");
        for (const std::string &name : others) {
            harness::write_file(tmp / "dir" + "/" + name, "earlier\n");
        }
        if (unprivileged) {
            give_away(tmp / "dir");
            give_away(tmp / "dir/prog");
            for (const std::string &name : others) {
                give_away(tmp / "dir" + "/" + name);
            }
        }
        // After the chown, which clears it.
        chmod((tmp / "dir/prog").c_str(), 04710);
        old = lstat_of(tmp / "dir/prog");
    }
    harness::Spawn spawn(const std::vector<std::string> &args, const Env &env,
                         bool unprivileged) const {
        harness::Spawn spawn = command(tmp.path, args);
        spawn.unprivileged = unprivileged;
        for (const auto &[name, value] : env) {
            set_env(spawn, name, value);
        }
        return spawn;
    }
    // The entry at dir/`name` is the old file itself: its inode, mode,
    // owner and contents.
    void expect_old_at(const std::string &name) const {
        const std::string path = tmp / "dir" + "/" + name;
        const struct stat now = lstat_of(path);
        EXPECT_EQ(now.st_ino, old.st_ino) << path << " is not the old file";
        EXPECT_EQ(now.st_mode, old.st_mode) << path;
        EXPECT_EQ(now.st_uid, old.st_uid) << path;
        EXPECT_EQ(now.st_gid, old.st_gid) << path;
        EXPECT_EQ(harness::read_file(path), "old\n") << path;
    }
    harness::TempDir tmp;
    struct stat old {};
};

// A run that installs prog over dir/prog and keeps the old one as `backup`
// ("" for none); dir/ then holds exactly prog, the backup and `others`,
// each other as it was.
struct Row {
    Env env;
    std::vector<std::string> args;
    std::string backup;
    std::vector<std::string> others = {};
};

void check_rows(const std::vector<Row> &rows) {
    for (const bool unprivileged : users()) {
        for (const Row &row : rows) {
            Scene scene(unprivileged, row.others);
            const harness::Spawn spawn = scene.spawn(row.args, row.env, unprivileged);
            SCOPED_TRACE(
                harness::describe(spawn.argv) + (row.env.empty() ? "" : " with ") +
                (row.env.empty() ? "" : row.env.front().first + "=" + row.env.front().second) +
                (unprivileged ? ", unprivileged" : ""));
            expect_run(spawn, 0, "", "");
            expect_left(scene.tmp.path, file("dir/prog", "new\n", 0755));
            std::set<std::string> expected = {"prog"};
            expected.insert(row.others.begin(), row.others.end());
            if (!row.backup.empty()) {
                scene.expect_old_at(row.backup);
                expected.insert(row.backup);
            }
            EXPECT_EQ(names_in(scene.tmp / "dir"), expected);
            for (const std::string &name : row.others) {
                if (name != row.backup) {
                    expect_left(scene.tmp.path, file("dir/" + name, "earlier\n", 0644));
                }
            }
        }
    }
}

TEST(InstallerBackups, EachMethodKeepsTheOldFileUnderItsName) {
    const std::vector<std::string> into_dir = {"-b", "prog", "dir"};
    const std::vector<std::string> to_name = {"-b", "prog", "dir/prog"};
    check_rows({
        // Without a method: existing, which is simple without a numbered one.
        {{}, into_dir, "prog~"},
        {{}, to_name, "prog~"},
        {{{"VERSION_CONTROL", ""}}, into_dir, "prog~"},
        {{{"VERSION_CONTROL", "simple"}}, into_dir, "prog~"},
        {{{"VERSION_CONTROL", "never"}}, to_name, "prog~"},
        {{{"VERSION_CONTROL", "numbered"}}, into_dir, "prog.~1~"},
        {{{"VERSION_CONTROL", "t"}}, to_name, "prog.~1~"},
        {{{"VERSION_CONTROL", "existing"}}, into_dir, "prog~"},
        {{{"VERSION_CONTROL", "nil"}}, into_dir, "prog.~3~", {"prog.~2~"}},
        {{}, to_name, "prog.~3~", {"prog.~2~", "prog~"}},
        {{{"VERSION_CONTROL", "none"}}, into_dir, ""},
        {{{"VERSION_CONTROL", "off"}}, to_name, "", {"prog~"}},
        // The suffix: -S, else SIMPLE_BACKUP_SUFFIX (set but empty: unset),
        // else "~"; -S alone turns backups on.
        {{}, {"-S", ".bak", "prog", "dir"}, "prog.bak"},
        {{{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, into_dir, "prog.orig"},
        {{{"SIMPLE_BACKUP_SUFFIX", ".orig"}}, {"-b", "-S", ".bak", "prog", "dir"}, "prog.bak"},
        {{{"SIMPLE_BACKUP_SUFFIX", ""}}, into_dir, "prog~"},
        {{{"VERSION_CONTROL", "numbered"}}, {"-S", ".bak", "prog", "dir"}, "prog.~1~"},
        // The long names: a method given with --backup wins over the
        // environment's, and a word apart is an operand.
        {{}, {"--backup=numbered", "prog", "dir"}, "prog.~1~"},
        {{{"VERSION_CONTROL", "numbered"}}, {"--backup=never", "prog", "dir"}, "prog~"},
        {{{"VERSION_CONTROL", "t"}}, {"--backup", "prog", "dir"}, "prog.~1~"},
        {{}, {"prog", "--back=t", "dir/prog"}, "prog.~1~"},
        {{{"VERSION_CONTROL", "t"}}, {"--backup=t", "-b", "prog", "dir"}, "prog.~1~"},
        {{{"VERSION_CONTROL", "t"}}, {"-b", "--backup=simple", "prog", "dir"}, "prog~"},
        {{}, {"--suffix=.bak", "prog", "dir"}, "prog.bak"},
        {{}, {"--suffix", ".bak", "-t", "dir", "prog"}, "prog.bak"},
        {{}, {"-bD", "prog", "dir/prog"}, "prog~"},
        // An existing simple backup is replaced by the newer old file.
        {{}, into_dir, "prog~", {"prog~"}},
        {{}, {"-S", "~", "-S", ".old", "prog", "dir/prog"}, "prog.old", {"prog.old", "prog~"}},
    });
}

TEST(InstallerBackups, ANumberedBackupIsOneMoreThanTheHighestOfItsName) {
    check_rows({
        {{{"VERSION_CONTROL", "numbered"}},
         {"-b", "prog", "dir"},
         "prog.~11~",
         // Gaps do not count, nor entries that only look alike.
         {"prog.~1~", "prog.~10~", "prog.~3~", "prog.~x~", "prog.~~", "prog.~12~x", "prog.~13",
          "xprog.~20~", "prog.~1~.~30~", "other.~40~", "prog~"}},
        // A backup of another name decides nothing for this one.
        {{}, {"-b", "prog", "dir"}, "prog~", {"prog.~1~.~5~", "pro.~5~"}},
    });
}

// Runs one after another each leave the file they replaced.
TEST(InstallerBackups, ANumberedSequenceKeepsEveryVersion) {
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the test's user");
        Scene scene(unprivileged);
        for (const std::string version : {"one\n", "two\n", "three\n"}) {
            harness::write_file(scene.tmp / "prog", version);
            expect_run(scene.spawn({"-b", "prog", "dir"}, {{"VERSION_CONTROL", "t"}}, unprivileged),
                       0, "", "");
        }
        scene.expect_old_at("prog.~1~");
        expect_left(scene.tmp.path, file("dir/prog.~2~", "one\n", 0755));
        expect_left(scene.tmp.path, file("dir/prog.~3~", "two\n", 0755));
        expect_left(scene.tmp.path, file("dir/prog", "three\n", 0755));
        EXPECT_EQ(names_in(scene.tmp / "dir"),
                  (std::set<std::string>{"prog", "prog.~1~", "prog.~2~", "prog.~3~"}));
    }
}

// One run over several files, the same one twice among them: each
// backup counts those the run made before it.
TEST(InstallerBackups, OneRunNumbersTheBackupsItMakes) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    make_dir(tmp / "second");
    harness::write_file(tmp / "a", "new a\n");
    harness::write_file(tmp / "second/a", "newer a\n");
    harness::write_file(tmp / "b", "new b\n");
    harness::write_file(tmp / "dir/a", "old a\n");
    harness::write_file(tmp / "dir/a.~4~", "earlier\n");
    harness::write_file(tmp / "dir/b", "old b\n");
    harness::Spawn spawn = command(tmp.path, {"-b", "-m", "644", "a", "b", "second/a", "dir"});
    set_env(spawn, "VERSION_CONTROL", "existing");
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dir/a", "newer a\n", 0644));
    expect_left(tmp.path, file("dir/a.~5~", "old a\n", 0644));
    expect_left(tmp.path, file("dir/a.~6~", "new a\n", 0644));
    expect_left(tmp.path, file("dir/b", "new b\n", 0644));
    expect_left(tmp.path, file("dir/b~", "old b\n", 0644));
    EXPECT_EQ(names_in(tmp / "dir"),
              (std::set<std::string>{"a", "a.~4~", "a.~5~", "a.~6~", "b", "b~"}));
    // Many times over the same name: more than a run would retry when
    // taking its numbers from the directory as first read.
    std::vector<std::string> args = {"-b"};
    args.insert(args.end(), 40, "b");
    args.push_back("dir");
    spawn = command(tmp.path, args);
    set_env(spawn, "VERSION_CONTROL", "numbered");
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dir/b.~1~", "new b\n", 0644));
    expect_left(tmp.path, file("dir/b.~40~", "new b\n", 0755));
    EXPECT_EQ(names_in(tmp / "dir").size(), 6U + 40U);
}

// The link itself is kept, not what it leads to, which stays untouched.
TEST(InstallerBackups, ALinkAtTheNameIsKeptAsThatLink) {
    for (const char *method : {"simple", "numbered"}) {
        SCOPED_TRACE(method);
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "prog", "new\n");
        harness::write_file(tmp / "target", "target\n", 0600);
        make_symlink("../target", tmp / "dir/prog");
        const ino_t link = lstat_of(tmp / "dir/prog").st_ino;
        harness::Spawn spawn = command(tmp.path, {"-b", "prog", "dir"});
        set_env(spawn, "VERSION_CONTROL", method);
        expect_run(spawn, 0, "", "");
        const std::string backup = std::string("dir/prog") + (method[0] == 's' ? "~" : ".~1~");
        expect_left(tmp.path, link_to(backup, "../target"));
        EXPECT_EQ(lstat_of(tmp / backup).st_ino, link);
        expect_left(tmp.path, file("dir/prog", "new\n", 0755));
        expect_left(tmp.path, file("target", "target\n", 0600));
    }
}

TEST(InstallerBackups, NothingIsKeptWhenNothingIsReplaced) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    harness::write_file(tmp / "prog", "new\n");
    harness::write_file(tmp / "same", "same\n");
    harness::write_file(tmp / "dir/same", "same\n", 0755);
    // A new name, -C over a file that is the same, -d over a directory
    // that exists and one it makes.
    expect_run(command(tmp.path, {"-b", "prog", "dir"}), 0, "", "");
    expect_run(command(tmp.path, {"-b", "-C", "same", "dir"}), 0, "", "");
    expect_run(command(tmp.path, {"-b", "-S", ".old", "-d", "dir", "dir/new"}), 0, "", "");
    EXPECT_EQ(names_in(tmp / "dir"), (std::set<std::string>{"new", "prog", "same"}));
    // Once it differs, -C replaces it, and keeps it.
    harness::write_file(tmp / "same", "changed\n");
    expect_run(command(tmp.path, {"-b", "-C", "same", "dir"}), 0, "", "");
    expect_left(tmp.path, file("dir/same", "changed\n", 0755));
    expect_left(tmp.path, file("dir/same~", "same\n", 0755));
    // Without -b or -S the environment asks for nothing, and is not read.
    harness::Spawn plain = command(tmp.path, {"prog", "dir"});
    set_env(plain, "VERSION_CONTROL", "bogus");
    set_env(plain, "SIMPLE_BACKUP_SUFFIX", "a/b");
    expect_run(plain, 0, "", "");
    EXPECT_EQ(names_in(tmp / "dir"), (std::set<std::string>{"new", "prog", "same", "same~"}));
}

// Refused before anything is done: nothing installed, no directory made.
TEST(InstallerBackups, AnUnknownMethodOrAnUnusableSuffixIsRefused) {
    struct Refusal {
        Env env;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Refusal> refusals = {
        {{{"VERSION_CONTROL", "bogus"}},
         {"-b", "prog", "dir"},
         invalid_backup_method("bogus", "VERSION_CONTROL")},
        {{{"VERSION_CONTROL", "Numbered"}},
         {"-S", ".bak", "prog", "dir"},
         invalid_backup_method("Numbered", "VERSION_CONTROL")},
        {{{"VERSION_CONTROL", "num"}},
         {"-b", "-d", "dir/new"},
         invalid_backup_method("num", "VERSION_CONTROL")},
        {{}, {"-b", "-S", "", "prog", "dir"}, empty_backup_suffix},
        {{}, {"--suffix=", "prog", "dir"}, empty_backup_suffix},
        {{{"VERSION_CONTROL", "t"}},
         {"--backup=bogus", "prog", "dir"},
         invalid_backup_method("bogus")},
        {{{"VERSION_CONTROL", "t"}}, {"prog", "dir", "--backup="}, invalid_backup_method("")},
        {{}, {"-S", "a/b", "prog", "dir"}, invalid_backup_suffix("a/b")},
        {{}, {"-S", "/", "-d", "dir/new"}, invalid_backup_suffix("/")},
        // The last -S counts, and the environment's only without one.
        {{{"SIMPLE_BACKUP_SUFFIX", ".ok"}},
         {"-S", ".ok", "-S", "x/", "prog", "dir"},
         invalid_backup_suffix("x/")},
        {{{"SIMPLE_BACKUP_SUFFIX", "../x"}},
         {"-b", "prog", "dir"},
         invalid_backup_suffix("../x", "SIMPLE_BACKUP_SUFFIX")},
        // Control bytes are shown as in every line.
        {{{"VERSION_CONTROL", "t\033"}},
         {"-b", "prog", "dir"},
         invalid_backup_method("t\\033", "VERSION_CONTROL")},
    };
    for (const Refusal &refusal : refusals) {
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "prog", "new\n");
        harness::write_file(tmp / "dir/prog", "old\n");
        const auto before = harness::snapshot(tmp.path);
        harness::Spawn spawn = command(tmp.path, refusal.args);
        for (const auto &[name, value] : refusal.env) {
            set_env(spawn, name, value);
        }
        expect_run(spawn, 1, "", refusal.err);
        EXPECT_EQ(harness::snapshot(tmp.path), before) << harness::describe(spawn.argv);
    }
}

// The old file stays at the name, the new one is gone, nothing hidden is
// left, and the line names the backup.
void expect_kept_old(const Scene &scene, const std::set<std::string> &names) {
    scene.expect_old_at("prog");
    EXPECT_EQ(names_in(scene.tmp / "dir"), names);
}

TEST(InstallerBackups, ABackupThatCannotBeMadeLeavesTheOldFile) {
    const std::string long_name(255, 'n');
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the test's user");
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(strip ? "-s" : "no -s");
            std::vector<std::string> args = {"-b", "prog", "dir"};
            if (strip) {
                args.insert(args.begin(), "-s");
            }
            // A directory at the simple backup name, for each way the old
            // entry may go: exchanged and moved, or linked first.
            for (const bool exchange : {true, false}) {
                Scene scene(unprivileged);
                make_dir(scene.tmp / "dir/prog~");
                if (unprivileged) {
                    give_away(scene.tmp / "dir/prog~");
                }
                harness::Spawn spawn = scene.spawn(args, {}, unprivileged);
                use_strip(scene.tmp, spawn, "#!/bin/sh\necho stripped >>\"$1\"\n");
                if (!exchange) {
                    preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)}});
                }
                expect_run(spawn, 1, "", backup_error("dir/prog~", EISDIR));
                expect_kept_old(scene, {"prog", "prog~"});
            }
            // A name with the suffix is too long for the system.
            {
                Scene scene(unprivileged);
                harness::write_file(scene.tmp / long_name, "new\n");
                rename((scene.tmp / "dir/prog").c_str(),
                       (scene.tmp / "dir" + "/" + long_name).c_str());
                harness::Spawn spawn = scene.spawn(args, {}, unprivileged);
                spawn.argv.back() = "dir/" + long_name;
                spawn.argv[spawn.argv.size() - 2] = long_name;
                use_strip(scene.tmp, spawn, "#!/bin/sh\necho stripped >>\"$1\"\n");
                expect_run(spawn, 1, "", backup_error("dir/" + long_name + "~", ENAMETOOLONG));
                EXPECT_EQ(lstat_of(scene.tmp / "dir" + "/" + long_name).st_ino, scene.old.st_ino);
                EXPECT_EQ(names_in(scene.tmp / "dir"), std::set<std::string>{long_name});
            }
        }
    }
}

// Without read permission on the directory its numbered backups cannot be
// counted: none is guessed.
TEST(InstallerBackups, AnUnreadableDirectoryHasNoNumberedBackup) {
    Scene scene(true);
    harness::Spawn spawn = scene.spawn({"-b", "prog", "dir"}, {{"VERSION_CONTROL", "t"}}, true);
    chmod((scene.tmp / "dir").c_str(), 0333);
    const harness::Result r = harness::run(spawn);
    chmod((scene.tmp / "dir").c_str(), 0755);
    expect_result(r, 1, "", backup_error("dir/prog", EACCES));
    expect_kept_old(scene, {"prog"});
}

// Where two names cannot be exchanged the old entry is linked to its
// backup name first; the result is the same.
TEST(InstallerBackups, WithoutAnExchangeTheOldFileIsLinkedFirst) {
    for (const bool unprivileged : users()) {
        for (const Row &row : std::vector<Row>{
                 {{}, {"-b", "prog", "dir"}, "prog~"},
                 {{}, {"-b", "prog", "dir"}, "prog~", {"prog~"}},
                 {{{"VERSION_CONTROL", "t"}}, {"-b", "prog", "dir"}, "prog.~3~", {"prog.~2~"}},
             }) {
            Scene scene(unprivileged, row.others);
            harness::Spawn spawn = scene.spawn(row.args, row.env, unprivileged);
            preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)}});
            SCOPED_TRACE(row.backup + (unprivileged ? ", unprivileged" : ""));
            expect_run(spawn, 0, "", "");
            expect_left(scene.tmp.path, file("dir/prog", "new\n", 0755));
            scene.expect_old_at(row.backup);
            std::set<std::string> expected = {"prog", row.backup};
            expected.insert(row.others.begin(), row.others.end());
            EXPECT_EQ(names_in(scene.tmp / "dir"), expected);
        }
    }
}

TEST(InstallerBackups, StripWorksOnTheNewFileAndTheOldOneIsKept) {
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the test's user");
        Scene scene(unprivileged, {"prog.~1~"});
        harness::Spawn spawn = scene.spawn({"-s", "-b", "prog", "dir"}, {}, unprivileged);
        use_strip(scene.tmp, spawn, "#!/bin/sh\necho stripped >>\"$1\"\n");
        expect_run(spawn, 0, "", "");
        expect_left(scene.tmp.path, file("dir/prog", "new\nstripped\n", 0755));
        scene.expect_old_at("prog.~2~");
        EXPECT_EQ(names_in(scene.tmp / "dir"),
                  (std::set<std::string>{"prog", "prog.~1~", "prog.~2~"}));
    }
}

// Another user racing the run: an entry that appears at the numbered name
// is never overwritten, a link planted at the simple name is replaced, not
// followed, and a directory put at the name itself is left there.
TEST(InstallerBackups, WhatAppearsMeanwhileIsNeitherOverwrittenNorFollowed) {
    {
        Scene scene(false);
        harness::Spawn spawn =
            scene.spawn({"-b", "prog", "dir"}, {{"VERSION_CONTROL", "t"}}, false);
        preload_hostile(spawn,
                        {{"HOSTILE_BEFORE_RENAME", "prog.~1~"}, {"HOSTILE_RENAME_AS", "file"}});
        expect_run(spawn, 0, "", "");
        expect_left(scene.tmp.path, file("dir/prog.~1~", "planted\n", 0644));
        scene.expect_old_at("prog.~2~");
        expect_left(scene.tmp.path, file("dir/prog", "new\n", 0755));
    }
    {
        Scene scene(false);
        harness::write_file(scene.tmp / "victim", "victim\n", 0600);
        harness::Spawn spawn = scene.spawn({"-b", "prog", "dir"}, {}, false);
        preload_hostile(spawn, {{"HOSTILE_BEFORE_RENAME", "prog~"},
                                {"HOSTILE_RENAME_AS", "link"},
                                {"HOSTILE_VICTIM", scene.tmp / "victim"}});
        expect_run(spawn, 0, "", "");
        scene.expect_old_at("prog~");
        expect_left(scene.tmp.path, file("victim", "victim\n", 0600));
        expect_left(scene.tmp.path, file("dir/prog", "new\n", 0755));
    }
    for (const bool strip : {false, true}) {
        Scene scene(false);
        harness::Spawn spawn = scene.spawn({strip ? "-sb" : "-b", "prog", "dir/prog"}, {}, false);
        use_strip(scene.tmp, spawn, "#!/bin/sh\necho stripped >>\"$1\"\n");
        preload_hostile(spawn,
                        {{"HOSTILE_BEFORE_RENAME", "prog"}, {"HOSTILE_RENAME_AS", "directory"}});
        expect_run(spawn, 1, "", path_error("prog", EISDIR));
        expect_left(scene.tmp.path, directory("dir/prog", 0755));
        EXPECT_EQ(names_in(scene.tmp / "dir/prog"), std::set<std::string>{});
        EXPECT_EQ(names_in(scene.tmp / "dir"), std::set<std::string>{"prog"});
    }
}

// Root into a directory that everyone may write: a simple backup name that
// another user holds is theirs, and stays; one of the old file's owner or
// of root is replaced.
TEST(InstallerBackups, AnotherUsersEntryAtTheBackupNameIsLeftAlone) {
    REQUIRE_ROOT();
    struct Holder {
        uid_t file_owner;  // of dir/prog
        uid_t entry_owner; // of dir/prog~
        bool replaced;
    };
    for (const bool exchange : {true, false}) {
        for (const Holder &holder :
             {Holder{0, unprivileged_id, false}, Holder{unprivileged_id, unprivileged_id, true},
              Holder{unprivileged_id, 0, true}}) {
            Scene scene(false, {"prog~"});
            chmod((scene.tmp / "dir").c_str(), 01777);
            lchown((scene.tmp / "dir/prog").c_str(), holder.file_owner, holder.file_owner);
            lchown((scene.tmp / "dir/prog~").c_str(), holder.entry_owner, holder.entry_owner);
            chmod((scene.tmp / "dir/prog").c_str(), 04710);
            scene.old = lstat_of(scene.tmp / "dir/prog");
            // The directory's own times move: the new file came and went.
            auto before = harness::snapshot(scene.tmp / "dir");
            before.erase(".");
            SCOPED_TRACE(testing::Message() << "file of " << holder.file_owner << ", prog~ of "
                                            << holder.entry_owner << (exchange ? "" : ", linked"));
            harness::Spawn spawn = scene.spawn({"-b", "prog", "dir"}, {}, false);
            if (!exchange) {
                preload_faults(spawn, {{"FAULT_EXCHANGE_ERRNO", std::to_string(EINVAL)}});
            }
            if (holder.replaced) {
                expect_run(spawn, 0, "", "");
                scene.expect_old_at("prog~");
            } else {
                expect_run(spawn, 1, "", foreign_backup("dir/prog~"));
                auto after = harness::snapshot(scene.tmp / "dir");
                after.erase(".");
                EXPECT_EQ(after, before);
            }
        }
    }
}

} // namespace
