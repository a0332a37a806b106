// SPDX-License-Identifier: MIT
// -o and -g: how numbers are read, where the id that was not asked for
// comes from, and what a failed copy leaves unsaid.
#include "support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

// Numbers are decimal whatever they begin with: no octal, no hexadecimal.
TEST(InstallerIds, NumbersAreDecimalWithLeadingZeros) {
    REQUIRE_ROOT();
    const auto installed = [](std::vector<std::string> options, uid_t uid, gid_t gid) {
        options.insert(options.end(), {"src", "dest"});
        return Case{options, 0, "", {file("dest", "x").owned(uid, gid)}};
    };
    const auto made = [](std::vector<std::string> options, uid_t uid, gid_t gid) {
        options.insert(options.begin(), "-d");
        options.push_back("made");
        return Case{options, 0, "", {directory("made", 0755).owned(uid, gid)}};
    };
    check_cases(
        {
            installed({"-o", "010"}, 10, 0),
            installed({"-g", "010"}, 0, 10),
            installed({"-o", "0010", "-g", "00012"}, 10, 12),
            installed({"-o", "08", "-g", "09"}, 8, 9),
            made({"-o", "010", "-g", "011"}, 10, 11),
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "x"); });
}

TEST(InstallerIds, AHexadecimalNumberIsAnUnknownName) {
    check_cases(
        {
            refused({"-o", "0x10", "src", "dest"}, 1, unknown_user("0x10")),
            refused({"-o", "0X1f", "src", "dest"}, 1, unknown_user("0X1f")),
            refused({"-g", "0x10", "src", "dest"}, 1, unknown_group("0x10")),
            refused({"-g", "0x0", "src", "dest"}, 1, unknown_group("0x0")),
            refused({"-d", "-o", "0x10", "made"}, 1, unknown_user("0x10")),
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "x"); });
}

constexpr uid_t someone = 4321;     // owns what is there beforehand
constexpr gid_t their_group = 4322; // the group of its directories
constexpr gid_t old_group = 4323;   // the group of the file to be replaced

// The id that was not asked for is the object's own: the directory's as
// it is, the new file's as the file system made it (in a set-group-ID
// directory, that directory's group). Never the running user's, never
// that of the file being replaced.
TEST(InstallerIds, TheIdNotAskedForIsTheObjectsOwn) {
    REQUIRE_ROOT();
    check_cases(
        {
            {{"-d", "-g", "0", "theirs"}, 0, "", {directory("theirs", 0750).owned(someone, 0)}},
            {{"-d", "-o", "0", "theirs"}, 0, "", {directory("theirs", 0750).owned(0, their_group)}},
            {{"-d", "-o", "0", "-m", "700", "theirs"},
             0,
             "",
             {directory("theirs", 0700).owned(0, their_group)}},
            {{"-o", "65534", "src", "shared/prog"},
             0,
             "",
             {file("shared/prog", "new\n").owned(65534, their_group)}},
            {{"-g", "65534", "src", "shared/prog"},
             0,
             "",
             {file("shared/prog", "new\n").owned(0, 65534)}},
            {{"-o", "65534", "-m", "644", "src", "shared"},
             0,
             "",
             {file("shared/src", "new\n", 0644).owned(65534, their_group)}},
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "theirs", 0750);
            make_dir(tmp / "shared", 02775);
            harness::write_file(tmp / "src", "new\n");
            harness::write_file(tmp / "shared/prog", "old\n");
            for (const std::string path : {"theirs", "shared"}) {
                ASSERT_EQ(lchown((tmp / path).c_str(), someone, their_group), 0) << path;
            }
            ASSERT_EQ(lchown((tmp / "shared/prog").c_str(), someone, old_group), 0);
            // A change of owner leaves a directory's set-group-ID bit.
            ASSERT_EQ(lstat_of(tmp / "shared").st_mode & 07777, 02775U);
        });
}

// A copy that fails ends that file: its line is the only one, with no
// line from an ownership step that an ordinary user could not take.
TEST(InstallerIds, AFailedCopyIsTheOnlyLineForAnOrdinaryUserAskingForAnOwner) {
    const bool root = harness::is_root();
    harness::TempDir probe;
    const std::string data = pattern(3 * block_size(probe.path));
    struct Row {
        std::vector<std::string> options;
        bool read_fault; // a read error instead of the file size limit
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"-o", "0"}, false, write_error("out/dest", EFBIG)},
        {{"-g", "0", "-m", "4755"}, false, write_error("out/dest", EFBIG)},
        {{"-o", "0", "-g", "0"}, true, read_error("src", EIO)},
        {{"-o", "0", "-s"}, true, read_error("src", EIO)},
    };
    for (const Row &row : rows) {
        harness::Spawn base = command();
        // A strip that would speak up, should one be started.
        use_strip(probe, base, "#!/bin/sh\necho \"strip $1\" >&2\n");
        base.unprivileged = root;
        base.argv.insert(base.argv.end(), row.options.begin(), row.options.end());
        if (row.read_fault) {
            preload_faults(base, {{"FAULT_READ_AT", "2"}});
        } else {
            base.limits.push_back({RLIMIT_FSIZE, 2 * block_size(probe.path) + 100});
        }
        check_cases(
            {{{"src", "out/dest"}, 1, row.err, {absent("out/dest")}}},
            [&data, root](const harness::TempDir &tmp) {
                harness::write_file(tmp / "src", data);
                make_dir(tmp / "out");
                if (root) {
                    give_away(tmp / "out");
                }
            },
            base);
    }
}

} // namespace
