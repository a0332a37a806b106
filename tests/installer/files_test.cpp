// SPDX-License-Identifier: MIT
// Installing files: file to file, into a directory, through symbolic
// links, the refusals, the copy buffer, and the destination paths the
// program builds.
#include "support.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install_test;

namespace {

void hard_link(const std::string &from, const std::string &to) {
    if (link(from.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("cannot link " + to);
    }
}

void make_fifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make FIFO " + path);
    }
}

TEST(InstallerFiles, FileToFileCopiesEveryByteOfSmallAndLargeFiles) {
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
        expect_run(command(tmp.path, {src, dest}), 0, "", "");
        expect_left(tmp.path, file(dest, data));
        EXPECT_EQ(lstat_of(tmp / dest).st_nlink, 1U);
        expect_left(tmp.path, file(src, data, 0600));
    }
}

// The old file is unlinked, not overwritten: another name for it keeps
// the old contents.
TEST(InstallerFiles, AnExistingDestinationIsReplacedByANewFile) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "new contents");
    harness::write_file(tmp / "dest", "old contents", 0444);
    hard_link(tmp / "dest", tmp / "other-name");
    expect_run(command(tmp.path, {"src", "dest"}), 0, "", "");
    expect_left(tmp.path, file("dest", "new contents"));
    EXPECT_EQ(lstat_of(tmp / "dest").st_nlink, 1U);
    expect_left(tmp.path, file("other-name", "old contents", 0444));
}

TEST(InstallerFiles, AReadOnlyDestinationInAWritableDirectoryIsReplaced) {
    REQUIRE_ROOT();
    harness::Spawn base = command();
    base.unprivileged = true;
    check_cases(
        {{{"src", "out/dest"},
          0,
          "",
          {file("out/dest", "fresh").owned(unprivileged_id, unprivileged_id)}}},
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "fresh");
            make_dir(tmp / "out");
            give_away(tmp / "out");
            harness::write_file(tmp / "out/dest", "stale", 0444);
            give_away(tmp / "out/dest");
        },
        base);
}

TEST(InstallerFiles, IntoADirectoryUnderEachSourcesLastComponent) {
    const auto fixture = [](const harness::TempDir &tmp) {
        for (const char *dir : {"dir", "a", "a/b", "x", "y"}) {
            make_dir(tmp / dir);
        }
        harness::write_file(tmp / "plain", "plain");
        harness::write_file(tmp / "a/b/prog", "prog");
        harness::write_file(tmp / "x/same", "from x");
        harness::write_file(tmp / "y/same", "from y");
        harness::write_file(tmp / "dir/plain", "replaced", 0600);
    };
    check_cases(
        {
            // Two sources with one last component: the later one wins.
            {{"-c", "plain", "a/b/prog", "x/same", "y/same", "dir"},
             0,
             "",
             {file("dir/plain", "plain"), file("dir/prog", "prog"), file("dir/same", "from y"),
              absent("dir/a"), absent("dir/b")}},
            // Two operands whose second is a directory install into it too.
            {{"a/b/prog", "x"}, 0, "", {file("x/prog", "prog"), file("x/same", "from x", 0644)}},
        },
        fixture);
    // And so does an absolute target.
    harness::TempDir tmp;
    fixture(tmp);
    expect_run(command(tmp.path, {"a/b/prog", tmp / "x"}), 0, "", "");
    expect_left(tmp.path, file("x/prog", "prog"));
}

TEST(InstallerFiles, TargetThatIsASymbolicLinkToADirectory) {
    check_cases(
        {
            {{"src", "link"},
             0,
             "",
             {file("real/src", "through the link"), link_to("link", "real")}},
            // The path is built from the link's own name.
            refused({"real/there", "link"}, 1, same_file("real/there", "link/there")),
        },
        [](const harness::TempDir &tmp) {
            make_dir(tmp / "real");
            make_symlink("real", tmp / "link");
            harness::write_file(tmp / "src", "through the link");
            harness::write_file(tmp / "real/there", "already there");
        });
}

TEST(InstallerFiles, TargetThatIsADanglingSymbolicLinkIsReplaced) {
    check_cases(
        {
            {{"src", "link"}, 0, "", {file("link", "data"), absent("nowhere")}},
            // With more operands a dangling link is no directory.
            refused({"src", "src", "link"}, 2,
                    usage_error("several files, but link is not a directory")),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "data");
            make_symlink("nowhere", tmp / "link");
        });
}

// A symbolic link at the destination is replaced, never written through.
TEST(InstallerFiles, DestinationLinkToAnotherFileIsReplacedAndItsTargetKept) {
    check_cases(
        {
            {{"src", "dest"}, 0, "", {file("dest", "new"), file("victim", "must survive", 0666)}},
            {{"src", "dir"}, 0, "", {file("dir/src", "new"), file("victim", "must survive", 0666)}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "new");
            harness::write_file(tmp / "victim", "must survive", 0666);
            make_dir(tmp / "dir");
            make_symlink("victim", tmp / "dest");
            make_symlink("../victim", tmp / "dir/src");
        });
}

// An entry of the target directory that is a link to a directory is
// replaced like any other link: the directory it leads to gets nothing.
TEST(InstallerFiles, ADestinationEntryThatLinksToADirectoryIsReplacedNotFollowed) {
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "-s" : "");
        harness::TempDir tmp;
        harness::write_file(tmp / "prog", "new");
        make_dir(tmp / "dir");
        make_dir(tmp / "elsewhere");
        harness::write_file(tmp / "elsewhere/kept", "kept");
        make_symlink("../elsewhere", tmp / "dir/prog");
        const auto before = snapshot(tmp / "elsewhere");
        harness::Spawn spawn = command(tmp.path, {"-m", "640", "prog", "dir"});
        if (strip) {
            spawn.argv.insert(spawn.argv.begin() + 1, "-s");
            use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        }
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dir/prog", "new", 0640));
        EXPECT_EQ(snapshot(tmp / "elsewhere"), before);
        expect_no_temporaries(tmp / "dir");
    }
}

TEST(InstallerFiles, SourceThatIsASymbolicLinkInstallsWhatItPointsTo) {
    check_cases(
        {
            {{"alias", "dest"}, 0, "", {file("dest", "the real thing")}},
            {{"alias", "dir"}, 0, "", {file("dir/alias", "the real thing")}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "real", "the real thing", 0600);
            make_symlink("real", tmp / "alias");
            make_dir(tmp / "dir");
        });
}

TEST(InstallerFiles, TheSourceItselfIsNeverTheDestination) {
    check_cases(
        {
            refused({"file", "hard"}, 1, same_file("file", "hard")),
            refused({"file", "soft"}, 1, same_file("file", "soft")),
            refused({"soft", "file"}, 1, same_file("soft", "file")),
            refused({"-m", "600", "-o", "0", "file", "hard"}, 1, same_file("file", "hard")),
            refused({"dir/inside", "dir"}, 1, same_file("dir/inside", "dir/inside")),
            // The target's trailing slash is the one before the name.
            refused({"dir/inside", "dir/"}, 1, same_file("dir/inside", "dir/inside")),
            refused({"hard", "dirlink"}, 1, same_file("hard", "dirlink/hard")),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "file", "original", 0640);
            hard_link(tmp / "file", tmp / "hard");
            make_symlink("file", tmp / "soft");
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/inside", "inside", 0600);
            make_dir(tmp / "other");
            hard_link(tmp / "file", tmp / "other/hard");
            make_symlink("other", tmp / "dirlink");
        });
}

// One file system's inode number says nothing about another's: the same
// number on two file systems is two files. Two fresh tmpfs mounts number
// their inodes alike, so each gets files until two names share a number.
TEST(InstallerFiles, TheSameInodeNumberOnAnotherFileSystemIsAnotherFile) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "one");
    make_dir(tmp / "two");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "one", "size=1m");
    mounts.tmpfs(tmp / "two", "size=1m");
    harness::write_file(tmp / "one/src", "from one\n");
    const struct stat source = lstat_of(tmp / "one/src");
    std::string name;
    for (int i = 0; i < 64 && name.empty(); ++i) {
        const std::string candidate = "file" + std::to_string(i);
        harness::write_file(tmp / ("two/" + candidate), "on two\n");
        if (lstat_of(tmp / ("two/" + candidate)).st_ino == source.st_ino) {
            name = candidate;
        }
    }
    if (name.empty()) {
        GTEST_SKIP() << "this kernel numbers the inodes of tmpfs mounts from one counter";
    }
    ASSERT_NE(lstat_of(tmp / ("two/" + name)).st_dev, source.st_dev);
    expect_run(command(tmp.path, {"one/src", "two/" + name}), 0, "", "");
    expect_left(tmp.path, file("two/" + name, "from one\n"));
    // Into a directory, where the destination path is built.
    harness::write_file(tmp / "one/dir-src", "from one again\n");
    make_dir(tmp / "into");
    mounts.tmpfs(tmp / "into", "size=1m");
    const ino_t wanted = lstat_of(tmp / "one/dir-src").st_ino;
    bool matched = false;
    for (int i = 0; i < 64 && !matched; ++i) {
        const std::string path = tmp / ("into/dir-src" + std::to_string(i));
        harness::write_file(path, "on into\n");
        if (lstat_of(path).st_ino == wanted) {
            ASSERT_EQ(rename(path.c_str(), (tmp / "into/dir-src").c_str()), 0);
            matched = true;
        }
    }
    ASSERT_TRUE(matched) << "no inode number on the third mount matched " << wanted;
    expect_run(command(tmp.path, {"one/dir-src", "into"}), 0, "", "");
    expect_left(tmp.path, file("into/dir-src", "from one again\n"));
}

TEST(InstallerFiles, ASameFileRefusalDoesNotStopTheOtherSources) {
    check_cases({{{"first", "dir/x", "last", "dir"},
                  1,
                  same_file("dir/x", "dir/x"),
                  {file("dir/x", "keep me", 0600), file("dir/first", "1"), file("dir/last", "2")}}},
                [](const harness::TempDir &tmp) {
                    make_dir(tmp / "dir");
                    harness::write_file(tmp / "dir/x", "keep me", 0600);
                    harness::write_file(tmp / "first", "1");
                    harness::write_file(tmp / "last", "2");
                });
}

TEST(InstallerFiles, SourcesThatAreNotRegularFilesAreRefused) {
    std::vector<Case> cases;
    for (const std::string source : {"subdir", "subdir/", "fifo", "null-link", "/dev/zero",
                                     "/dev//null", "/dev/./null", "/"}) {
        cases.push_back(refused({source, "dest"}, 1, not_regular(source)));
        cases.push_back(refused({source, "dir"}, 1, not_regular(source)));
    }
    check_cases(cases, [](const harness::TempDir &tmp) {
        make_dir(tmp / "subdir");
        make_fifo(tmp / "fifo");
        make_symlink("/dev/null", tmp / "null-link");
        harness::write_file(tmp / "dest", "untouched", 0600);
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/fifo", "untouched too", 0600);
    });
}

TEST(InstallerFiles, DevNullInstallsAnEmptyFile) {
    check_cases(
        {
            {{"/dev/null", "dest"}, 0, "", {file("dest", "")}},
            {{"-m", "640", "/dev/null", "dir"}, 0, "", {file("dir/null", "", 0640)}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "dest", "old contents", 0600);
            make_dir(tmp / "dir");
        });
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null itself must stay a device";
}

// A missing path whose line, without "install: " and the newline, is
// `text_len` bytes long.
std::string missing_for_line(size_t text_len) {
    const size_t len = text_len - 2 - error_text(ENOENT).size();
    std::string path = "missing";
    while (path.size() + 101 <= len) {
        path += "/" + std::string(100, 'd');
    }
    path += "/" + std::string(len - path.size() - 1, 'e');
    return path;
}

TEST(InstallerFiles, ASourceThatCannotBeExaminedIsReported) {
    const std::string long_name(300, 'n');
    std::vector<Case> cases = {
        refused({"missing", "dest"}, 1, path_error("missing", ENOENT)),
        refused({"dangling", "dest"}, 1, path_error("dangling", ENOENT)),
        refused({"file/below", "dest"}, 1, path_error("file/below", ENOTDIR)),
        refused({long_name, "dest"}, 1, path_error(long_name, ENAMETOOLONG)),
    };
    // Lines around and beyond the formatting buffer of a diagnostic, which
    // holds 511 bytes and the NUL: each is written whole.
    for (const size_t text_len : {511, 512, 513, 700}) {
        const std::string deep = missing_for_line(text_len);
        ASSERT_EQ(path_error(deep, ENOENT).size(), text_len + 10);
        cases.push_back(refused({deep, "dest"}, 1, path_error(deep, ENOENT)));
    }
    check_cases(cases, [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "dest", "untouched", 0600);
        harness::write_file(tmp / "file", "a file");
        make_symlink("nowhere", tmp / "dangling");
    });
}

// The source is opened before anything is made: one that cannot be read
// leaves the destination as it was, and the next source is still
// installed.
TEST(InstallerFiles, AnUnreadableSourceLeavesTheDestinationAsItWas) {
    REQUIRE_ROOT();
    harness::Spawn base = command();
    base.unprivileged = true;
    check_cases(
        {{{"secret", "public", "out"},
          1,
          open_error("secret", EACCES),
          {file("out/secret", "old", 0644), file("out/public", "for everyone"),
           file("secret", "not for you", 0600)}},
         {{"secret", "new"}, 1, open_error("secret", EACCES), {absent("new")}}},
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "secret", "not for you", 0600);
            harness::write_file(tmp / "public", "for everyone", 0644);
            make_dir(tmp / "out");
            harness::write_file(tmp / "out/secret", "old", 0644);
            give_away(tmp / "out");
            give_away(tmp.path);
        },
        base);
}

// The line names the destination, whether the new file is unnamed or, as
// on a file system without unnamed files, named from the start.
TEST(InstallerFiles, ADirectoryThatCannotBeWrittenIsReportedWithTheDestinationName) {
    REQUIRE_ROOT();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        harness::Spawn base = command();
        base.unprivileged = true;
        if (named) {
            preload_faults(base, {{"FAULT_TMPFILE_ERRNO", std::to_string(EOPNOTSUPP)}});
        }
        check_cases(
            {
                refused({"src", "locked/new"}, 1, path_error("locked/new", EACCES)),
                refused({"src", "locked"}, 1, path_error("locked/src", EACCES)),
                refused({"-o", "0", "-m", "644", "src", "locked"}, 1,
                        path_error("locked/src", EACCES)),
            },
            [](const harness::TempDir &tmp) {
                harness::write_file(tmp / "src", "data");
                make_dir(tmp / "locked", 0755);
                harness::write_file(tmp / "locked/present", "present", 0644);
            },
            base);
    }
}

// A destination whose directory cannot be reached, or that names a
// directory itself: the line names the destination and says why.
TEST(InstallerFiles, ADestinationPathThatLeadsNowhereIsReportedWithTheDestinationName) {
    const std::string long_name(300, 'n');
    check_cases(
        {
            refused({"src", "file/dest"}, 1, path_error("file/dest", ENOTDIR)),
            refused({"src", "file/sub/dest"}, 1, path_error("file/sub/dest", ENOTDIR)),
            refused({"src", "dir/file/sub/dest"}, 1, path_error("dir/file/sub/dest", ENOTDIR)),
            refused({"src", "missing/dest"}, 1, path_error("missing/dest", ENOENT)),
            refused({"src", "missing/"}, 1, path_error("missing/", EISDIR)),
            refused({"src", "dir/missing/"}, 1, path_error("dir/missing/", EISDIR)),
            // A name or path too long for one call is looked at from its
            // directory, which has to be reached first.
            refused({"src", long_name}, 1, path_error(long_name, ENAMETOOLONG)),
            refused({"src", missing_for_line(PATH_MAX + 100)}, 1,
                    path_error(missing_for_line(PATH_MAX + 100), ENOENT)),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "data");
            harness::write_file(tmp / "file", "a file");
            make_dir(tmp / "dir");
            harness::write_file(tmp / "dir/file", "a file");
        });
}

// With room for only the descriptors of one file at a time (the held
// directory, the source and the new file), every file still installs:
// each is closed before the next begins, also when the source cannot be
// opened.
TEST(InstallerFiles, DescriptorsAreClosedAfterEachFile) {
    const bool root = harness::is_root();
    std::vector<std::string> args;
    std::string expected_err;
    std::vector<Left> left;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "s" + std::to_string(i);
        args.push_back(name);
        if (root && i % 3 == 1) {
            expected_err += open_error(name, EACCES);
            left.push_back(absent("out/" + name));
        } else {
            left.push_back(file("out/" + name, "file " + name));
        }
    }
    args.push_back("out");
    harness::Spawn base = command();
    base.unprivileged = root;
    base.limits.push_back({RLIMIT_NOFILE, 7});
    check_cases(
        {{args, expected_err.empty() ? 0 : 1, expected_err, left}},
        [root](const harness::TempDir &tmp) {
            make_dir(tmp / "out");
            if (root) {
                give_away(tmp / "out");
            }
            for (int i = 0; i < 24; ++i) {
                const std::string name = "s" + std::to_string(i);
                harness::write_file(tmp / name, "file " + name, root && i % 3 == 1 ? 0600 : 0644);
            }
        },
        base);
}

// The copy goes through one buffer of the larger preferred I/O size of
// the two files: a source on a tmpfs with huge pages prefers 2 MiB, a file
// on disk much less, and either way round the writes are of the larger.
TEST(InstallerFiles, TheCopyBufferIsTheLargerBlockSizeOfTheTwo) {
    REQUIRE_ROOT();
    harness::TempDir tmp;
    make_dir(tmp / "huge");
    make_dir(tmp / "disk");
    PrivateMounts mounts;
    mounts.tmpfs(tmp / "huge", "size=16m,huge=always");
    // A file's preferred size, not the directory's.
    harness::write_file(tmp / "huge/probe", "");
    harness::write_file(tmp / "disk/probe", "");
    const size_t huge = block_size(tmp / "huge/probe");
    const size_t disk = block_size(tmp / "disk/probe");
    if (huge <= disk) {
        GTEST_SKIP() << "a tmpfs with huge pages prefers " << huge << " bytes here, the disk "
                     << disk;
    }
    const std::string data = pattern(2 * huge + 12345);
    harness::write_file(tmp / "huge/src", data);
    harness::write_file(tmp / "disk/src", data);
    struct Way {
        const char *source;
        const char *destination;
    };
    for (const Way &way : {Way{"huge/src", "disk/copy"}, Way{"disk/src", "huge/copy"}}) {
        SCOPED_TRACE(std::string(way.source) + " to " + way.destination);
        const std::string log = tmp / "writes.log";
        unlink(log.c_str());
        harness::Spawn spawn = command(tmp.path, {way.source, way.destination});
        preload_faults(spawn, {{"FAULT_WRITE_LOG", log}});
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file(way.destination, data));
        const std::vector<WriteRecord> writes = read_write_log(log);
        ASSERT_EQ(writes.size(), 3U) << "two full buffers and the rest";
        for (const WriteRecord &write : writes) {
            EXPECT_EQ(write.result, write.asked);
        }
        EXPECT_EQ(writes[0].asked, static_cast<long long>(huge));
        EXPECT_EQ(writes[1].asked, static_cast<long long>(huge));
        EXPECT_EQ(writes[2].asked, 12345);
    }
}

std::string name_of_length(size_t length, char fill) {
    std::string name = "n" + std::to_string(length) + "_";
    name.resize(length, fill);
    return name;
}

// The destination path grows with the names: a one-character directory
// leaves room for 14 more characters before the buffer must grow.
TEST(InstallerFiles, DestinationPathsOfAnyLengthAreBuiltCorrectly) {
    const std::vector<std::vector<size_t>> runs = {
        {14}, {15}, {14, 15}, {15, 14}, {3, 15, 255, 14, 40}, {255}, {100, 16, 200, 1},
    };
    for (const std::vector<size_t> &lengths : runs) {
        harness::TempDir tmp;
        make_dir(tmp / "d");
        std::vector<std::string> args;
        char fill = 'a';
        for (size_t n : lengths) {
            const std::string name = name_of_length(n, fill++);
            harness::write_file(tmp / name, "contents of " + name);
            args.push_back(name);
        }
        auto before = snapshot(tmp.path);
        args.push_back("d");
        SCOPED_TRACE(harness::describe(args));
        expect_run(command(tmp.path, args), 0, "", "");
        auto after = snapshot(tmp.path);
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            expect_left(tmp.path, file("d/" + args[i], "contents of " + args[i]));
            after.erase("d/" + args[i]);
        }
        // Nothing landed anywhere else; only the directory itself changed.
        before.erase("d");
        after.erase("d");
        EXPECT_EQ(after, before);
    }
}

TEST(InstallerFiles, LongDirectoryOperandsAndTrailingSlashes) {
    harness::TempDir tmp;
    const std::string deep = "first-level-" + std::string(200, 'd');
    make_dir(tmp / deep);
    make_dir(tmp / (deep + "/second"));
    const std::string target = deep + "//second/";
    const std::string name = name_of_length(255, 'z');
    harness::write_file(tmp / name, "long");
    harness::write_file(tmp / "short", "short");
    expect_run(command(tmp.path, {name, "short", target}), 0, "", "");
    expect_left(tmp.path, file(deep + "/second/" + name, "long"));
    expect_left(tmp.path, file(deep + "/second/short", "short"));
    // A target of several trailing slashes is "d" and one slash.
    make_dir(tmp / "d");
    expect_run(command(tmp.path, {"short", "d//"}), 0, "", "");
    expect_left(tmp.path, file("d/short", "short"));
}

// Files into "/" get paths with a single slash, in a root of the test's
// own: no test touches the machine's root.
TEST(InstallerFiles, RootTargetGetsASingleSlash) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    harness::write_file(root / "src", "data\n");
    make_dir(root / "sub");
    harness::write_file(root / "sub/new", "new\n");
    expect_run(in_bare_root(root.path, {"/src", "/"}), 1, "", same_file("/src", "/src"));
    expect_run(in_bare_root(root.path, {"-v", "/sub/new", "/"}), 0,
               installed_line("/sub/new", "/new"), "");
    expect_run(in_bare_root(root.path, {"-v", "-m", "600", "sub/new", "/"}), 0,
               installed_line("sub/new", "/new"), "");
    expect_left(root.path, file("new", "new\n", 0600));
}

// "/name" is in the root directory whatever the working directory: run
// in a root of its own from /sub, the file lands at /name.
TEST(InstallerFiles, AnAbsoluteNameInTheRootIsNotTakenFromTheWorkingDirectory) {
    REQUIRE_ROOT();
    if (access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/unshare";
    }
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    harness::write_file(root / "src", "data\n");
    make_dir(root / "sub");
    harness::Spawn spawn = other_command("", "/usr/bin/unshare", "unshare",
                                         {"--root=" + root.path, "--wd=/sub", "/install"});
    for (const char *destination : {"/name", "//twice"}) {
        SCOPED_TRACE(destination);
        harness::Spawn run = spawn;
        run.argv.insert(run.argv.end(), {"/src", destination});
        expect_run(run, 0, "", "");
        const std::string name = std::string(destination).substr(destination[1] == '/' ? 2 : 1);
        expect_left(root.path, file(name, "data\n"));
        expect_left(root.path, absent("sub/" + name));
    }
}

// Nothing of the ordinary work needs /proc or /dev: owner and mode by
// descriptor, the second open after strip (none is found here, which is
// reported, and the files go in unstripped), and a closed standard error
// filled without a null device.
TEST(InstallerFiles, WorksInARootWithoutProcOrDev) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    const std::string data = pattern(3 * block_size(root.path) + 11);
    harness::write_file(root / "src", data);
    harness::write_file(root / "other", "other\n");
    make_dir(root / "dir");

    expect_run(
        in_bare_root(root.path, {"-o", "65534", "-g", "65534", "-m", "4755", "/src", "/dest"}), 0,
        "", "");
    expect_left(root.path, file("dest", data, 04755).owned(unprivileged_id, unprivileged_id));

    expect_run(in_bare_root(root.path, {"-s", "-m", "640", "/src", "other", "/dir"}), 1, "",
               strip_error(ENOENT) + strip_error(ENOENT));
    expect_left(root.path, file("dir/src", data, 0640));
    expect_left(root.path, file("dir/other", "other\n", 0640));

    expect_run(in_bare_root(root.path, {"/missing", "/dir"}), 1, "",
               path_error("/missing", ENOENT));

    // Standard error closed and no /dev/null to put there: the open's
    // diagnostic must still not land in the new file.
    harness::write_file(root / "secret", "not for you", 0600);
    make_dir(root / "out");
    give_away(root / "out");
    harness::Spawn spawn =
        in_bare_root(root.path, {"/secret", "/other", "/out"}, {"--userspec=65534:65534"});
    spawn.fds[2] = harness::Stream::closed;
    EXPECT_TRUE(harness::exited_with_one_of(harness::run(spawn), {1}));
    expect_left(root.path, absent("out/secret"));
    // Without /proc an ordinary user cannot name an unnamed file: the
    // copy is made under a temporary name instead, which goes in the end.
    expect_left(root.path, file("out/other", "other\n"));
    expect_no_temporaries(root / "out");
}

// A destination that names no file: the empty path is not found, and a
// trailing slash asks for a directory, which a file cannot become. Either
// way the destination is named as given and nothing is made; a missing
// source is found first.
TEST(InstallerFiles, AnEmptyOrSlashEndedDestinationIsRefused) {
    check_cases(
        {
            refused({"src", ""}, 1, path_error("", ENOENT)),
            refused({"-m", "644", "src", ""}, 1, path_error("", ENOENT)),
            refused({"src", "new/"}, 1, path_error("new/", EISDIR)),
            refused({"src", "file/"}, 1, path_error("file/", EISDIR)),
            refused({"missing", ""}, 1, path_error("missing", ENOENT)),
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "source");
            harness::write_file(tmp / "file", "kept", 0600);
        });
}

} // namespace

namespace {

// A tree deeper than one system call can name: `levels` directories of a
// long name each, made and examined one component at a time, and removed
// so again when the test ends (the temporary directory's own clean-up goes
// by whole paths).
struct DeepTree {
    DeepTree(const std::string &root, int levels);
    ~DeepTree();
    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;
    // A descriptor of the directory that `path`, relative to the root,
    // names, walked one component at a time; -1 when there is none.
    int open(const std::string &path) const;
    std::string root;
    std::string path; // relative to root, longer than PATH_MAX
};

const std::string deep_name = std::string(250, 'L');

DeepTree::DeepTree(const std::string &root_path, int levels) : root(root_path) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && dir >= 0; ++i) {
        path += (i == 0 ? "" : "/") + deep_name;
        const int next = mkdirat(dir, deep_name.c_str(), 0755) == 0
                             ? openat(dir, deep_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        close(dir);
        dir = next;
    }
    if (dir < 0) {
        throw std::runtime_error("cannot make the deep tree");
    }
    close(dir);
}

// Everything in `dir`, at any depth; `dir` is closed.
void empty_tree(int dir) {
    for (const std::string &name : harness::list_dir(dir).value_or(std::vector<std::string>{})) {
        if (unlinkat(dir, name.c_str(), 0) == 0) {
            continue;
        }
        const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            empty_tree(sub);
        }
        unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    close(dir);
}

DeepTree::~DeepTree() {
    const int dir = open(deep_name);
    if (dir >= 0) {
        empty_tree(dir);
        unlinkat(AT_FDCWD, (root + "/" + deep_name).c_str(), AT_REMOVEDIR);
    }
}

int DeepTree::open(const std::string &relative) const {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (dir >= 0 && pos < relative.size()) {
        const size_t end = std::min(relative.find('/', pos), relative.size());
        const std::string name = relative.substr(pos, end - pos);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = next;
        pos = end + 1;
    }
    return dir;
}

// The contents and mode of the regular file `name` in `dir`, or "absent".
std::string deep_file(int dir, const char *name) {
    struct stat st {};
    if (dir < 0 || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return "absent";
    }
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    std::string contents;
    char buffer[256];
    ssize_t got = 0;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
        contents.append(buffer, static_cast<size_t>(got));
    }
    if (fd >= 0) {
        close(fd);
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o ", st.st_mode & 07777);
    return mode + contents;
}

// A target longer than the system takes in one path is a directory, or a
// file's name, like any other: its components are walked one at a time.
TEST(InstallerFiles, ATargetLongerThanAPathIsWalkedComponentByComponent) {
    harness::TempDir tmp;
    DeepTree deep(tmp.path, 20);
    ASSERT_GT(deep.path.size(), static_cast<size_t>(PATH_MAX));
    harness::write_file(tmp / "one", "1");
    harness::write_file(tmp / "two", "2");
    {
        const int dir = deep.open(deep.path);
        ASSERT_EQ(mkdirat(dir, "sub", 0755), 0);
        const int fd = openat(dir, "old", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        close(dir);
    }
    expect_run(command(tmp.path, {"one", deep.path}), 0, "", "");
    expect_run(command(tmp.path, {"-m", "640", "one", "two", deep.path + "/sub/"}), 0, "", "");
    expect_run(command(tmp.path, {"two", deep.path + "/old"}), 0, "", "");
    expect_run(command(tmp.path, {"-d", "-m", "700", deep.path + "/made/deeper"}), 0, "", "");
    const int dir = deep.open(deep.path);
    const int sub = deep.open(deep.path + "/sub");
    EXPECT_EQ(deep_file(dir, "one"), "0755 1");
    EXPECT_EQ(deep_file(dir, "old"), "0755 2");
    EXPECT_EQ(deep_file(sub, "one"), "0640 1");
    EXPECT_EQ(deep_file(sub, "two"), "0640 2");
    const int made = deep.open(deep.path + "/made/deeper");
    struct stat st {};
    EXPECT_TRUE(made >= 0 && fstat(made, &st) == 0 && (st.st_mode & 07777) == 0700);
    for (const int fd : {dir, sub, made}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

} // namespace
