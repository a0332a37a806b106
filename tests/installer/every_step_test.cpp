// SPDX-License-Identifier: MIT
// A replacement ended at every step it makes: the fault library sends the
// installer SIGKILL or SIGTERM right after its Nth call, for every N. The
// name holds the old file or the complete new one; SIGTERM leaves nothing
// else, SIGKILL at most one hidden entry, holding the complete new file and
// never the set-user-ID file it replaced. With -b the backup, once there,
// is the old file, and the old file is never lost: once the new one has
// the name, it is the backup, or for SIGKILL the hidden entry.
#include "support.h"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

struct Config {
    bool strip;
    bool unprivileged;
    bool named;          // no unnamed files: the temporary has a name from the start
    bool backup = false; // -b
};

std::string label(const Config &config) {
    return std::string(config.strip ? "-s" : "no -s") +
           (config.unprivileged ? ", unprivileged" : ", as the test's user") +
           (config.named ? ", named temporaries" : "") + (config.backup ? ", -b" : "");
}

// A fresh directory with the source and the set-user-ID file to replace,
// and the run that replaces it.
struct Scene {
    explicit Scene(const Config &config) {
        make_dir(tmp / "dir");
        make_dir(tmp / "logs");
        harness::write_file(tmp / "prog", source());
        harness::write_file(tmp / "dir/prog", "old\n", 04755);
        if (config.unprivileged) {
            give_away(tmp / "dir");
            give_away(tmp / "dir/prog");
            harness::write_file(tmp / "dir/prog", "old\n", 04755);
        }
        std::vector<std::string> args = {"-m", "4755", "prog", "dir"};
        if (!config.unprivileged && harness::is_root()) {
            args.insert(args.begin(), {"-o", "65534", "-g", "65534"});
        }
        if (config.strip) {
            args.insert(args.begin(), "-s");
        }
        if (config.backup) {
            args.insert(args.begin(), "-b");
        }
        spawn = command(tmp.path, args);
        spawn.unprivileged = config.unprivileged;
        // As a real strip does: a new file beside it, renamed over it.
        use_strip(tmp, spawn,
                  "#!/bin/sh\ncp \"$1\" \"$1.new\" && echo stripped >>\"$1.new\" && "
                  "mv -f \"$1.new\" \"$1\"\n");
        if (config.named) {
            preload_faults(spawn, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        }
    }
    static std::string source() { return pattern(3 * 4096 + 5); }
    harness::TempDir tmp;
    harness::Spawn spawn;
};

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *entries = opendir(dir.c_str());
    if (entries == nullptr) {
        ADD_FAILURE() << dir << " cannot be listed";
        return names;
    }
    while (const struct dirent *entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(entries);
    return names;
}

// A hidden entry SIGKILL may leave: the complete new file, named as a
// temporary with its final mode, or the private directory of -s, empty or
// holding the new file before or after strip. Never the old file, but
// with -b, where between the exchange and the move to the backup name the
// old file is where the new one was. True when that is what it holds.
bool expect_only_the_new_file(const Config &config, const std::string &dir, const std::string &name,
                              const struct stat &old) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(name.rfind(".install-", 0), 0U) << name;
    const struct stat st = lstat_of(path);
    const std::string stripped = Scene::source() + "stripped\n";
    const std::string held_path = S_ISDIR(st.st_mode) ? path + "/prog" : path;
    struct stat held {};
    if (config.backup && lstat(held_path.c_str(), &held) == 0 && held.st_ino == old.st_ino) {
        EXPECT_EQ(harness::read_file(held_path), "old\n") << held_path;
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        EXPECT_FALSE(config.strip) << name << " is a file";
        EXPECT_EQ(harness::read_file(path), Scene::source()) << name;
        EXPECT_EQ(st.st_mode & 07777, 04755U) << name;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        ADD_FAILURE() << name << " is neither a file nor a directory";
        return false;
    }
    EXPECT_TRUE(config.strip) << name << " is a directory";
    const std::vector<std::string> inside = names_in(path);
    if (inside.empty()) {
        return false;
    }
    EXPECT_EQ(inside, std::vector<std::string>{"prog"});
    const std::string contents = harness::read_file(path + "/prog");
    EXPECT_TRUE(contents == Scene::source() || contents == stripped)
        << name << "/prog: " << contents;
    return false;
}

void check_every_step(const Config &config, const std::vector<int> &signals) {
    SCOPED_TRACE(label(config));
    std::vector<std::string> steps;
    {
        Scene scene(config);
        steps = steps_of(scene.spawn, scene.tmp / "logs/steps");
    }
    ASSERT_GT(steps.size(), 10U);
    const uid_t uid = config.unprivileged  ? harness::unprivileged_uid()
                      : harness::is_root() ? 65534
                                           : getuid();
    const gid_t gid = config.unprivileged  ? harness::unprivileged_gid()
                      : harness::is_root() ? 65534
                                           : getgid();
    const std::string new_contents = Scene::source() + (config.strip ? "stripped\n" : "");
    for (const int signal_number : signals) {
        for (size_t n = 1; n <= steps.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "signal " << signal_number << " after step " << n
                                            << " of " << steps.size() << ": " << steps[n - 1]);
            Scene scene(config);
            const struct stat old = lstat_of(scene.tmp / "dir/prog");
            preload_faults(scene.spawn, {{"FAULT_STEP_SIGNAL_AT", std::to_string(n)},
                                         {"FAULT_STEP_SIGNAL", std::to_string(signal_number)}});
            const harness::Result r = harness::run(scene.spawn);
            EXPECT_EQ(r.signal, signal_number) << "status " << r.status << ", " << r.err;
            const std::string dir = scene.tmp / "dir";
            const struct stat now = lstat_of(dir + "/prog");
            const bool replaced = now.st_ino != old.st_ino;
            if (!replaced) {
                expect_left(scene.tmp.path,
                            file("dir/prog", "old\n", 04755).owned(old.st_uid, old.st_gid));
            } else {
                expect_left(scene.tmp.path, file("dir/prog", new_contents, 04755).owned(uid, gid));
            }
            std::vector<std::string> others;
            bool backed_up = false;
            for (const std::string &name : names_in(dir)) {
                if (config.backup && name == "prog~") {
                    backed_up = true;
                    EXPECT_EQ(lstat_of(dir + "/prog~").st_ino, old.st_ino) << "prog~";
                    expect_left(scene.tmp.path,
                                file("dir/prog~", "old\n", 04755).owned(old.st_uid, old.st_gid));
                } else if (name != "prog") {
                    others.push_back(name);
                }
            }
            if (signal_number != SIGKILL) {
                EXPECT_TRUE(others.empty()) << others.front() << " was left behind";
                EXPECT_EQ(backed_up, config.backup && replaced) << "the old file is lost";
                continue;
            }
            ASSERT_LE(others.size(), 1U) << others.front() << " and " << others.back();
            if (!others.empty() && expect_only_the_new_file(config, dir, others.front(), old)) {
                EXPECT_FALSE(backed_up) << "the old file both hidden and kept";
                backed_up = true;
            }
            EXPECT_EQ(backed_up, config.backup && replaced) << "the old file is lost";
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST(InstallerEveryStepSlow, AKillOrATerminationAtAnyStepOfAReplacement) {
    for (const bool unprivileged : users()) {
        for (const bool strip : {false, true}) {
            check_every_step({strip, unprivileged, false}, {SIGKILL, SIGTERM});
        }
    }
}

// With -b the old file is kept as prog~, never lost at any step.
TEST(InstallerEveryStepSlow, AKillOrATerminationAtAnyStepOfAReplacementWithABackup) {
    for (const bool unprivileged : users()) {
        for (const bool strip : {false, true}) {
            check_every_step({strip, unprivileged, false, true}, {SIGKILL, SIGTERM});
        }
    }
}

// Without unnamed files a SIGKILL leaves the part of a copy under its
// temporary name, which nothing can prevent; a termination signal still
// leaves nothing.
TEST(InstallerEveryStepSlow, ATerminationAtAnyStepWithNamedTemporaries) {
    for (const bool unprivileged : users()) {
        for (const bool strip : {false, true}) {
            check_every_step({strip, unprivileged, true}, {SIGTERM});
        }
    }
}

} // namespace
