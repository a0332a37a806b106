// SPDX-License-Identifier: MIT
// The command line: usage errors, the scanner's own diagnostics and the
// creation mask; -m values are in modes_test.cpp.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

// A directory with two files and a subdirectory, none of which a usage
// error may touch.
void populate(const harness::TempDir &tmp) {
    // The argv[0] test below reads this text back from "dir/a" after a successful run, so the two
    // must change together.
    harness::write_file(tmp / "a", "first\n");
    harness::write_file(tmp / "b", "second\n");
    make_dir(tmp / "dir");
}

TEST(InstallerCommandLine, UsageErrorsWriteTheUsageTextAndTouchNothing) {
    // Status 2 stands for a misused command line, while a failure on a named file gives 1. In
    // "-cx" the scanner accepts c and complains of x alone. The colon has its own row because
    // getopt-style option strings use it as punctuation, so it must not pass for an option letter.
    check_cases(
        {
            refused({}, 2, usage()),
            refused({"a"}, 2, usage()),
            refused({"-c", "-s", "-m", "644", "a"}, 2, usage()),
            refused({"-d"}, 2, usage()),
            refused({"-x", "a", "new"}, 2, illegal_option('x') + usage()),
            refused({"-cx", "a", "new"}, 2, illegal_option('x') + usage()),
            refused({"-:", "a", "new"}, 2, illegal_option(':') + usage()),
            refused({"-m"}, 2, missing_argument('m') + usage()),
            refused({"-c", "-o"}, 2, missing_argument('o') + usage()),
            refused({"-s", "-g"}, 2, missing_argument('g') + usage()),
            // Options after the operands are operands: a third one that
            // names no directory.
            refused({"a", "new", "-m"}, 2, usage()),
            refused({"a", "new", "-m", "644"}, 2, usage()),
            refused({"a", "--", "new"}, 2, usage()),
            refused({"a", "b", "new"}, 2, usage()),
            refused({"a", "dir", "b"}, 2, usage()),
            // A lone dash is an operand and ends the options.
            refused({"-", "-m", "644"}, 2, usage()),
        },
        populate);
}

// The scanner names the program by argv[0] exactly as given; everything
// the installer writes itself uses the last component only.
TEST(InstallerCommandLine, ScannerUsesArgv0WholeInstallerUsesItsLastComponent) {
    // Several components keep the two names apart: for "-x" the scanner's line carries this whole
    // path, and the usage text right after it says "inst-tool".
    const std::string full = "/opt/tools/bin/inst-tool";
    check_cases(
        {
            {{"-x", "a", "new"},
             2,
             illegal_option('x', full) + usage("inst-tool"),
             {absent("new")}},
            {{"-m"}, 2, missing_argument('m', full) + usage("inst-tool"), {absent("new")}},
            {{"missing", "new"}, 1, path_error("missing", ENOENT, "inst-tool"), {absent("new")}},
            {{"-o", "no such user", "a", "new"},
             1,
             unknown_user("no such user", "inst-tool"),
             {absent("new")}},
            {{"a"}, 2, usage("inst-tool")},
        },
        populate, command_as(full));
    // A trailing slash does not count as an empty last component: the scanner prints "tools/inst/"
    // in full, the usage text "inst".
    check_cases({{{"-x"}, 2, illegal_option('x', "tools/inst/") + usage("inst")}}, populate,
                command_as("tools/inst/"));
    check_cases({{{"a", "dir/"}, 0, "", {file("dir/a", "first\n")}}}, populate,
                command_as("relative/inst"));
    check_cases({{{"-g"}, 2, missing_argument('g', "") + usage(".")}}, populate, command_as(""));
    // The root has no component to cut down to, so its name stays "/".
    check_cases({{{"a"}, 2, usage("/")}}, populate, command_as("/"));
}

TEST(InstallerCommandLine, ArgumentsAttachedGroupedOrAfterDashDash) {
    // Each row asks for a different mode, so the mode of the file shows which value was parsed. In
    // "-cm" the last letter of the group takes the next argument, 600; of two -m options the later
    // wins, giving 0611; without any the mode is 0755.
    check_cases(
        {
            {{"-m640", "src", "d1"}, 0, "", {file("d1", "payload", 0640)}},
            {{"-cm", "600", "src", "d2"}, 0, "", {file("d2", "payload", 0600)}},
            {{"-c", "-m", "604", "--", "src", "d3"}, 0, "", {file("d3", "payload", 0604)}},
            {{"-m", "644", "-m", "611", "src", "d4"}, 0, "", {file("d4", "payload", 0611)}},
            {{"-c", "src", "d5"}, 0, "", {file("d5", "payload", 0755)}},
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "payload"); });
}

TEST(InstallerCommandLine, DefaultModeIgnoresTheCreationMask) {
    const auto fixture = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "src", "data");
        harness::write_file(tmp / "file", "other");
        make_dir(tmp / "dir");
    };
    // The options are taken by value because the operands are appended to them. Two sources go
    // into one directory so that the mode is checked beyond the first file.
    const auto both = [](std::vector<std::string> options, unsigned mode) {
        options.insert(options.end(), {"src", "file", "dir"});
        return Case{
            options, 0, "", {file("dir/src", "data", mode), file("dir/file", "other", mode)}};
    };
    // A mask of 022 leaves 0755 as it is and would only show on 0777, which it cuts to 0755; 077
    // would cut the default to 0700, and 0777 would clear every permission bit. Zero is the plain
    // case.
    for (const int mask : {022, 077, 0777, 0}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        harness::Spawn base = command();
        base.umask = mask;
        check_cases({both({}, 0755), both({"-m", "777"}, 0777), both({"-m", "4711"}, 04711)},
                    fixture, base);
    }
}

TEST(InstallerCommandLine, SeveralFailuresStillGiveStatusOne) {
    // "good" stands between the failures: the first must not stop the run, the success must not
    // clear the status, and the second failure must not raise it to 2.
    check_cases({{{"gone1", "good", "gone2", "dir"},
                  1,
                  path_error("gone1", ENOENT) + path_error("gone2", ENOENT),
                  {file("dir/good", "ok"), absent("dir/gone1"), absent("dir/gone2")}}},
                [](const harness::TempDir &tmp) {
                    // With more than two operands the last must be a directory, or the run would
                    // end as a usage error.
                    make_dir(tmp / "dir");
                    harness::write_file(tmp / "good", "ok");
                });
}

} // namespace
