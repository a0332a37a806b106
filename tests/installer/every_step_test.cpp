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
            const KillLeft left = expect_kill_promise(dir, "prog",
                                                      {.old = old,
                                                       .old_contents = "old\n",
                                                       .unstripped = Scene::source(),
                                                       .contents = new_contents,
                                                       .mode = 04755,
                                                       .uid = uid,
                                                       .gid = gid,
                                                       .strip = config.strip,
                                                       .backup = config.backup,
                                                       .others = {"prog~"}});
            const bool backed_up = harness::exists(dir + "/prog~");
            if (backed_up) {
                EXPECT_TRUE(config.backup) << "prog~ without -b";
                EXPECT_EQ(lstat_of(dir + "/prog~").st_ino, old.st_ino) << "prog~";
                expect_left(scene.tmp.path,
                            file("dir/prog~", "old\n", 04755).owned(old.st_uid, old.st_gid));
            }
            if (signal_number != SIGKILL) {
                EXPECT_EQ(left.hidden, "") << "left behind";
                EXPECT_EQ(backed_up, config.backup && left.replaced) << "the old file is lost";
                continue;
            }
            EXPECT_FALSE(backed_up && left.hidden_old) << "the old file both hidden and kept";
            EXPECT_EQ(backed_up || left.hidden_old, config.backup && left.replaced)
                << "the old file is lost";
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
