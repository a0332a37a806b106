// SPDX-License-Identifier: MIT
// The destination is always a file the program has just created itself,
// moved over the name in one step. When whatever is at the destination
// path cannot be replaced, the program refuses: it neither writes into a
// file that is still there nor follows a symbolic link that is still
// there. The reason given is why the replacement failed, which is what the
// user must fix.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

// A directory the unprivileged user cannot write, holding a file that
// user may write; a world-writable sticky directory owned by the
// super-user, holding a file everyone may write and links that everyone
// may follow, none of which the unprivileged user may remove.
void locked_and_sticky(const harness::TempDir &tmp) {
    make_dir(tmp / "locked", 0755);
    harness::write_file(tmp / "locked/victim", "old contents", 0644);
    give_away(tmp / "locked/victim");
    make_dir(tmp / "pub", 01777);
    harness::write_file(tmp / "pub/victim", "old contents", 0666);
    harness::write_file(tmp / "target", "old contents", 0644);
    give_away(tmp / "target");
    make_symlink("../target", tmp / "pub/link");
    make_dir(tmp / "out");
    give_away(tmp / "out");
    make_symlink("../out/made-through-link", tmp / "pub/dangling");
    harness::write_file(tmp / "src", "new contents");
    harness::write_file(tmp / "victim", "new contents");
}

TEST(InstallerUnreplaceable, WhatCannotBeRemovedIsNeitherOverwrittenNorFollowed) {
    REQUIRE_ROOT();
    // strip works on the new file before it is moved into place, so it
    // runs for the -s row; this one does nothing.
    harness::TempDir tools;
    harness::Spawn base = command();
    use_strip(tools, base, "#!/bin/sh\nexit 0\n");
    base.unprivileged = true;
    check_cases(
        {
            // A writable file in an unwritable directory, also installed
            // into the directory, and with owner and mode.
            refused({"src", "locked/victim"}, 1, path_error("locked/victim", EACCES)),
            refused({"victim", "locked"}, 1, path_error("locked/victim", EACCES)),
            refused({"-o", "0", "-m", "600", "src", "locked/victim"}, 1,
                    path_error("locked/victim", EACCES)),
            // In a sticky directory: a writable file, a link to one, a
            // dangling link into a writable directory, and that with strip.
            refused({"src", "pub/victim"}, 1, path_error("pub/victim", EPERM)),
            refused({"src", "pub/link"}, 1, path_error("pub/link", EPERM)),
            refused({"src", "pub/dangling"}, 1, path_error("pub/dangling", EPERM)),
            refused({"-s", "src", "pub/dangling"}, 1, path_error("pub/dangling", EPERM)),
        },
        locked_and_sticky, base);
}

// Where the old destination can be removed, the link goes and the file it
// pointed to keeps its contents, whoever runs the program.
TEST(InstallerUnreplaceable, ARemovableLinkIsReplacedByAFreshFile) {
    REQUIRE_ROOT();
    harness::Spawn base = command();
    base.unprivileged = true;
    check_cases(
        {{{"src", "out/link"},
          0,
          "",
          {file("out/link", "new contents").owned(unprivileged_id, unprivileged_id),
           file("target", "old contents", 0666)}}},
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "out");
            give_away(tmp / "out");
            harness::write_file(tmp / "target", "old contents", 0666);
            make_symlink("../target", tmp / "out/link");
            give_away(tmp / "out/link");
            harness::write_file(tmp / "src", "new contents");
        },
        base);
}

// A directory where the file should go cannot be removed by unlink(2): the
// line says so, names the destination, and the directory stays as it was.
TEST(InstallerUnreplaceable, ADirectoryInTheWayIsReportedAsSuch) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    make_dir(tmp / "dir/prog");
    harness::write_file(tmp / "dir/prog/inside", "kept");
    harness::write_file(tmp / "prog", "new");
    harness::write_file(tmp / "other", "other");
    const auto before = snapshot(tmp / "dir/prog");
    expect_run(command(tmp.path, {"prog", "other", "dir"}), 1, "", path_error("dir/prog", EISDIR));
    EXPECT_EQ(snapshot(tmp / "dir/prog"), before);
    expect_left(tmp.path, file("dir/other", "other"));
}

// A directory that is a mount point cannot be renamed over either; it is
// in the way like any other directory.
TEST(InstallerUnreplaceable, AMountPointInTheWayIsADirectoryInTheWay) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    make_dir(tmp / "dir/prog");
    harness::write_file(tmp / "prog", "new");
    harness::write_file(tmp / "other", "other");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "dir/prog", "size=64k,mode=755");
    harness::write_file(tmp / "dir/prog/inside", "kept");
    const auto before = snapshot(tmp / "dir/prog");
    expect_run(command(tmp.path, {"prog", "other", "dir"}), 1, "", path_error("dir/prog", EISDIR));
    EXPECT_EQ(snapshot(tmp / "dir/prog"), before);
    expect_left(tmp.path, file("dir/other", "other"));
    expect_no_temporaries(tmp / "dir");
}

} // namespace
