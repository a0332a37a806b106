// SPDX-License-Identifier: MIT
// The copy itself: the kernel's copy where it works, and the read/write
// loop where it is refused, missing or copies nothing.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

// More than one buffer and no multiple of one.
std::string contents_of_size(size_t block) {
    return pattern(5 * block + 321);
}

void old_in_dir(const harness::TempDir &tmp, const std::string &data) {
    harness::write_file(tmp / "src", data, 0644);
    make_dir(tmp / "dir");
    harness::write_file(tmp / "dir/src", "old", 0644);
}

long long total_of(const std::vector<WriteRecord> &records) {
    long long total = 0;
    for (const WriteRecord &r : records) {
        total += r.result > 0 ? r.result : 0;
    }
    return total;
}

// Where the kernel copies, it copies everything, and nothing goes
// through read and write; in pieces as small as it likes.
TEST(InstallerCopy, TheKernelCopiesTheWholeFile) {
    for (const char *most : {"", "4096"}) {
        SCOPED_TRACE(*most == '\0' ? "as much as it likes" : "4096 bytes a call");
        harness::TempDir tmp;
        const std::string data = contents_of_size(block_size(tmp.path));
        old_in_dir(tmp, data);
        harness::Spawn spawn = command(tmp.path, {"src", "dir"});
        preload_faults(spawn, {{"FAULT_COPY_LOG", tmp / "copies.log"},
                               {"FAULT_COPY_MAX", most},
                               {"FAULT_WRITE_LOG", tmp / "writes.log"}});
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dir/src", data));
        const std::vector<WriteRecord> copies = read_write_log(tmp / "copies.log");
        ASSERT_FALSE(copies.empty()) << "the kernel's copy was not used";
        EXPECT_EQ(total_of(copies), static_cast<long long>(data.size()));
        EXPECT_EQ(copies.back().result, 0) << "the copy ends where the kernel finds the end";
        EXPECT_TRUE(read_write_log(tmp / "writes.log").empty());
    }
}

// Refused at once or after part of the file, the copy goes on by read and
// write from where the kernel stopped, one buffer of the file system's
// preferred size at a time.
TEST(InstallerCopy, WhereTheKernelRefusesReadAndWriteTakeOver) {
    for (const int err : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
        for (const bool after_progress : {false, true}) {
            SCOPED_TRACE(error_text(err) + (after_progress ? ", after two calls" : ", at once"));
            harness::TempDir tmp;
            const size_t block = block_size(tmp.path);
            const std::string data = contents_of_size(block);
            old_in_dir(tmp, data);
            harness::Spawn spawn = command(tmp.path, {"src", "dir"});
            preload_faults(spawn, {{"FAULT_COPY_ERRNO", std::to_string(err)},
                                   {"FAULT_COPY_AT", after_progress ? "3" : "1"},
                                   {"FAULT_COPY_MAX", "1000"},
                                   {"FAULT_WRITE_LOG", tmp / "writes.log"}});
            expect_run(spawn, 0, "", "");
            expect_left(tmp.path, file("dir/src", data));
            expect_no_temporaries(tmp / "dir");
            const std::vector<WriteRecord> writes = read_write_log(tmp / "writes.log");
            ASSERT_FALSE(writes.empty()) << "nothing went through write";
            EXPECT_EQ(writes[0].asked, static_cast<long long>(block));
            EXPECT_EQ(total_of(writes),
                      static_cast<long long>(data.size() - (after_progress ? 2000 : 0)));
        }
    }
}

// A kernel without the call is asked once, not for every file.
TEST(InstallerCopy, AMissingKernelCopyIsAskedForOnce) {
    harness::TempDir tmp;
    harness::write_file(tmp / "a", "a", 0644);
    harness::write_file(tmp / "b", "b", 0644);
    make_dir(tmp / "dir");
    harness::Spawn spawn = command(tmp.path, {"a", "b", "dir"});
    preload_faults(spawn, {{"FAULT_COPY_ERRNO", std::to_string(ENOSYS)},
                           {"FAULT_COPY_LOG", tmp / "copies.log"}});
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dir/a", "a"));
    expect_left(tmp.path, file("dir/b", "b"));
    EXPECT_EQ(read_write_log(tmp / "copies.log").size(), 1U);
}

// Nothing copied is no proof of an empty file: read decides. A file that
// its file system sizes as 0 is installed with what it holds.
TEST(InstallerCopy, AKernelCopyOfNothingIsCheckedByReading) {
    harness::TempDir tmp;
    const std::string data = contents_of_size(block_size(tmp.path));
    old_in_dir(tmp, data);
    harness::Spawn spawn = command(tmp.path, {"src", "dir"});
    preload_faults(spawn, {{"FAULT_COPY_ZERO", "1"}});
    expect_run(spawn, 0, "", "");
    expect_left(tmp.path, file("dir/src", data));

    const std::string version = harness::read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    ASSERT_EQ(lstat_of("/proc/version").st_size, 0) << "the case needs a file sized as 0";
    expect_run(command(tmp.path, {"-m", "644", "/proc/version", "version"}), 0, "", "");
    expect_left(tmp.path, file("version", version, 0644));
}

// A source sized as 0 is read, never handed to the kernel's copy, whose
// answer of nothing would prove nothing: an empty file, and one that its
// file system sizes as 0 but that holds something.
TEST(InstallerCopy, ASourceSizedAsZeroIsNeverHandedToTheKernel) {
    const std::string version = harness::read_file("/proc/version");
    for (const auto &[source, contents] :
         {std::pair<std::string, std::string>{"empty", ""}, {"/proc/version", version}}) {
        SCOPED_TRACE(source);
        harness::TempDir tmp;
        harness::write_file(tmp / "empty", "", 0644);
        harness::Spawn spawn = command(tmp.path, {"-m", "644", source, "dest"});
        preload_faults(spawn, {{"FAULT_COPY_LOG", tmp / "copies.log"}});
        expect_run(spawn, 0, "", "");
        expect_left(tmp.path, file("dest", contents, 0644));
        EXPECT_TRUE(read_write_log(tmp / "copies.log").empty());
    }
}

// Whatever else the kernel's copy fails with is the write error it would
// be in the loop: the old file stays and no temporary is left, whether
// the failure came at once or after part of the file.
TEST(InstallerCopy, OtherKernelCopyErrorsAreWriteErrors) {
    for (const int err : {EIO, ENOSPC, EDQUOT, EFBIG}) {
        for (const char *at : {"1", "3"}) {
            harness::Spawn base = command();
            preload_faults(base, {{"FAULT_COPY_ERRNO", std::to_string(err)},
                                  {"FAULT_COPY_AT", at},
                                  {"FAULT_COPY_MAX", "1000"}});
            SCOPED_TRACE(error_text(err) + ", call " + at);
            const std::string data = pattern(100000);
            check_cases(
                {{{"src", "dir"},
                  1,
                  write_error("dir/src", err),
                  {file("dir/src", "old", 0644), file("src", data, 0644)},
                  true}},
                [&data](const harness::TempDir &tmp) { old_in_dir(tmp, data); }, base);
        }
    }
}

// The file size limit ends either copy with the same write error, and the
// old file stays.
TEST(InstallerCopy, TheFileSizeLimitIsAWriteErrorOnEitherPath) {
    harness::TempDir probe;
    const size_t block = block_size(probe.path);
    const std::string data = contents_of_size(block);
    for (const bool by_hand : {false, true}) {
        SCOPED_TRACE(by_hand ? "read and write" : "the kernel's copy");
        harness::Spawn base = command();
        base.limits.push_back({RLIMIT_FSIZE, 2 * block + 100});
        if (by_hand) {
            preload_faults(base, {{"FAULT_COPY_ERRNO", std::to_string(EXDEV)}});
        }
        const harness::IgnoreFileSizeSignal ignore;
        check_cases(
            {{{"src", "dir"},
              1,
              write_error("dir/src", EFBIG),
              {file("dir/src", "old", 0644), file("src", data, 0644)},
              true}},
            [&data](const harness::TempDir &tmp) { old_in_dir(tmp, data); }, base);
    }
}

// A source with holes whose data fits below the file size limit, but not
// its size: the size, set at the end, is the write error, on either path.
TEST(InstallerCopy, TheSizeOfAFileWithHolesIsHeldToTheFileSizeLimit) {
    for (const bool by_hand : {false, true}) {
        SCOPED_TRACE(by_hand ? "read and write" : "the kernel's copy");
        harness::Spawn base = command();
        base.limits.push_back({RLIMIT_FSIZE, 1U << 20U});
        if (by_hand) {
            preload_faults(base, {{"FAULT_COPY_ERRNO", std::to_string(EXDEV)}});
        }
        const harness::IgnoreFileSizeSignal ignore;
        check_cases(
            {{{"src", "dir"},
              1,
              write_error("dir/src", EFBIG),
              {file("dir/src", "old", 0644)},
              true}},
            [](const harness::TempDir &tmp) {
                make_dir(tmp / "dir");
                harness::write_file(tmp / "dir/src", "old", 0644);
                harness::write_file(tmp / "src", pattern(5000), 0644);
                ASSERT_EQ(truncate((tmp / "src").c_str(), 4 << 20), 0);
            },
            base);
    }
}

// A file with holes: its data extents (offset, length), and its size.
struct Layout {
    const char *label;
    std::vector<std::pair<off_t, size_t>> extents;
    off_t size;
};

constexpr off_t mib = off_t{1} << 20U;

void make_sparse(const std::string &path, const Layout &layout) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = fd >= 0 && ftruncate(fd, layout.size) == 0;
    unsigned seed = 1;
    for (const auto &[offset, length] : layout.extents) {
        const std::string data = pattern(length, ++seed);
        made = made && pwrite(fd, data.data(), length, offset) == static_cast<ssize_t>(length);
    }
    if (fd >= 0) {
        close(fd);
    }
    if (!made) {
        throw std::runtime_error("cannot make " + path);
    }
}

// Installed by the kernel's copy, by read and write, and by the second
// copy a file gets when it cannot be linked under its name: the copy
// reads back the same, holes as zeros, and takes no more blocks than the
// source (a tenth more at most, for a file system's own rounding). Then
// -C finds the copy the same, but not one with data where the source has
// a hole.
void expect_holes_kept(const std::string &dir) {
    const std::vector<Layout> layouts = {
        {"data, holes between and at the end",
         {{0, 5000}, {mib, 7000}, {3 * mib + 100, 4096}},
         4 * mib},
        {"a hole, then data to the end", {{2 * mib, 65536}}, 2 * mib + 65536},
        {"only a hole", {}, 3 * mib},
    };
    struct Path {
        const char *label;
        std::vector<std::pair<std::string, std::string>> faults;
    };
    const std::vector<Path> paths = {
        {"the kernel's copy", {}},
        {"read and write", {{"FAULT_COPY_ERRNO", std::to_string(EXDEV)}}},
        {"the second copy", {{"FAULT_LINK_ERRNO", std::to_string(ENOENT)}}},
    };
    for (const Layout &layout : layouts) {
        for (const Path &path : paths) {
            SCOPED_TRACE(std::string(layout.label) + ", " + path.label);
            const std::string source = dir + "/src";
            const std::string copy = dir + "/dest";
            make_sparse(source, layout);
            const struct stat made = lstat_of(source);
            ASSERT_LT(made.st_blocks, made.st_size / 512) << "the file system keeps no holes";
            harness::Spawn spawn = command(dir, {"-m", "644", "src", "dest"});
            preload_faults(spawn, path.faults);
            expect_run(spawn, 0, "", "");
            const struct stat installed = lstat_of(copy);
            EXPECT_EQ(installed.st_size, layout.size);
            EXPECT_LE(installed.st_blocks, made.st_blocks + made.st_blocks / 10)
                << "the source takes " << made.st_blocks << " blocks";
            EXPECT_TRUE(harness::read_file(copy) == harness::read_file(source))
                << "the copy does not read back as the source";

            expect_run(command(dir, {"-C", "-v", "-m", "644", "src", "dest"}), 0,
                       kept_line("src", "dest"), "");
            EXPECT_EQ(lstat_of(copy).st_ino, installed.st_ino);
            // A byte where the source has a hole (its last byte, or the one
            // before its first extent).
            const off_t in_hole = layout.extents.empty() || layout.extents[0].first == 0
                                      ? layout.size - 1
                                      : layout.extents[0].first - 1;
            const int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "x", 1, in_hole), 1);
            close(fd);
            expect_run(command(dir, {"-C", "-v", "-m", "644", "src", "dest"}), 0,
                       installed_line("src", "dest"), "");
            EXPECT_TRUE(harness::read_file(copy) == harness::read_file(source));
            expect_no_temporaries(dir);
            ASSERT_EQ(unlink(copy.c_str()), 0);
            ASSERT_EQ(unlink(source.c_str()), 0);
        }
    }
}

TEST(InstallerCopy, HolesStayHolesOnTmpfs) {
    if (harness::is_root()) {
        harness::TempDir tmp;
        PrivateMounts mounts;
        mounts.tmpfs(tmp.path, "size=64m");
        expect_holes_kept(tmp.path);
        return;
    }
    // An ordinary user cannot mount one: the shared memory tmpfs serves.
    struct statfs shm {};
    if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
        access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "needs root to mount a tmpfs, or a writable tmpfs at /dev/shm";
    }
    char dir[] = "/dev/shm/holes-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    expect_holes_kept(dir);
    EXPECT_EQ(rmdir(dir), 0);
}

// ext4 fills a hole only where it is written, unlike a file system that
// shares extents between files.
TEST(InstallerCopy, HolesStayHolesOnExt4) {
    REQUIRE_ROOT();
    std::string mkfs;
    for (const char *candidate : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
        if (access(candidate, X_OK) == 0) {
            mkfs = candidate;
            break;
        }
    }
    if (mkfs.empty()) {
        GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    }
    harness::TempDir tmp;
    const std::string image = tmp / "ext4.img";
    const std::string dir = tmp / "mnt";
    make_dir(dir);
    {
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 * mib), 0);
        close(fd);
    }
    expect_run(other_command("", mkfs, "mkfs.ext4", {"-q", "-F", image}), 0, "", "");
    PrivateMounts mounts;
    const harness::Result mounted =
        harness::run(other_command("", "/bin/mount", "mount", {"-o", "loop", image, dir}));
    if (!mounted.exited(0)) {
        GTEST_SKIP() << "no loop device to mount an ext4 image on: " << mounted.err;
    }
    mounts.mounted.push_back(dir);
    expect_holes_kept(dir);
}

// Data to the end of a file with holes, shorter than one buffer, copied
// by read and write: read to its end, no more; a read that fails in an
// extent is the source's read error, and nothing is installed.
TEST(InstallerCopy, TheExtentsOfAFileWithHolesAreReadToTheirEnd) {
    const Layout layout{"data, a hole, a few bytes at the end", {{0, 5000}, {mib, 100}}, mib + 100};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a read fails" : "every read works");
        harness::TempDir tmp;
        make_sparse(tmp / "src", layout);
        const struct stat made = lstat_of(tmp / "src");
        if (made.st_blocks >= made.st_size / 512) {
            GTEST_SKIP() << "the temporary directory's file system keeps no holes";
        }
        harness::Spawn spawn = command(tmp.path, {"-m", "644", "src", "dest"});
        std::vector<std::pair<std::string, std::string>> faults = {
            {"FAULT_COPY_ERRNO", std::to_string(EXDEV)}};
        if (fails) {
            faults.push_back({"FAULT_CALL", "read"});
            faults.push_back({"FAULT_CALL_AT", "2"});
        }
        preload_faults(spawn, faults);
        if (fails) {
            expect_run(spawn, 1, "", read_error("src", EIO));
            expect_left(tmp.path, absent("dest"));
        } else {
            expect_run(spawn, 0, "", "");
            EXPECT_TRUE(harness::read_file(tmp / "dest") == harness::read_file(tmp / "src"));
        }
        expect_no_temporaries(tmp.path);
    }
}

} // namespace
