// SPDX-License-Identifier: MIT
// The contents of a new file: the kernel copies them between the two
// descriptors while it makes progress, and a read/write loop through one
// buffer takes over where it cannot copy these two files. Both report
// their errors alike and leave nothing behind after one.
#include "installer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The temporary is removed before the line is written: should writing it
// fail, nothing is left behind either way.
void fail_copy(const char *step, const char *named, int error) {
    discard_file();
    report_step(step, named, error);
}

namespace {

// One call's share: few calls for a large file, and each one short
// enough that a signal is acted on soon.
constexpr size_t kernel_share = size_t{1} << 30U;

// A kernel without the call says so once; the rest of the run does not ask.
bool kernel_lacks_copy;

enum class Outcome { done, failed, by_hand };

// The kernel's copy from the current offsets of both descriptors, which it
// advances, so that the loop can go on from where it stopped.
Outcome copy_in_kernel(const Job &job, int in, off_t known_size, int out) {
    // A source sized as 0 is read in any case, since nothing copied would
    // prove nothing: the kernel is not asked.
    if (kernel_lacks_copy || known_size == 0) {
        return Outcome::by_hand;
    }
    off_t copied = 0;
    for (;;) {
        const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, kernel_share, 0);
        if (moved > 0) {
            copied += moved;
            continue;
        }
        if (moved == 0) {
            // The end, unless nothing came or it came before the size the
            // source showed: a file its file system sizes as 0 (as in
            // /proc) may still have contents, and read has the last word.
            // GCOVR_EXCL_BR_START Needs a fault: a source that shrinks while
            // it is copied.
            return copied > 0 && copied >= known_size ? Outcome::done : Outcome::by_hand;
            // GCOVR_EXCL_BR_STOP
        }
        switch (errno) {
        case ENOSYS:
            kernel_lacks_copy = true;
            return Outcome::by_hand;
        case EXDEV:      // two file systems it cannot copy between
        case EINVAL:     // a file system or file it cannot copy
        case EOPNOTSUPP: // the same, in another word
            return Outcome::by_hand;
        default:
            // Anything else the loop would meet as well: the device is
            // full, the file size limit is reached, the disk fails.
            fail_copy("write", job.dest->shown, errno);
            return Outcome::failed;
        }
    }
}

// The rest of `in`, in buffers of the larger preferred block size of the
// two files.
bool copy_by_hand(const Job &job, int in, const struct stat *in_status, int out) {
    const auto source_block = static_cast<uint64_t>(in_status->st_blksize);
    const auto dest_block = static_cast<uint64_t>(job.created.st_blksize);
    const uint64_t size = source_block > dest_block ? source_block : dest_block;
    char *buffer = allocate(size);

    bool copied = true;
    while (copied) {
        const ssize_t got = read(in, buffer, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            fail_copy("read", job.source, errno);
            copied = false;
            break;
        }
        const auto length = static_cast<size_t>(got);
        size_t done = 0;
        while (done < length) {
            const ssize_t put = write(out, buffer + done, length - done);
            if (put <= 0) {
                // Nothing written with room asked for: the device is full.
                fail_copy("write", job.dest->shown, put < 0 ? errno : ENOSPC);
                copied = false;
                break;
            }
            done += static_cast<size_t>(put);
        }
    }
    std::free(buffer);
    return copied;
}

} // namespace

bool copy_contents(const Job &job, int in, const struct stat *in_status, int out) {
    // GCOVR_EXCL_BR_START Defensive: the way out for a value the enum
    // does not have.
    switch (copy_in_kernel(job, in, in_status->st_size, out)) {
        // GCOVR_EXCL_BR_STOP
    case Outcome::done:
        return true;
    case Outcome::failed:
        return false;
    case Outcome::by_hand:
        break;
    }
    return copy_by_hand(job, in, in_status, out);
}

void keep_times(const Job &job, int fd) {
    if (!preserve_flag) {
        return;
    }
    const struct timespec times[2] = {job.source_status->st_atim, job.source_status->st_mtim};
    if (futimens(fd, times) != 0) {
        report_step("times", job.dest->shown, errno);
    }
}
