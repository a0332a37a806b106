// SPDX-License-Identifier: MIT
// How names show in the program's own lines: a control byte as a
// backslash and three octal digits, so that a name cannot drive the
// terminal that reads the line; every other byte as it is.
#include "support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>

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
            {{"src", "missing\033/dest"},
             1,
             path_error("missing\\033/dest", ENOENT),
             {absent("missing\033")}},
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

// A line names the side that failed: the destination, as the run names it,
// for what stands in its way on the way there, at the name or in the
// directory; the source for what fails about the source, which is looked
// at first. As the user running the suite and, for root, as an ordinary
// user in a tree of theirs.
TEST(InstallerMessages, TheLineNamesTheSideThatFailed) {
    for (const bool unprivileged : users()) {
        SCOPED_TRACE(unprivileged ? "unprivileged" : "as the suite's user");
        // Modes keep the super-user out of nothing.
        const bool bound_by_modes = unprivileged || !harness::is_root();
        std::vector<Case> cases = {
            refused({"src", "missing/dest"}, 1, path_error("missing/dest", ENOENT)),
            refused({"src", "file/dest"}, 1, path_error("file/dest", ENOTDIR)),
            refused({"src", "dir/taken/dest"}, 1, path_error("dir/taken/dest", ENOTDIR)),
            refused({"src", "dir"}, 1, path_error("dir/src", EISDIR)),
            // The other file still goes in.
            {{"src", "file", "dir"},
             1,
             path_error("dir/src", EISDIR),
             {file("dir/file", "a file")}},
            refused({"-T", "src", "dir"}, 1, path_error("dir", EISDIR)),
            refused({"-t", "dir", "src"}, 1, path_error("dir/src", EISDIR)),
            refused({"missing", "dir"}, 1, path_error("missing", ENOENT)),
            refused({"missing", "missing/dest"}, 1, path_error("missing", ENOENT)),
            refused({"file/below", "dir"}, 1, path_error("file/below", ENOTDIR)),
        };
        if (bound_by_modes) {
            cases.push_back(refused({"src", "locked/new"}, 1, path_error("locked/new", EACCES)));
            cases.push_back(refused({"src", "locked"}, 1, path_error("locked/src", EACCES)));
            cases.push_back(refused({"-s", "src", "locked"}, 1, path_error("locked/src", EACCES)));
            cases.push_back(refused({"secret", "locked"}, 1, open_error("secret", EACCES)));
            cases.push_back(refused({"secret", "new"}, 1, open_error("secret", EACCES)));
        }
        harness::TempDir tools;
        harness::Spawn base = command();
        base.unprivileged = unprivileged;
        use_strip(tools, base, "#!/bin/sh\nexit 0\n");
        check_cases(
            cases,
            [](const harness::TempDir &tmp) {
                harness::write_file(tmp / "src", "data");
                harness::write_file(tmp / "file", "a file");
                harness::write_file(tmp / "secret", "not for anyone", 0);
                make_dir(tmp / "dir");
                make_dir(tmp / "dir/src");
                harness::write_file(tmp / "dir/taken", "a file");
                make_dir(tmp / "locked", 0555);
                for (const char *name : {"src", "file", "secret", "dir", "dir/src", "locked"}) {
                    give_away(tmp / name);
                }
                give_away(tmp.path);
            },
            base);
    }
}

// One run in a fresh directory, with what it writes on both streams.
struct Told {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err = {};
    std::vector<Left> left = {};
    std::vector<std::pair<int, rlim_t>> limits = {};
};

void check_told(const std::vector<Told> &cases, const Fixture &fixture,
                const harness::Spawn &base = command()) {
    for (const Told &c : cases) {
        harness::TempDir tmp;
        fixture(tmp);
        harness::Spawn spawn = base;
        spawn.cwd = tmp.path;
        spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
        spawn.limits = c.limits;
        SCOPED_TRACE(harness::describe(spawn.argv));
        expect_run(spawn, c.status, c.out, c.err);
        for (const Left &entry : c.left) {
            expect_left(tmp.path, entry);
        }
        expect_no_temporaries(tmp / "dir");
    }
}

// A directory operand and a file's name are joined with one slash however
// many the operand ends in, in -v's lines and in the diagnostics alike.
TEST(InstallerMessages, ADirectoryAndANameAreJoinedWithOneSlash) {
    harness::TempDir tools;
    harness::Spawn base = command();
    use_strip(tools, base, "#!/bin/sh\nexit 0\n");
    check_told(
        {
            {{"-v", "a", "dir/"}, 0, installed_line("a", "dir/a"), "", {file("dir/a", "a")}},
            {{"-v", "a", "b", "dir//"},
             0,
             installed_line("a", "dir/a") + installed_line("b", "dir/b")},
            {{"-v", "-s", "a", "dir///"}, 0, installed_line("a", "dir/a")},
            {{"-v", "-t", "dir/", "a"}, 0, installed_line("a", "dir/a")},
            // A destination named in full is shown as given.
            {{"-v", "-C", "a", "dir//same"}, 0, kept_line("a", "dir//same")},
            {{"-v", "-C", "same", "dir/"}, 0, kept_line("same", "dir/same")},
            {{"-v", "-C", "dir/same", "dir//"}, 1, "", same_file("dir/same", "dir/same")},
            // Only the slashes at the end give way.
            {{"-v", "a", "dir/./"}, 0, installed_line("a", "dir/./a")},
            // -D makes the directory first.
            {{"-v", "-D", "a", "new//"}, 0, made_line("new") + installed_line("a", "new/a")},
            {{"-v", "taken", "dir//"}, 1, "", path_error("dir/taken", EISDIR)},
            {{"-v", "big", "dir//"},
             1,
             "",
             write_error("dir/big", EFBIG),
             {absent("dir/big")},
             {{RLIMIT_FSIZE, 4096}}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "a", "a", 0644);
            harness::write_file(tmp / "b", "b", 0644);
            harness::write_file(tmp / "same", "a", 0644);
            harness::write_file(tmp / "taken", "t", 0644);
            harness::write_file(tmp / "big", std::string(8192, 'x'), 0644);
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/same", "a", 0755);
            make_dir(tmp / "dir/taken");
        },
        base);
}

// Every name of a -v line shows its control bytes in octal, as the
// diagnostics do: a name cannot forge a line of its own, nor send the
// terminal a command.
TEST(InstallerMessages, VerboseLinesShowControlBytesInOctal) {
    // Long enough, once shown, to need more than the lines' own buffers.
    const std::string long_raw = "l" + std::string(250, '\001');
    std::string long_shown = "l";
    for (int i = 0; i < 250; ++i) {
        long_shown += "\\001";
    }
    check_told(
        {
            {{"-v", "-d", "n\nmade directory /etc"},
             0,
             made_line("n\\012made directory ") + made_line("n\\012made directory /etc"),
             "",
             {directory("n\nmade directory /etc", 0755)}},
            {{"-v", "e\033[2J", "dir"},
             0,
             installed_line("e\\033[2J", "dir/e\\033[2J"),
             "",
             {file("dir/e\033[2J", "escape")}},
            {{"-v", "e\033[2J", "t\r\x7f"},
             0,
             installed_line("e\\033[2J", "t\\015\\177"),
             "",
             {file("t\r\x7f", "escape")}},
            {{"-v", "-C", "e\033[2J", "dir/kept\t"}, 0, kept_line("e\\033[2J", "dir/kept\\011")},
            {{"-v", long_raw, "dir"},
             0,
             installed_line(long_shown, "dir/" + long_shown),
             "",
             {file("dir/" + long_raw, "long")}},
            // Bytes from 128 up are no control bytes.
            {{"-v", "\xc3\xa9\x80", "dir"}, 0, installed_line("\xc3\xa9\x80", "dir/\xc3\xa9\x80")},
        },
        [&long_raw](const harness::TempDir &tmp) {
            harness::write_file(tmp / "e\033[2J", "escape", 0644);
            harness::write_file(tmp / long_raw, "long", 0644);
            harness::write_file(tmp / "\xc3\xa9\x80", "accent", 0644);
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/kept\t", "escape", 0755);
        });
}

// A target of nothing but slashes is the root directory, which keeps one.
TEST(InstallerMessages, ARootTargetOfSeveralSlashesKeepsOne) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    harness::write_file(root / "a", "a\n");
    make_dir(root / "d");
    expect_run(in_bare_root(root.path, {"-v", "/a", "//"}), 1, "", same_file("/a", "/a"));
    expect_run(in_bare_root(root.path, {"-v", "/a", "/d//"}), 0, installed_line("/a", "/d/a"), "");
    expect_left(root.path, file("d/a", "a\n"));
}

} // namespace
