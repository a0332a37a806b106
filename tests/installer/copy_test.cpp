// SPDX-License-Identifier: MIT
// The copy itself: the kernel's copy where it works, and the read/write
// loop where it is refused, missing or copies nothing.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

#include <cerrno>
#include <string>
#include <sys/resource.h>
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

} // namespace
