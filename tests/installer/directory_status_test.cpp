// SPDX-License-Identifier: MIT
// -d: when the final directory's status cannot be read, neither its owner
// nor its mode is changed, and the failure is reported.
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace install_test;

namespace {

// The fault library's status fault on its own, through cat(1), which
// reads the status of the file it opens: only the named object fails.
TEST(InstallerDirectoryStatus, TheStatusFaultFailsOnlyTheNamedObject) {
    harness::TempDir tmp;
    harness::write_file(tmp / "named", "named\n");
    harness::write_file(tmp / "other", "other\n");
    harness::Spawn spawn;
    spawn.program = "/bin/cat";
    spawn.env = harness::base_env();
    spawn.cwd = tmp.path;
    preload_faults(spawn, {{"FAULT_FSTAT_PATH", "named"}});
    spawn.argv = {"cat", "other"};
    expect_run(spawn, 0, "other\n", "");
    spawn.argv = {"cat", "named"};
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(harness::exited_with_one_of(r, {1}));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(error_text(EIO)), std::string::npos) << r.err;
}

TEST(InstallerDirectoryStatus, AFailedStatusReadOfTheFinalDirectoryChangesNothing) {
    // As the super-user the ids are another user's; otherwise the user's
    // own, which its chown would accept.
    const bool root = harness::is_root();
    const std::string uid = std::to_string(root ? unprivileged_id : geteuid());
    const std::string gid = std::to_string(root ? unprivileged_id : getegid());
    const uid_t owner = geteuid();
    const gid_t group = getegid();
    const std::string failed = step_error("stat", "new", EIO);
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
             step_error("stat", "new/", EIO),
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
                  step_error("stat", "old/new", EIO),
                  {directory("old/new", 02751).owned(owner, group)}},
                 {{"-m", "700", "old/new"},
                  1,
                  step_error("stat", "old/new", EIO),
                  {directory("old/new", 02751).owned(owner, group)}}},
                existing, failing("old/new"));
}

} // namespace
