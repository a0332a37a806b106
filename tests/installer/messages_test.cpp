// SPDX-License-Identifier: MIT
// How names show in the program's own lines: a control byte as a
// backslash and three octal digits, so that a name cannot drive the
// terminal that reads the line; every other byte as it is.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

// Each of these source names is missing, so that its line names it.
TEST(InstallerMessages, ControlBytesOfANameAreShownInOctal) {
    // Longer than the lines' own buffers once shown.
    std::string long_raw;
    std::string long_shown;
    for (int i = 0; i < 1000; ++i) {
        const bool slash = i % 200 == 199;
        long_raw += slash ? "/" : "\033";
        long_shown += slash ? "/" : "\\033";
    }
    struct Row {
        std::string name;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {"a\033[2Jb\nc", "a\\033[2Jb\\012c"},
        {std::string("\x01\t\x1f\x7f", 4), "\\001\\011\\037\\177"},
        // Only below 32 and 127: a blank, a backslash, UTF-8 and bytes
        // above 127 pass as they are.
        {"x y\\z \xc3\xa9 \x80\xfe\xff", "x y\\z \xc3\xa9 \x80\xfe\xff"},
        {long_raw, long_shown},
    };
    std::vector<Case> cases;
    for (const Row &row : rows) {
        cases.push_back(refused({row.name, "dest"}, 1, path_error(row.shown, ENOENT)));
    }
    check_cases(cases);
}

// Names given with options and names of files that exist, in the lines
// of each kind; the fixed texts around them stay as they are.
TEST(InstallerMessages, EveryKindOfLineShowsItsNamesSo) {
    check_cases(
        {
            refused({"-o", "\033[31mroot", "src", "dest"}, 1, unknown_user("\\033[31mroot")),
            refused({"-g", "wheel\r", "src", "dest"}, 1, unknown_group("wheel\\015")),
            refused({"-m", "\033", "src", "dest"}, 1, invalid_mode("\\033")),
            refused({"fifo\033", "dest"}, 1, not_regular("fifo\\033")),
            refused({"src", "link\n"}, 1, same_file("src", "link\\012")),
            refused({"-d", "file\t/sub"}, 1, not_a_directory("file\\011")),
            {{"src", "missing\033/dest"}, 1, path_error("src", ENOENT), {absent("missing\033")}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "x");
            harness::write_file(tmp / "file\t", "x");
            make_symlink("src", tmp / "link\n");
            ASSERT_EQ(mkfifo((tmp / "fifo\033").c_str(), 0644), 0);
        });
}

// The program's name is a name too, in its own lines and in the usage
// text.
TEST(InstallerMessages, TheProgramsNameShowsItsControlBytesSo) {
    check_cases(
        {
            refused({"-o", "no such user", "src", "dest"}, 1,
                    unknown_user("no such user", "inst\\033all")),
            refused({"src"}, 2, usage_error("no destination for src", "inst\\033all")),
            refused({"-\033", "src", "dest"}, 2, illegal_option("\\033", "inst\\033all")),
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "x"); },
        command_as("/usr/bin/inst\033all"));
}

} // namespace
