// SPDX-License-Identifier: MIT
// Descriptors: none outlives the file it served, whichever way that file's
// installation ends, and closed standard descriptors are filled with one
// that both reads and writes.
#include "support.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

// Far fewer descriptors than operands of one kind: a descriptor kept by
// each of them would run the program out of numbers long before the end.
constexpr rlim_t descriptor_limit = 16;
constexpr int operand_count = 24;
constexpr rlim_t file_size_limit = 64 * 1024;

std::string numbered(const char *prefix, int i) {
    return prefix + std::to_string(i);
}

// What the strip of the refusing kind below does to each file.
std::string stripped_name(int i) {
    static const char *const actions[] = {"sym", "pipe", "twin"};
    return numbered(actions[i % 3], i);
}

// One kind of operand, many times over, then one ordinary file.
struct Kind {
    const char *label;
    // The name of operand i, and how it is made in the case's directory.
    std::function<std::string(int)> name;
    std::function<void(const std::string &path)> make;
    // The line that operand writes.
    std::function<std::string(int, const std::string &name)> line;
    std::vector<std::string> options = {};
    bool unprivileged = false;
    std::vector<std::pair<int, rlim_t>> limits = {};
    std::string strip = {}; // a strip script first on PATH
    std::vector<std::pair<std::string, std::string>> faults = {};
};

std::function<std::string(int)> prefixed(const char *prefix) {
    return [prefix](int i) { return numbered(prefix, i); };
}

std::function<void(const std::string &)> regular(const std::string &contents, unsigned mode) {
    return [contents, mode](const std::string &path) { harness::write_file(path, contents, mode); };
}

void check_kind(const Kind &kind) {
    SCOPED_TRACE(kind.label);
    harness::TempDir tmp;
    make_dir(tmp / "out");
    if (kind.unprivileged) {
        give_away(tmp / "out");
    }
    harness::write_file(tmp / "last", "last\n", 0644);
    std::vector<std::string> args = kind.options;
    std::string err;
    for (int i = 0; i < operand_count; ++i) {
        const std::string name = kind.name(i);
        kind.make(tmp / name);
        args.push_back(name);
        err += kind.line(i, name);
    }
    args.insert(args.end(), {"last", "out"});
    harness::Spawn spawn = command(tmp.path, args);
    spawn.unprivileged = kind.unprivileged;
    spawn.limits = kind.limits;
    spawn.limits.push_back({RLIMIT_NOFILE, descriptor_limit});
    if (!kind.faults.empty()) {
        preload_faults(spawn, kind.faults);
    }
    if (!kind.strip.empty()) {
        use_strip(tmp, spawn, kind.strip);
        // Where strip may put a second name for a file.
        make_dir(tmp / "kept");
        set_env(spawn, "KEPT", tmp / "kept");
    }
    expect_run(spawn, err.empty() ? 0 : 1, "", err);
    expect_left(tmp.path, file("out/last", "last\n"));
}

TEST(InstallerDescriptors, NoneIsKeptByARefusedOrFailedFile) {
    const bool root = harness::is_root();
    const std::vector<Kind> kinds = {
        // By turns a directory and a FIFO, as the name's last digit says.
        {"sources that are no regular files", prefixed("n"),
         [](const std::string &path) {
             if (path.back() % 2 == 0) {
                 make_dir(path);
             } else if (mkfifo(path.c_str(), 0644) != 0) {
                 throw std::runtime_error("cannot make a FIFO");
             }
         },
         [](int, const std::string &name) { return not_regular(name); }},
        // Each is in the target directory already, as a second link.
        {"sources that are already the destination", prefixed("s"),
         [](const std::string &path) {
             harness::write_file(path, "same\n", 0644);
             const std::string twin =
                 path.substr(0, path.rfind('/')) + "/out" + path.substr(path.rfind('/'));
             if (link(path.c_str(), twin.c_str()) != 0) {
                 throw std::runtime_error("cannot link " + twin);
             }
         },
         [](int, const std::string &name) { return same_file(name, "out/" + name); }},
        // Unreadable to the user the program runs as: the super-user's
        // files to the unprivileged user, the user's own mode-0 files
        // otherwise.
        {"sources that cannot be opened",
         prefixed("u"),
         regular("unreadable\n", root ? 0600 : 0),
         [](int, const std::string &name) { return open_error(name, EACCES); },
         {},
         root},
        // Each copy crosses the file size limit, which the ordinary last
        // file stays within. The limit leaves room for a coverage build's
        // counter files, which the run writes under it too.
        {"copies that fail",
         prefixed("b"),
         regular(pattern(file_size_limit + 1000), 0644),
         [](int, const std::string &name) { return write_error("out/" + name, EFBIG); },
         {},
         false,
         {{RLIMIT_FSIZE, file_size_limit}}},
    };
    for (const Kind &kind : kinds) {
        check_kind(kind);
    }
}

TEST(InstallerDescriptors, NoneIsKeptByAStrippedFile) {
    const auto nothing = [](int, const std::string &) { return std::string(); };
    const std::vector<Kind> kinds = {
        {"files stripped by a strip that succeeds or fails",
         prefixed("p"),
         regular("program\n", 0644),
         nothing,
         {"-s"},
         false,
         {},
         "#!/bin/sh\ncase $1 in *[13579]) exit 1 ;; esac\n"},
        // What strip leaves is refused: a link, a FIFO, or a file with a
        // second name. Each file's name says which.
        {"files that strip replaces or links",
         stripped_name,
         regular("program\n", 0644),
         [](int i, const std::string &name) {
             return i % 3 == 2 ? replaced("out/" + name) : not_regular("out/" + name);
         },
         {"-s"},
         false,
         {},
         "#!/bin/sh\n"
         "case ${1##*/} in\n"
         "sym*) rm -f \"$1\" && ln -s nowhere \"$1\" ;;\n"
         "pipe*) rm -f \"$1\" && mkfifo \"$1\" ;;\n"
         "twin*) ln \"$1\" \"$KEPT/${1##*/}\" ;;\n"
         "esac\n"},
        // The copy cannot be named in the directory made for strip, so
        // strip never runs for these; the last file's link succeeds.
        {"files that cannot be named for strip",
         prefixed("f"),
         regular("program\n", 0644),
         [](int, const std::string &name) { return path_error("out/" + name, EEXIST); },
         {"-s"},
         false,
         {},
         "#!/bin/sh\nexit 0\n",
         {{"FAULT_LINK_ERRNO", std::to_string(EEXIST)},
          {"FAULT_LINK_TIMES", std::to_string(operand_count)}}},
    };
    for (const Kind &kind : kinds) {
        check_kind(kind);
    }
}

// Emptying what strip leaves walks the tree with two descriptors at most:
// 40 directories side by side, each holding a file, and a chain of 40
// nested ones, go under a limit of 24, which one descriptor kept for each
// directory or each listing met would pass.
TEST(InstallerDescriptors, NoneIsKeptByEmptyingThePrivateDirectory) {
    const std::string side_by_side =
        "i=1; while [ $i -le 40 ]; do mkdir d$i && echo x >d$i/f || exit 1; i=$((i+1)); done\n";
    const std::string nested =
        "deep=n; i=1; while [ $i -lt 40 ]; do deep=$deep/n; i=$((i+1)); done\n"
        "mkdir -p \"$deep\" && echo x >\"$deep/f\"\n";
    for (const std::string &tree : {side_by_side, nested}) {
        SCOPED_TRACE(tree);
        harness::TempDir tmp;
        make_dir(tmp / "dir");
        harness::write_file(tmp / "prog", "program\n");
        harness::Spawn spawn = command(tmp.path, {"-s", "prog", "dir"});
        spawn.limits.push_back({RLIMIT_NOFILE, 24});
        use_strip(tmp, spawn, "#!/bin/sh\n" + tree);
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dir/prog", "program\n"));
        expect_no_temporaries(tmp / "dir");
    }
}

// strip inherits nothing from the installer but standard input, output
// and error: the directory held for the destination, every descriptor the
// walk to it opens, the private directory and the copy made when the
// unnamed file cannot be named are all closed on exec. The strip here
// lists what its process has open, the listing's own descriptor included;
// the same list made without the installer in between, from whatever this
// test was started with, is what it must see.
TEST(InstallerDescriptors, StripInheritsOnlyTheStandardDescriptors) {
    const std::string lister = "#!/bin/sh\nexec /bin/sh -c 'cd /proc/self/fd && echo *'\n";
    harness::TempDir tools;
    harness::write_file(tools / "lister", lister, 0755);
    const harness::Result direct = harness::run(tools / "lister", "lister", {});
    ASSERT_TRUE(harness::exited_with_one_of(direct, {0}));
    struct Row {
        const char *label;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> faults = {};
    };
    const std::vector<Row> rows = {
        {"the working directory", {"src", "dest"}},
        {"a walk down", {"src", "sub/deeper/dest"}},
        {"a link to where it is", {"src", "here/sub/dest"}},
        {"into a directory", {"src", "other", "sub/deeper"}},
        {"a copy for want of a link",
         {"src", "sub/dest"},
         {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)}}},
        {"named from the start",
         {"src", "sub/dest"},
         {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "program\n");
        harness::write_file(tmp / "other", "other\n");
        make_dir(tmp / "sub");
        make_dir(tmp / "sub/deeper");
        make_symlink(".", tmp / "here");
        std::vector<std::string> args = {"-s"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        harness::Spawn spawn = command(tmp.path, args);
        use_strip(tmp, spawn, lister);
        if (!row.faults.empty()) {
            preload_faults(spawn, row.faults);
        }
        // One listing for each file installed.
        expect_run(spawn, 0, row.args.size() == 3 ? direct.out + direct.out : direct.out, "");
    }
}

// Each link of a chain is followed with a descriptor or two, all closed
// once the walk is through it. A chain of 30 stays far from a limit of 64,
// which one kept per link would reach; two chains of 20 in one path stay
// below 32, which the first chain's descriptors kept for the second would
// pass.
TEST(InstallerDescriptors, NoneIsKeptByAWalkThroughChainsOfLinks) {
    const auto limited = [](rlim_t limit) {
        harness::Spawn spawn = command();
        spawn.limits.push_back({RLIMIT_NOFILE, limit});
        return spawn;
    };
    // c1 to c30 lead to real; a1 to a20 to real, where b1 to b20 lead on
    // to real/deeper.
    const auto chains = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "src", "data\n");
        harness::write_file(tmp / "other", "other\n");
        make_dir(tmp / "real");
        make_dir(tmp / "real/sub");
        make_dir(tmp / "real/deeper");
        // `dir`/`name`1 to `dir`/`name``count`, each a link to the next
        // and the last to `end`.
        const auto chain = [&tmp](const std::string &dir, const char *name, int count,
                                  const std::string &end) {
            for (int i = 1; i <= count; ++i) {
                make_symlink(i == count ? end : numbered(name, i + 1),
                             tmp / (dir + numbered(name, i)));
            }
        };
        chain("", "c", 30, "real");
        chain("", "a", 20, "real");
        chain("real/", "b", 20, "deeper");
    };
    check_cases(
        {
            {{"src", "c1/x"}, 0, "", {file("real/x", "data\n")}},
            {{"src", "other", "c1/sub"}, 0, "", {file("real/sub/src", "data\n")}},
            {{"-d", "-m", "700", "c1/sub/new"}, 0, "", {directory("real/sub/new", 0700)}},
        },
        chains, limited(64));
    check_cases(
        {
            {{"src", "a1/b1/x"}, 0, "", {file("real/deeper/x", "data\n")}},
            {{"-d", "-m", "700", "a1/b1/new"}, 0, "", {directory("real/deeper/new", 0700)}},
        },
        chains, limited(32));
}

// The new file is closed on every way out, or the space of each file it
// replaced, or of each failed copy, would stay taken: on a file system of
// 1 MiB, five files of 400 kB in a row onto one name, and five failed
// copies of them, need every one closed.
TEST(InstallerDescriptors, TheNewFileIsClosedWhicheverWayItsInstallEnds) {
    REQUIRE_ROOT();
    constexpr size_t size = 400 * 1024;
    constexpr int count = 5;
    harness::TempDir tmp;
    std::vector<std::string> sources;
    for (int i = 1; i <= count; ++i) {
        const std::string dir = numbered("s", i);
        make_dir(tmp / dir);
        harness::write_file(tmp / dir + "/f", pattern(size, static_cast<unsigned>(i)));
        sources.push_back(tmp / dir + "/f");
    }
    make_dir(tmp / "t");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "t", "size=1m,mode=755");
    struct Row {
        const char *label;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> faults;
        std::vector<std::pair<int, rlim_t>> limits;
        std::function<std::string(const std::string &source)> line; // empty when installed
    };
    const std::vector<Row> rows = {
        {"installed", {}, {}, {}, {}},
        {"installed and stripped", {"-s"}, {}, {}, {}},
        {"copies that fail",
         {},
         {},
         {{RLIMIT_FSIZE, 300 * 1024}},
         [](const std::string &) { return write_error("t/f", EFBIG); }},
        {"new files that cannot be named",
         {},
         {{"FAULT_LINK_ERRNO", std::to_string(ENOSPC)}},
         {},
         [](const std::string &) { return path_error("t/f", ENOSPC); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> args = row.options;
        std::string err;
        for (const std::string &source : sources) {
            args.push_back(source);
            err += row.line ? row.line(source) : "";
        }
        args.push_back("t");
        harness::Spawn spawn = command(tmp.path, args);
        spawn.limits = row.limits;
        use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        preload_faults(spawn, row.faults);
        expect_run(spawn, err.empty() ? 0 : 1, "", err);
        // The last file, installed by the first rows and kept by the others.
        expect_left(tmp.path, file("t/f", pattern(size, count)));
        expect_no_temporaries(tmp / "t");
    }
}

// A source swapped right before each open is refused after its open. Its
// operands all name one path, swapped each time for a new file: on a
// tmpfs, whose inode numbers are never handed out twice, each swapped-in
// file differs from the one examined.
TEST(InstallerDescriptors, NoneIsKeptByASourceRefusedAfterItsOpen) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "t");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "t", "size=1m,mode=755");
    const std::string dir = tmp / "t";
    make_dir(dir + "/out");
    harness::write_file(dir + "/src", "examined\n", 0644);
    harness::write_file(dir + "/last", "last\n", 0644);
    std::vector<std::string> args;
    std::string err;
    for (int i = 0; i < operand_count; ++i) {
        // Spelled so that no other path the run uses is the same text.
        args.push_back("./src");
        err += replaced("./src");
    }
    args.insert(args.end(), {"last", "out"});
    harness::Spawn spawn = command(dir, args);
    spawn.limits.push_back({RLIMIT_NOFILE, descriptor_limit});
    preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "./src"},
                            {"HOSTILE_OPEN_AS", "file"},
                            {"HOSTILE_OPEN_TIMES", std::to_string(operand_count)},
                            {"HOSTILE_LOG", tmp / "hostile.log"}});
    expect_run(spawn, 1, "", err);
    std::string swaps;
    for (int i = 0; i < operand_count; ++i) {
        swaps += "open ./src\n";
    }
    EXPECT_EQ(harness::read_file(tmp / "hostile.log"), swaps);
    expect_left(dir, file("out/last", "last\n"));
    // Nothing of any swapped-in file was copied.
    if (harness::exists(dir + "/out/src")) {
        EXPECT_EQ(harness::read_file(dir + "/out/src"), "");
    }
}

// The filler of a closed descriptor 0, 1 or 2 must serve whichever it
// stands for: strip inherits them and reads standard input, writes its
// output and its messages. Each use is logged as it fares.
TEST(InstallerDescriptors, AClosedStandardDescriptorIsFilledForReadingAndWriting) {
    struct Row {
        const char *label;
        harness::Stream fds[3];
    };
    const std::vector<Row> rows = {
        {"input and error closed",
         {harness::Stream::closed, harness::Stream::pipe, harness::Stream::closed}},
        {"output closed", {harness::Stream::null, harness::Stream::closed, harness::Stream::pipe}},
        {"input and output closed",
         {harness::Stream::closed, harness::Stream::closed, harness::Stream::pipe}},
    };
    const std::string strip = "#!/bin/sh\n"
                              "exec 3>>\"$FD_LOG\"\n"
                              "if cat >/dev/null; then echo read >&3; fi\n"
                              "if echo output; then echo wrote >&3; fi\n"
                              "if echo message >&2; then echo told >&3; fi\n";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "program\n", 0644);
        harness::write_file(tmp / "fd.log", "", 0666);
        harness::Spawn spawn = command(tmp.path, {"-s", "src", "dest"});
        for (int fd = 0; fd < 3; ++fd) {
            spawn.fds[fd] = row.fds[fd];
        }
        use_strip(tmp, spawn, strip);
        set_env(spawn, "FD_LOG", tmp / "fd.log");
        const harness::Result r = harness::run(spawn);
        EXPECT_TRUE(harness::exited_with_one_of(r, {0}));
        // What went to a pipe arrived there; the rest went to the filler.
        EXPECT_EQ(r.out, row.fds[1] == harness::Stream::pipe ? "output\n" : "");
        EXPECT_EQ(r.err, row.fds[2] == harness::Stream::pipe ? "message\n" : "");
        EXPECT_EQ(harness::read_file(tmp / "fd.log"), "read\nwrote\ntold\n");
        expect_left(tmp.path, file("dest", "program\n"));
    }
}

// A descriptor 0 to 2 that is closed at start is filled, so neither file
// gets one of those numbers and no diagnostic lands inside a file.
TEST(InstallerDescriptors, ClosedStandardDescriptorsNeverReceiveAFile) {
    struct Row {
        const char *label;
        harness::Stream fds[3];
    };
    const std::vector<Row> rows = {
        {"standard error closed",
         {harness::Stream::null, harness::Stream::pipe, harness::Stream::closed}},
        {"all three closed",
         {harness::Stream::closed, harness::Stream::closed, harness::Stream::closed}},
        {"input and output closed",
         {harness::Stream::closed, harness::Stream::closed, harness::Stream::pipe}},
    };
    const bool root = harness::is_root();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        make_dir(tmp / "out");
        if (root) {
            give_away(tmp / "out");
        }
        // Unreadable to the user the program runs as.
        harness::write_file(tmp / "secret", "not for you", 0000);
        harness::write_file(tmp / "public", "for everyone", 0644);
        const std::string data = pattern(3 * block_size(tmp.path));
        harness::write_file(tmp / "large", data, 0644);
        harness::Spawn spawn = command(tmp.path, {"secret", "public", "large", "out"});
        spawn.unprivileged = root;
        for (int fd = 0; fd < 3; ++fd) {
            spawn.fds[fd] = row.fds[fd];
        }
        const harness::Result r = harness::run(spawn);
        EXPECT_TRUE(harness::exited_with_one_of(r, {1}));
        if (row.fds[2] == harness::Stream::pipe) {
            EXPECT_EQ(r.err, open_error("secret", EACCES));
        }
        expect_left(tmp.path, absent("out/secret"));
        expect_left(tmp.path, file("out/public", "for everyone"));
        expect_left(tmp.path, file("out/large", data));
    }
}

// A closed descriptor 2 is filled before anything else is opened: with
// the null device, or without one with "/", which nothing can be written
// through. The strip child inherits it and shows what it is.
TEST(InstallerDescriptors, AClosedStandardErrorIsFilledEvenWithoutANullDevice) {
    struct Row {
        const char *label;
        bool null_fails;
        const char *fd2;
    };
    for (const Row &row :
         {Row{"null device", false, "/dev/null"}, Row{"no null device", true, "/"}}) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "contents\n");
        harness::Spawn spawn = command(tmp.path, {"-s", "src", "nosuch", "dir"});
        make_dir(tmp / "dir");
        spawn.fds[2] = harness::Stream::closed;
        use_strip(tmp, spawn, "#!/bin/sh\nreadlink /proc/$$/fd/2 >\"$FD_LOG\"\n");
        set_env(spawn, "FD_LOG", tmp / "fd2");
        if (row.null_fails) {
            preload_faults(spawn, {{"FAULT_OPEN_PATH", "/dev/null"},
                                   {"FAULT_OPEN_ERRNO", std::to_string(ENOENT)}});
        }
        // The diagnostic for "nosuch" is lost, but the status tells.
        expect_run(spawn, 1, "", "");
        EXPECT_EQ(harness::read_file(tmp / "fd2"), std::string(row.fd2) + "\n");
        expect_left(tmp.path, file("dir/src", "contents\n", 0755));
        EXPECT_FALSE(harness::exists(tmp / "dir/nosuch"));
    }
}

} // namespace
