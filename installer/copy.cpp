// SPDX-License-Identifier: MIT
// The contents of a new file: the kernel copies them between the two
// descriptors while it makes progress, and a read/write loop through one
// buffer takes over where it cannot copy these two files. A source with
// holes is copied one data extent at a time, so that the new file has
// them too. Both ways report their errors alike and leave nothing behind
// after one.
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
    remove_pending_file();
    report_step(step, named, error);
}

namespace {

// One call's share: few calls for a large file, and each one short
// enough that a signal is acted on soon.
constexpr size_t kernel_share = size_t{1} << 30U;

// A kernel without the call says so once, and so does a container's
// filter that refuses it; the rest of the run does not ask.
bool kernel_lacks_copy;

// A span that runs to the end of the source, however long it turns out.
constexpr off_t to_the_end = -1;

enum class Outcome { done, failed, by_hand };

// The kernel's copy of `span` bytes from the current offsets of both
// descriptors, which it advances, so that the loop can go on from where it
// stopped; `*copied` is how far it got.
Outcome copy_in_kernel(const Job &job, int in, off_t known_size, off_t span, int out,
                       off_t *copied) {
    *copied = 0;
    // A source sized as 0 is read in any case, since nothing copied would
    // prove nothing: the kernel is not asked.
    if (kernel_lacks_copy || known_size == 0) {
        return Outcome::by_hand;
    }
    for (;;) {
        size_t ask = kernel_share;
        if (span != to_the_end) {
            if (*copied == span) {
                return Outcome::done;
            }
            const auto left = static_cast<size_t>(span - *copied);
            ask = left < ask ? left : ask;
        }
        const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, ask, 0);
        if (moved > 0) {
            *copied += moved;
            continue;
        }
        if (moved == 0) {
            // The end, unless nothing came or it came before the size the
            // source showed: a file its file system sizes as 0 (as in
            // /proc) may still have contents, and read has the last word.
            return *copied > 0 && *copied >= known_size ? Outcome::done : Outcome::by_hand;
        }
        switch (errno) {
        case ENOSYS: // a kernel without the call
        case EPERM:  // a filter that refuses it; a real refusal meets write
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

// `span` bytes more of `in` (or the rest), in buffers of the larger
// preferred block size of the two files.
bool copy_by_hand(const Job &job, int in, const struct stat *in_status, off_t span, int out) {
    const auto source_block = static_cast<uint64_t>(in_status->st_blksize);
    const auto dest_block = static_cast<uint64_t>(job.created.st_blksize);
    const uint64_t size = source_block > dest_block ? source_block : dest_block;
    char *buffer = allocate(size);

    bool copied = true;
    while (copied && span != 0) {
        size_t ask = size;
        if (span != to_the_end && static_cast<uint64_t>(span) < ask) {
            ask = static_cast<size_t>(span);
        }
        const ssize_t got = read(in, buffer, ask);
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
        if (span != to_the_end) {
            span -= got;
        }
    }
    std::free(buffer);
    return copied;
}

// One span from the current offsets: by the kernel, and by hand for what
// it leaves.
bool copy_span(const Job &job, int in, const struct stat *in_status, off_t known_size, off_t span,
               int out) {
    off_t copied = 0;
    switch (copy_in_kernel(job, in, known_size, span, out, &copied)) {
    case Outcome::done:
        return true;
    case Outcome::failed:
        return false;
    case Outcome::by_hand:
        break;
    }
    return copy_by_hand(job, in, in_status, span == to_the_end ? span : span - copied, out);
}

// Fewer blocks than the size: holes (or a file system that packs its
// data). A file without is copied with no call to look for them.
bool may_have_holes(const struct stat *status) {
    return S_ISREG(status->st_mode) && status->st_blocks < status->st_size / 512;
}

// Each data extent of `in` at its own offset in `out`, the holes left
// unwritten; the size is set at the end, which keeps a hole there too, and
// both offsets are left at the end, as after a plain copy.
bool copy_extents(const Job &job, int in, const struct stat *in_status, int out) {
    off_t at = 0;
    for (;;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break; // only a hole from here to the end
        }
        const off_t hole = data < 0 ? -1 : lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            // GCOVR_EXCL_START Defensive: every file system answers both,
            // from its extents or taking the whole file as data. Should
            // one not, the rest is copied whole from where the offsets are.
            if (lseek(in, at, SEEK_SET) < 0) {
                fail_copy("read", job.source, errno);
                return false;
            }
            return copy_span(job, in, in_status, in_status->st_size - at, to_the_end, out);
            // GCOVR_EXCL_STOP
        }
        if (lseek(in, data, SEEK_SET) < 0 || lseek(out, data, SEEK_SET) < 0) {
            // GCOVR_EXCL_START Defensive: two regular files seek to an offset
            // within the source's size.
            fail_copy("read", job.source, errno);
            return false;
        }
        // GCOVR_EXCL_STOP
        if (!copy_span(job, in, in_status, hole - data, hole - data, out)) {
            return false;
        }
        at = hole;
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0) {
        // GCOVR_EXCL_START Defensive: the end of a regular file is known.
        fail_copy("read", job.source, errno);
        return false;
    }
    // GCOVR_EXCL_STOP
    // Beyond the file size limit this fails with EFBIG, as a write would.
    if (ftruncate(out, size) != 0 || lseek(out, size, SEEK_SET) < 0) {
        fail_copy("write", job.dest->shown, errno);
        return false;
    }
    return true;
}

} // namespace

bool copy_contents(const Job &job, int in, const struct stat *in_status, int out) {
    if (may_have_holes(in_status)) {
        return copy_extents(job, in, in_status, out);
    }
    return copy_span(job, in, in_status, in_status->st_size, to_the_end, out);
}
