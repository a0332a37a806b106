// SPDX-License-Identifier: MIT
// -d: when the final directory's status cannot be read, neither its owner
// nor its mode is changed, and the failure is reported.
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace install_test;

namespace {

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
