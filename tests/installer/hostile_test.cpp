// SPDX-License-Identifier: MIT
// The hostile-user library on its own, driven through ordinary system
// programs, so that a test of the installer that relies on it knows the
// attack really happened.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

harness::Spawn tool(const std::string &cwd, const std::vector<std::string> &argv) {
    harness::Spawn spawn;
    spawn.program = argv[0];
    spawn.argv = argv;
    spawn.env = harness::base_env();
    spawn.cwd = cwd;
    spawn.umask = 022;
    return spawn;
}

TEST(HostileShim, SwapsTheFileForALinkRightAfterItsClose) {
    harness::TempDir tmp;
    harness::write_file(tmp / "file", "mine\n");
    harness::write_file(tmp / "victim", "victim\n");
    harness::Spawn spawn = tool(tmp.path, {"/bin/cat", "file"});
    preload_hostile(spawn, {{"HOSTILE_AFTER_CLOSE", "file"},
                            {"HOSTILE_VICTIM", tmp / "victim"},
                            {"HOSTILE_LOG", tmp / "log"}});
    // Read before the swap, so the file's own contents came out.
    expect_run(spawn, 0, "mine\n", "");
    EXPECT_TRUE(is_symlink(tmp / "file"));
    EXPECT_EQ(link_target(tmp / "file"), tmp / "victim");
    EXPECT_EQ(harness::read_file(tmp / "log"), "close file\n");
}

TEST(HostileShim, SwapsTheSourceRightBeforeItsOpen) {
    harness::TempDir tmp;
    harness::write_file(tmp / "file", "mine\n");
    harness::Spawn spawn = tool(tmp.path, {"/usr/bin/head", "-c", "4", "file"});
    preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "file"}, {"HOSTILE_OPEN_AS", "device"}});
    expect_run(spawn, 0, std::string(4, '\0'), "");
    EXPECT_EQ(link_target(tmp / "file"), "/dev/zero");

    // A FIFO by default: cat's open then waits for a writer that never comes.
    harness::write_file(tmp / "other", "mine\n");
    spawn = tool(tmp.path, {"/bin/cat", "other"});
    preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "other"}});
    spawn.timeout_ms = 500;
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(S_ISFIFO(lstat_of(tmp / "other").st_mode));
}

TEST(HostileShim, ReplacesANewDirectoryByALinkOrAFile) {
    harness::TempDir tmp;
    harness::write_file(tmp / "victim", "victim\n");
    harness::Spawn spawn = tool(tmp.path, {"/bin/mkdir", "made"});
    preload_hostile(spawn, {{"HOSTILE_AFTER_MKDIR", "made"}, {"HOSTILE_VICTIM", tmp / "victim"}});
    expect_run(spawn, 0, "", "");
    EXPECT_EQ(link_target(tmp / "made"), tmp / "victim");

    spawn = tool(tmp.path, {"/bin/mkdir", "other"});
    preload_hostile(spawn, {{"HOSTILE_AFTER_MKDIR", "other"}, {"HOSTILE_MKDIR_AS", "file"}});
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("other", "planted\n", 0644));
}

TEST(HostileShim, FiresOnceAndNotInChildren) {
    harness::TempDir tmp;
    harness::write_file(tmp / "file", "mine\n");
    harness::write_file(tmp / "victim", "victim\n");
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"HOSTILE_BEFORE_OPEN", "file"},
        {"HOSTILE_OPEN_AS", "device"},
        {"HOSTILE_DEVICE", tmp / "victim"}};
    // The shell opens the name itself for a built-in's redirections: the
    // first open is attacked, the later ones are not.
    harness::Spawn spawn = tool(tmp.path, {"/bin/sh", "-c",
                                           "read a <file; rm file; echo again >file; read b <file; "
                                           "echo \"$a $b\""});
    preload_hostile(spawn, settings);
    expect_run(spawn, 0, "victim again\n", "");

    // cat runs in a child of the shell, which must find no settings.
    spawn = tool(tmp.path, {"/bin/sh", "-c", "cat file2"});
    std::vector<std::pair<std::string, std::string>> child_settings = settings;
    child_settings[0].second = "file2";
    harness::write_file(tmp / "file2", "mine\n");
    preload_hostile(spawn, child_settings);
    expect_run(spawn, 0, "mine\n", "");
    EXPECT_TRUE(is_regular(tmp / "file2"));
}

} // namespace
