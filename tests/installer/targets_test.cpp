// SPDX-License-Identifier: MIT
// Where the files go: -D makes the directories before the destination,
// -t names the directory for every operand, -T keeps the destination a
// name; the command lines of package recipes, Makefiles and scripts.
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace install_test;

namespace {

// A build tree's outputs, a staging tree with one directory in it, and a
// file where a directory might be expected.
void build_tree(const harness::TempDir &tmp) {
    make_dir(tmp / "build");
    harness::write_file(tmp / "build/prog", "binary\n", 0755);
    harness::write_file(tmp / "README", "readme\n");
    harness::write_file(tmp / "NEWS", "news\n");
    harness::write_file(tmp / "foo.service", "[Unit]\n");
    make_dir(tmp / "pkg");
    make_dir(tmp / "pkg/usr");
    harness::write_file(tmp / "pkg/usr/file", "in the way\n");
}

// The shapes of the lines package recipes use every day; every directory
// -D makes has 0777 less the creation mask, whatever -m says.
TEST(InstallerTargets, RecipeLinesPutTheFilesWhereTheySay) {
    check_cases(
        {
            {{"-Dm755", "build/prog", "pkg/usr/bin/prog"},
             0,
             "",
             {directory("pkg/usr/bin", 0755), file("pkg/usr/bin/prog", "binary\n", 0755)}},
            {{"-D", "-p", "-m", "0644", "foo.service", "pkg/usr/lib/systemd/system/foo.service"},
             0,
             "",
             {directory("pkg/usr/lib", 0755), directory("pkg/usr/lib/systemd/system", 0755),
              file("pkg/usr/lib/systemd/system/foo.service", "[Unit]\n", 0644)}},
            {{"-Dm644", "-t", "pkg/usr/share/doc/foo", "README", "NEWS"},
             0,
             "",
             {directory("pkg/usr/share/doc/foo", 0755),
              file("pkg/usr/share/doc/foo/README", "readme\n", 0644),
              file("pkg/usr/share/doc/foo/NEWS", "news\n", 0644)}},
            {{"-Dm755", "build/prog", "-t", "pkg/usr/bin/"},
             0,
             "",
             {file("pkg/usr/bin/prog", "binary\n", 0755)}},
            {{"-m", "644", "README", "NEWS", "-t", "pkg"},
             0,
             "",
             {file("pkg/README", "readme\n", 0644), file("pkg/NEWS", "news\n", 0644)}},
            {{"--target-directory=pkg", "README"}, 0, "", {file("pkg/README", "readme\n")}},
            // A destination that ends in "/" names a directory to make.
            {{"-D", "README", "pkg/usr/share/doc/"},
             0,
             "",
             {file("pkg/usr/share/doc/README", "readme\n")}},
            {{"-D", "README", "NEWS", "pkg/new/"},
             0,
             "",
             {file("pkg/new/README", "readme\n"), file("pkg/new/NEWS", "news\n")}},
            // Existing directories are walked through as they are.
            {{"-D", "README", "pkg/README"}, 0, "", {file("pkg/README", "readme\n")}},
            {{"-D", "-T", "README", "pkg/etc/readme"}, 0, "", {file("pkg/etc/readme", "readme\n")}},
            // With -d, -D changes nothing.
            {{"-d", "-D", "-m", "700", "pkg/a/b"},
             0,
             "",
             {directory("pkg/a", 0755), directory("pkg/a/b", 0700)}},
        },
        build_tree);
    // The creation mask narrows what -D makes; -v tells each one.
    harness::TempDir tmp;
    build_tree(tmp);
    harness::Spawn spawn = command(tmp.path, {"-v", "-D", "README", "pkg/x/y/README"});
    spawn.umask = 027;
    expect_run(
        spawn, 0,
        made_line("pkg/x") + made_line("pkg/x/y") + installed_line("README", "pkg/x/y/README"), "");
    expect_left(tmp.path, directory("pkg/x", 0750));
    expect_left(tmp.path, directory("pkg/x/y", 0750));
    expect_left(tmp.path, file("pkg/x/y/README", "readme\n"));
}

// What -D cannot make is reported as -d reports it, in one line for the
// whole of -t; that operand is not installed.
TEST(InstallerTargets, WhatMinusDCannotMakeIsReportedAndThatFileIsNotInstalled) {
    check_cases(
        {
            {{"-D", "README", "pkg/usr/file/README"},
             1,
             not_a_directory("pkg/usr/file"),
             {file("pkg/usr/file", "in the way\n", 0644), absent("pkg/usr/file/README")}},
            {{"-D", "-t", "pkg/usr/file/doc", "README", "NEWS"},
             1,
             not_a_directory("pkg/usr/file"),
             {file("pkg/usr/file", "in the way\n", 0644)}},
            {{"-D", "-t", "pkg/usr/file", "README"},
             1,
             not_a_directory("pkg/usr/file"),
             {file("pkg/usr/file", "in the way\n", 0644)}},
            {{"-D", "README", "pkg/usr/file/"},
             1,
             not_a_directory("pkg/usr/file"),
             {file("pkg/usr/file", "in the way\n", 0644)}},
            // The next operand is still installed.
            {{"-D", "README", "NEWS", "pkg/usr/"},
             0,
             "",
             {file("pkg/usr/README", "readme\n"), file("pkg/usr/NEWS", "news\n")}},
            // A missing source still finds its directories made.
            {{"-D", "missing", "pkg/m/n/missing"},
             1,
             path_error("missing", ENOENT),
             {directory("pkg/m/n", 0755), absent("pkg/m/n/missing")}},
        },
        build_tree);
    // A directory that may not be written: the mkdir's own line.
    harness::Spawn user = command();
    user.unprivileged = true;
    check_cases(
        {{{"-D", "README", "pkg/shut/x/README"},
          1,
          mkdir_error("pkg/shut/x", EACCES),
          {absent("pkg/shut/x")}}},
        [](const harness::TempDir &tmp) {
            build_tree(tmp);
            make_dir(tmp / "pkg/shut", 0555);
            give_away(tmp / "pkg/shut");
            ASSERT_EQ(chmod((tmp / "pkg/shut").c_str(), 0555), 0);
            give_away(tmp / "README");
        },
        user);
}

// -t's directory must be one: otherwise one line names it and nothing is
// installed.
TEST(InstallerTargets, ATargetDirectoryThatIsNoneIsNamedAndNothingIsInstalled) {
    check_cases(
        {
            refused({"-t", "nowhere", "README", "NEWS"}, 1, path_error("nowhere", ENOENT)),
            refused({"-t", "pkg/usr/file", "README"}, 1, path_error("pkg/usr/file", ENOTDIR)),
            refused({"README", "-t", "pkg/usr/file/x"}, 1, path_error("pkg/usr/file/x", ENOTDIR)),
            refused({"-t", "", "README"}, 1, path_error("", ENOENT)),
            refused({"-D", "-t", "", "README"}, 1, path_error("", ENOENT)),
            {{"-t", "link-to-pkg", "README"}, 0, "", {file("pkg/README", "readme\n")}},
        },
        [](const harness::TempDir &tmp) {
            build_tree(tmp);
            make_symlink("pkg", tmp / "link-to-pkg");
        });
}

// -T: the destination is the name itself. A directory there, or a link to
// one, cannot take the file, and nothing is written into it.
TEST(InstallerTargets, MinusTKeepsTheDestinationAName) {
    check_cases(
        {
            refused({"-T", "README", "pkg"}, 1, path_error("pkg", EISDIR)),
            refused({"-T", "README", "link-to-pkg"}, 1, path_error("link-to-pkg", EISDIR)),
            refused({"--no-target-directory", "README", "pkg/"}, 1, path_error("pkg/", EISDIR)),
            {{"-T", "README", "pkg/usr/file"}, 0, "", {file("pkg/usr/file", "readme\n")}},
            {{"-T", "README", "dangling"}, 0, "", {file("dangling", "readme\n"), absent("gone")}},
            {{"-T", "README", "link-to-file"},
             0,
             "",
             {file("link-to-file", "readme\n"), file("pkg/usr/file", "in the way\n", 0644)}},
            {{"README", "-T", "new"}, 0, "", {file("new", "readme\n")}},
        },
        [](const harness::TempDir &tmp) {
            build_tree(tmp);
            make_symlink("pkg", tmp / "link-to-pkg");
            make_symlink("gone", tmp / "dangling");
            make_symlink("pkg/usr/file", tmp / "link-to-file");
        });
}

// The safe way into a directory that others may write: a directory that
// another user plants at the name cannot take the file.
TEST(InstallerTargets, ADirectoryPlantedAtTheNameCannotTakeTheFile) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "shared", 01777);
    harness::write_file(tmp / "conf", "setting\n");
    make_dir(tmp / "shared/app.conf", 0777);
    give_away(tmp / "shared/app.conf");
    const auto before = snapshot(tmp / "shared");
    expect_run(command(tmp.path, {"-T", "-m", "600", "conf", "shared/app.conf"}), 1, "",
               path_error("shared/app.conf", EISDIR));
    EXPECT_EQ(snapshot(tmp / "shared"), before);
}

} // namespace
