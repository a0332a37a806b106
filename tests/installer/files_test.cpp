// Installing files: file to file, into a directory, through symbolic
// links, the refusals, and the destination paths the program builds.
#include "support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

void hard_link(const std::string &from, const std::string &to) {
    ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to;
}

TEST(InstallFiles, FileToFileCopiesEveryByteOfSmallAndLargeFiles) {
    harness::TempDir tmp;
    const size_t block = block_size(tmp.path);
    const std::vector<size_t> sizes = {0,         1,         block - 1,       block,
                                       block + 1, 3 * block, 5 * block + 123, 1 << 20};
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << sizes[i] << " bytes");
        const std::string src = "src" + std::to_string(i);
        const std::string dest = "dest" + std::to_string(i);
        const std::string data = pattern(sizes[i], static_cast<unsigned>(i + 1));
        harness::write_file(tmp / src, data, 0600);
        expect_run(harness::run(command(tmp.path, {src, dest})), 0, "");
        ASSERT_TRUE(is_regular(tmp / dest));
        EXPECT_TRUE(harness::read_file(tmp / dest) == data) << "contents differ";
        EXPECT_EQ(mode_bits(tmp / dest), 0755U);
        EXPECT_EQ(lstat_of(tmp / dest).st_nlink, 1U);
        EXPECT_TRUE(harness::read_file(tmp / src) == data) << "source changed";
    }
}

// The old file is unlinked, not overwritten: another name for it keeps
// the old contents.
TEST(InstallFiles, AnExistingDestinationIsReplacedByANewFile) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "new contents");
    harness::write_file(tmp / "dest", "old contents", 0444);
    hard_link(tmp / "dest", tmp / "other-name");
    expect_run(harness::run(command(tmp.path, {"src", "dest"})), 0, "");
    EXPECT_EQ(harness::read_file(tmp / "dest"), "new contents");
    EXPECT_EQ(mode_bits(tmp / "dest"), 0755U);
    EXPECT_EQ(lstat_of(tmp / "dest").st_nlink, 1U);
    EXPECT_EQ(harness::read_file(tmp / "other-name"), "old contents");
    EXPECT_EQ(mode_bits(tmp / "other-name"), 0444U);
}

TEST(InstallFiles, AReadOnlyDestinationInAWritableDirectoryIsReplaced) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "fresh");
    make_dir(tmp / "out");
    give_away(tmp / "out");
    harness::write_file(tmp / "out/dest", "stale", 0444);
    give_away(tmp / "out/dest");
    harness::Spawn spawn = command(tmp.path, {"src", "out/dest"});
    spawn.unprivileged = true;
    expect_run(harness::run(spawn), 0, "");
    EXPECT_EQ(harness::read_file(tmp / "out/dest"), "fresh");
    EXPECT_EQ(mode_bits(tmp / "out/dest"), 0755U);
    EXPECT_EQ(lstat_of(tmp / "out/dest").st_uid, unprivileged_id);
}

TEST(InstallFiles, IntoADirectoryUnderEachSourcesLastComponent) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    make_dir(tmp / "a");
    make_dir(tmp / "a/b");
    make_dir(tmp / "x");
    make_dir(tmp / "y");
    harness::write_file(tmp / "plain", "plain");
    harness::write_file(tmp / "a/b/prog", "prog");
    harness::write_file(tmp / "x/same", "from x");
    harness::write_file(tmp / "y/same", "from y");
    harness::write_file(tmp / "dir/plain", "replaced", 0600);
    expect_run(
        harness::run(command(tmp.path, {"-c", "plain", "a/b/prog", "x/same", "y/same", "dir"})), 0,
        "");
    EXPECT_EQ(harness::read_file(tmp / "dir/plain"), "plain");
    EXPECT_EQ(harness::read_file(tmp / "dir/prog"), "prog");
    // Two sources with one last component: the later one wins.
    EXPECT_EQ(harness::read_file(tmp / "dir/same"), "from y");
    for (const char *name : {"dir/plain", "dir/prog", "dir/same"}) {
        EXPECT_EQ(mode_bits(tmp / name), 0755U) << name;
    }
    EXPECT_FALSE(harness::exists(tmp / "dir/a"));
    EXPECT_FALSE(harness::exists(tmp / "dir/b"));
    // Two operands whose second is a directory install into it as well.
    expect_run(harness::run(command(tmp.path, {"a/b/prog", tmp / "x"})), 0, "");
    EXPECT_EQ(harness::read_file(tmp / "x/prog"), "prog");
}

TEST(InstallFiles, TargetThatIsASymbolicLinkToADirectory) {
    harness::TempDir tmp;
    make_dir(tmp / "real");
    make_symlink("real", tmp / "link");
    harness::write_file(tmp / "src", "through the link");
    harness::write_file(tmp / "real/there", "already there");
    expect_run(harness::run(command(tmp.path, {"src", "link"})), 0, "");
    EXPECT_EQ(harness::read_file(tmp / "real/src"), "through the link");
    EXPECT_EQ(mode_bits(tmp / "real/src"), 0755U);
    ASSERT_TRUE(is_symlink(tmp / "link"));
    EXPECT_EQ(link_target(tmp / "link"), "real");
    // The path is built from the link's own name.
    expect_run(harness::run(command(tmp.path, {"real/there", "link"})), 1,
               "install: real/there and link/there are the same file.\n");
    EXPECT_EQ(harness::read_file(tmp / "real/there"), "already there");
}

TEST(InstallFiles, TargetThatIsADanglingSymbolicLinkIsReplaced) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "data");
    make_symlink("nowhere", tmp / "link");
    expect_run(harness::run(command(tmp.path, {"src", "link"})), 0, "");
    ASSERT_TRUE(is_regular(tmp / "link"));
    EXPECT_EQ(harness::read_file(tmp / "link"), "data");
    EXPECT_EQ(mode_bits(tmp / "link"), 0755U);
    EXPECT_FALSE(harness::exists(tmp / "nowhere"));
    // With more operands a dangling link is no directory.
    make_symlink("nowhere", tmp / "link2");
    expect_run(harness::run(command(tmp.path, {"src", "src", "link2"})), 2, usage("install"));
    EXPECT_TRUE(is_symlink(tmp / "link2"));
}

// A symbolic link at the destination is removed, never written through.
TEST(InstallFiles, DestinationLinkToAnotherFileIsReplacedAndItsTargetKept) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "new");
    harness::write_file(tmp / "victim", "must survive", 0666);
    make_dir(tmp / "dir");
    make_symlink("victim", tmp / "dest");
    make_symlink("../victim", tmp / "dir/src");
    expect_run(harness::run(command(tmp.path, {"src", "dest"})), 0, "");
    expect_run(harness::run(command(tmp.path, {"src", "dir"})), 0, "");
    for (const char *name : {"dest", "dir/src"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(is_regular(tmp / name));
        EXPECT_EQ(harness::read_file(tmp / name), "new");
        EXPECT_EQ(mode_bits(tmp / name), 0755U);
    }
    EXPECT_EQ(harness::read_file(tmp / "victim"), "must survive");
    EXPECT_EQ(mode_bits(tmp / "victim"), 0666U);
}

TEST(InstallFiles, SourceThatIsASymbolicLinkInstallsWhatItPointsTo) {
    harness::TempDir tmp;
    harness::write_file(tmp / "real", "the real thing", 0600);
    make_symlink("real", tmp / "alias");
    make_dir(tmp / "dir");
    expect_run(harness::run(command(tmp.path, {"alias", "dest"})), 0, "");
    expect_run(harness::run(command(tmp.path, {"alias", "dir"})), 0, "");
    for (const char *name : {"dest", "dir/alias"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(is_regular(tmp / name));
        EXPECT_EQ(harness::read_file(tmp / name), "the real thing");
        EXPECT_EQ(mode_bits(tmp / name), 0755U);
    }
}

TEST(InstallFiles, TheSourceItselfIsNeverTheDestination) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"file", "hard"}, "install: file and hard are the same file.\n"},
        {{"file", "soft"}, "install: file and soft are the same file.\n"},
        {{"soft", "file"}, "install: soft and file are the same file.\n"},
        {{"-m", "600", "-o", "0", "file", "hard"}, "install: file and hard are the same file.\n"},
        {{"dir/inside", "dir"}, "install: dir/inside and dir/inside are the same file.\n"},
        // The trailing slash of the target stays, so the path has two.
        {{"dir/inside", "dir/"}, "install: dir/inside and dir//inside are the same file.\n"},
        {{"hard", "dirlink"}, "install: hard and dirlink/hard are the same file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        harness::TempDir tmp;
        harness::write_file(tmp / "file", "original", 0640);
        hard_link(tmp / "file", tmp / "hard");
        make_symlink("file", tmp / "soft");
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/inside", "inside", 0600);
        make_dir(tmp / "other");
        hard_link(tmp / "file", tmp / "other/hard");
        make_symlink("other", tmp / "dirlink");
        const auto before = snapshot(tmp.path);
        expect_run(harness::run(command(tmp.path, c.args)), 1, c.err);
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

TEST(InstallFiles, ASameFileRefusalDoesNotStopTheOtherSources) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    harness::write_file(tmp / "dir/x", "keep me", 0600);
    harness::write_file(tmp / "first", "1");
    harness::write_file(tmp / "last", "2");
    expect_run(harness::run(command(tmp.path, {"first", "dir/x", "last", "dir"})), 1,
               "install: dir/x and dir/x are the same file.\n");
    EXPECT_EQ(harness::read_file(tmp / "dir/x"), "keep me");
    EXPECT_EQ(mode_bits(tmp / "dir/x"), 0600U);
    EXPECT_EQ(harness::read_file(tmp / "dir/first"), "1");
    EXPECT_EQ(harness::read_file(tmp / "dir/last"), "2");
}

TEST(InstallFiles, SourcesThatAreNotRegularFilesAreRefused) {
    const std::vector<std::string> sources = {
        "subdir", "subdir/", "fifo", "null-link", "/dev/zero", "/dev//null", "/dev/./null", "/",
    };
    for (const std::string &source : sources) {
        SCOPED_TRACE(source);
        harness::TempDir tmp;
        make_dir(tmp / "subdir");
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
        make_symlink("/dev/null", tmp / "null-link");
        harness::write_file(tmp / "dest", "untouched", 0600);
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/fifo", "untouched too", 0600);
        const auto before = snapshot(tmp.path);
        expect_run(harness::run(command(tmp.path, {source, "dest"})), 1,
                   "install: " + source + " isn't a regular file.\n");
        expect_run(harness::run(command(tmp.path, {source, "dir"})), 1,
                   "install: " + source + " isn't a regular file.\n");
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

TEST(InstallFiles, DevNullInstallsAnEmptyFile) {
    harness::TempDir tmp;
    harness::write_file(tmp / "dest", "old contents", 0600);
    make_dir(tmp / "dir");
    expect_run(harness::run(command(tmp.path, {"/dev/null", "dest"})), 0, "");
    expect_run(harness::run(command(tmp.path, {"-m", "640", "/dev/null", "dir"})), 0, "");
    ASSERT_TRUE(is_regular(tmp / "dest"));
    EXPECT_EQ(harness::read_file(tmp / "dest"), "");
    EXPECT_EQ(mode_bits(tmp / "dest"), 0755U);
    ASSERT_TRUE(is_regular(tmp / "dir/null"));
    EXPECT_EQ(harness::read_file(tmp / "dir/null"), "");
    EXPECT_EQ(mode_bits(tmp / "dir/null"), 0640U);
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null itself must stay a device";
}

TEST(InstallFiles, ASourceThatCannotBeExaminedIsReported) {
    harness::TempDir tmp;
    harness::write_file(tmp / "dest", "untouched", 0600);
    harness::write_file(tmp / "file", "a file");
    make_symlink("nowhere", tmp / "dangling");
    const auto before = snapshot(tmp.path);
    struct Case {
        std::string source;
        int err;
    };
    for (const Case &c : std::vector<Case>{{"missing", ENOENT},
                                           {"dangling", ENOENT},
                                           {"file/below", ENOTDIR},
                                           {std::string(300, 'n'), ENAMETOOLONG}}) {
        SCOPED_TRACE(c.source.substr(0, 20));
        expect_run(harness::run(command(tmp.path, {c.source, "dest"})), 1,
                   "install: " + c.source + ": " + error_text(c.err) + "\n");
    }
    EXPECT_EQ(snapshot(tmp.path), before);
}

// The open fails after the destination was made: it stays, empty, with
// the mode it was created with, and the next source is still installed.
TEST(InstallFiles, AnUnreadableSourceLeavesAnEmptyPrivateDestination) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    harness::write_file(tmp / "secret", "not for you", 0600);
    harness::write_file(tmp / "public", "for everyone", 0644);
    make_dir(tmp / "out");
    give_away(tmp / "out");
    harness::Spawn spawn = command(tmp.path, {"secret", "public", "out"});
    spawn.unprivileged = true;
    expect_run(harness::run(spawn), 1, "install: open: secret: " + error_text(EACCES) + "\n");
    ASSERT_TRUE(is_regular(tmp / "out/secret"));
    EXPECT_EQ(harness::read_file(tmp / "out/secret"), "");
    EXPECT_EQ(mode_bits(tmp / "out/secret"), 0700U);
    EXPECT_EQ(lstat_of(tmp / "out/secret").st_uid, unprivileged_id);
    EXPECT_EQ(harness::read_file(tmp / "out/public"), "for everyone");
    EXPECT_EQ(mode_bits(tmp / "out/public"), 0755U);
    EXPECT_EQ(harness::read_file(tmp / "secret"), "not for you");
}

TEST(InstallFiles, ADirectoryThatCannotBeWrittenIsReportedWithTheSourceName) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "data");
    make_dir(tmp / "locked", 0755);
    harness::write_file(tmp / "locked/present", "present", 0644);
    const auto before = snapshot(tmp.path);
    const std::string denied = "install: src: " + error_text(EACCES) + "\n";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"src", "locked/new"}, {"src", "locked"}, {"-o", "0", "-m", "644", "src", "locked"}}) {
        SCOPED_TRACE(args[args.size() - 1]);
        harness::Spawn spawn = command(tmp.path, args);
        spawn.unprivileged = true;
        expect_run(harness::run(spawn), 1, denied);
    }
    EXPECT_EQ(snapshot(tmp.path), before);
}

// With room for only the two descriptors of one file at a time, every
// file still installs: each is closed before the next begins, also when
// the source cannot be opened.
TEST(InstallFiles, DescriptorsAreClosedAfterEachFile) {
    harness::TempDir tmp;
    make_dir(tmp / "out");
    const bool root = harness::is_root();
    if (root) {
        give_away(tmp / "out");
    }
    std::vector<std::string> args;
    std::string expected_err;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "s" + std::to_string(i);
        const bool unreadable = root && i % 3 == 1;
        harness::write_file(tmp / name, "file " + name, unreadable ? 0600 : 0644);
        if (unreadable) {
            expected_err += "install: open: " + name + ": " + error_text(EACCES) + "\n";
        }
        args.push_back(name);
    }
    args.push_back("out");
    harness::Spawn spawn = command(tmp.path, args);
    spawn.unprivileged = root;
    spawn.limits.push_back({RLIMIT_NOFILE, 6});
    expect_run(harness::run(spawn), expected_err.empty() ? 0 : 1, expected_err);
    for (int i = 0; i < 24; ++i) {
        const std::string name = "s" + std::to_string(i);
        SCOPED_TRACE(name);
        if (root && i % 3 == 1) {
            EXPECT_EQ(harness::read_file(tmp / ("out/" + name)), "");
            EXPECT_EQ(mode_bits(tmp / ("out/" + name)), 0700U);
        } else {
            EXPECT_EQ(harness::read_file(tmp / ("out/" + name)), "file " + name);
            EXPECT_EQ(mode_bits(tmp / ("out/" + name)), 0755U);
        }
    }
}

std::string name_of_length(size_t length, char fill) {
    std::string name = "n" + std::to_string(length) + "_";
    name.resize(length, fill);
    return name;
}

// The destination path grows with the names: a one-character directory
// leaves room for 14 more characters before the buffer must grow.
TEST(InstallFiles, DestinationPathsOfAnyLengthAreBuiltCorrectly) {
    const std::vector<std::vector<size_t>> runs = {
        {14}, {15}, {14, 15}, {15, 14}, {3, 15, 255, 14, 40}, {255}, {100, 16, 200, 1},
    };
    for (const std::vector<size_t> &lengths : runs) {
        std::string label;
        for (size_t n : lengths) {
            label += std::to_string(n) + " ";
        }
        SCOPED_TRACE(label);
        harness::TempDir tmp;
        make_dir(tmp / "d");
        std::vector<std::string> args;
        char fill = 'a';
        for (size_t n : lengths) {
            const std::string name = name_of_length(n, fill++);
            harness::write_file(tmp / name, "contents of " + name);
            args.push_back(name);
        }
        const auto sources = snapshot(tmp.path);
        args.push_back("d");
        expect_run(harness::run(command(tmp.path, args)), 0, "");
        auto after = snapshot(tmp.path);
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            const std::string &name = args[i];
            ASSERT_TRUE(is_regular(tmp / ("d/" + name))) << name;
            EXPECT_EQ(harness::read_file(tmp / ("d/" + name)), "contents of " + name);
            EXPECT_EQ(mode_bits(tmp / ("d/" + name)), 0755U);
            after.erase("d/" + name);
        }
        // Nothing landed anywhere else.
        EXPECT_EQ(after, sources);
    }
}

TEST(InstallFiles, LongDirectoryOperandsAndTrailingSlashes) {
    harness::TempDir tmp;
    const std::string deep = "first-level-" + std::string(200, 'd');
    make_dir(tmp / deep);
    make_dir(tmp / (deep + "/second"));
    const std::string target = deep + "//second/";
    const std::string name = name_of_length(255, 'z');
    harness::write_file(tmp / name, "long");
    harness::write_file(tmp / "short", "short");
    expect_run(harness::run(command(tmp.path, {name, "short", target})), 0, "");
    EXPECT_EQ(harness::read_file(tmp / (deep + "/second/" + name)), "long");
    EXPECT_EQ(harness::read_file(tmp / (deep + "/second/short")), "short");
    // Only the whole target "/" gets no slash of its own; "//" is an
    // ordinary operand that ends in a slash.
    make_dir(tmp / "d");
    expect_run(harness::run(command(tmp.path, {"short", "d//"})), 0, "");
    EXPECT_EQ(harness::read_file(tmp / "d/short"), "short");
}

// Installing into "/" itself is not something a test may do, but the
// refusal of a file already there shows the path that was built, and an
// unprivileged run could not change anything in "/" anyway.
TEST(InstallFiles, RootTargetGetsASingleSlash) {
    REQUIRE_ROOT();
    std::string name;
    if (DIR *root = opendir("/")) {
        while (const dirent *entry = readdir(root)) {
            const std::string candidate = std::string("/") + entry->d_name;
            if (is_regular(candidate)) {
                name = entry->d_name;
                break;
            }
        }
        closedir(root);
    }
    if (name.empty()) {
        GTEST_SKIP() << "no regular file directly in /";
    }
    harness::TempDir tmp;
    harness::Spawn spawn = command(tmp.path, {"/" + name, "/"});
    spawn.unprivileged = true;
    expect_run(harness::run(spawn), 1,
               "install: /" + name + " and /" + name + " are the same file.\n");
}

// The program started in a root of its own: only it and its libraries,
// no /proc, no /dev, no /etc.
harness::Spawn in_bare_root(const std::string &root, const std::vector<std::string> &args,
                            const std::vector<std::string> &chroot_options = {}) {
    harness::Spawn spawn;
    spawn.program = "/usr/sbin/chroot";
    spawn.argv = {"chroot"};
    spawn.argv.insert(spawn.argv.end(), chroot_options.begin(), chroot_options.end());
    spawn.argv.push_back(root);
    spawn.argv.push_back("/install");
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = harness::base_env();
    spawn.umask = 022;
    return spawn;
}

// Nothing of the ordinary work needs /proc or /dev: owner and mode by
// descriptor, the second open after strip (none is found here), and a
// closed standard error filled without a null device.
TEST(InstallFiles, WorksInARootWithoutProcOrDev) {
    REQUIRE_ROOT();
    if (access("/usr/sbin/chroot", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/sbin/chroot";
    }
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    const std::string data = pattern(3 * block_size(root.path) + 11);
    harness::write_file(root / "src", data);
    harness::write_file(root / "other", "other\n");
    make_dir(root / "dir");

    expect_run(harness::run(in_bare_root(
                   root.path, {"-o", "65534", "-g", "65534", "-m", "4755", "/src", "/dest"})),
               0, "");
    EXPECT_TRUE(harness::read_file(root / "dest") == data) << "contents differ";
    EXPECT_EQ(mode_bits(root / "dest"), 04755U);
    EXPECT_EQ(lstat_of(root / "dest").st_uid, unprivileged_id);
    EXPECT_EQ(lstat_of(root / "dest").st_gid, unprivileged_id);

    expect_run(harness::run(in_bare_root(root.path, {"-s", "-m", "640", "/src", "other", "/dir"})),
               0, "");
    EXPECT_TRUE(harness::read_file(root / "dir/src") == data) << "contents differ";
    EXPECT_EQ(mode_bits(root / "dir/src"), 0640U);
    EXPECT_EQ(mode_bits(root / "dir/other"), 0640U);

    expect_run(harness::run(in_bare_root(root.path, {"/missing", "/dir"})), 1,
               "install: /missing: " + error_text(ENOENT) + "\n");

    // Standard error closed and no /dev/null to put there: the open's
    // diagnostic must still not land in the new file.
    harness::write_file(root / "secret", "not for you", 0600);
    make_dir(root / "out");
    give_away(root / "out");
    harness::Spawn spawn =
        in_bare_root(root.path, {"/secret", "/other", "/out"}, {"--userspec=65534:65534"});
    spawn.fds[2] = harness::Stream::closed;
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
    EXPECT_EQ(harness::read_file(root / "out/secret"), "");
    EXPECT_EQ(mode_bits(root / "out/secret"), 0700U);
    EXPECT_EQ(harness::read_file(root / "out/other"), "other\n");
}

} // namespace
