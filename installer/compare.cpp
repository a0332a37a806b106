// SPDX-License-Identifier: MIT
// -C: is the destination already what this run would put there? Only a
// regular file can be; it is read through the held directory, never
// through a link, and the cheap checks come before any byte is read.
#include "installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read in pieces of this size from each file, so that a large file that
// differs early is not read to its end.
constexpr size_t piece = size_t{64} << 10U;

// Opened without following a link and without waiting for a writer should
// a FIFO have been put there since the look; its access time is kept
// where the kernel allows that to its user.
int open_destination(const Destination &dest) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = openat(dest.dir, dest.name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) {
        return fd;
    }
    // The file was just seen to be the run's user's, or the run is root's,
    // and either may keep the access time.
    return openat(dest.dir, dest.name, flags); // GCOVR_EXCL_LINE Defensive: O_NOATIME is allowed
}

// Up to `size` bytes at `offset`, short only at the end of the file; -1
// on an error.
ssize_t read_piece(int fd, char *buffer, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Byte for byte, to the end of both, whatever sizes they showed: a file
// its file system sizes as 0 (as in /proc) may still have contents.
bool same_contents(int one, int other) {
    char *buffers = allocate(2 * piece);
    char *mine = buffers;
    char *theirs = buffers + piece;
    bool same = false;
    for (off_t at = 0;; at += static_cast<off_t>(piece)) {
        const ssize_t got = read_piece(one, mine, piece, at);
        const ssize_t found = read_piece(other, theirs, piece, at);
        if (got < 0 || got != found || std::memcmp(mine, theirs, static_cast<size_t>(got)) != 0) {
            break;
        }
        if (static_cast<size_t>(got) < piece) {
            // A short piece is the end of both.
            same = true;
            break;
        }
    }
    std::free(buffers);
    return same;
}

// What the destination must be to stay: a regular file of this size,
// owner, group and mode.
struct Wanted {
    off_t size;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

bool matches(const struct stat &st, const Wanted &wanted) {
    return S_ISREG(st.st_mode) && st.st_size == wanted.size && st.st_uid == wanted.uid &&
           st.st_gid == wanted.gid && (st.st_mode & 07777) == wanted.mode;
}

bool unchanged(const struct stat &before, const struct stat &after) {
    return after.st_mode == before.st_mode && after.st_size == before.st_size &&
           after.st_uid == before.st_uid && after.st_gid == before.st_gid &&
           after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// The mode a new file really ends with: the kernel may drop a set-ID bit
// (set-group-ID for a group the user is not in, without privilege), and a
// file installed so would otherwise never match. Only those bits can go,
// so only a mode with one is tried, on the new file `fresh` itself, with
// the owner it will get first, as set_owner_and_mode gives them; it then
// gets back the owner and mode it had.
mode_t mode_really_given(int fd, const struct stat *created, uid_t uid, gid_t gid) {
    mode_t mode = install_mode;
    if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0) {
        return mode;
    }
    const bool chown_asked = have_owner || have_group;
    const bool owned = !chown_asked || fchownat(fd, "", uid, gid, AT_EMPTY_PATH) == 0;
    if (!owned) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    struct stat given {};
    if (fchmod(fd, mode) == 0 && fstat(fd, &given) == 0) {
        mode = given.st_mode & 07777;
    }
    fchmod(fd, created->st_mode & 07777);
    if (chown_asked && owned) {
        fchownat(fd, "", created->st_uid, created->st_gid, AT_EMPTY_PATH);
    }
    return mode;
}

} // namespace

bool already_installed(const Destination &dest, int contents, off_t size, int fresh,
                       const struct stat *created) {
    const uid_t uid = have_owner ? owner_uid : created->st_uid;
    const gid_t gid = have_group ? group_gid : created->st_gid;
    Wanted wanted{size, uid, gid, install_mode};
    struct stat there {};
    if (fstatat(dest.dir, dest.name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    const mode_t mode_there = there.st_mode & 07777;
    if (mode_there != wanted.mode) {
        // The new file is tried only for a destination that differs in its
        // mode alone.
        Wanted as_there = wanted;
        as_there.mode = mode_there;
        if (!matches(there, as_there)) {
            return false;
        }
        wanted.mode = mode_really_given(fresh, created, uid, gid);
    }
    if (!matches(there, wanted)) {
        return false;
    }
    const int fd = open_destination(dest);
    if (fd < 0) {
        return false;
    }
    // Still the file looked at, and still as it was: the name may have been
    // given to another, or the file a new owner or mode, since the look.
    struct stat opened {};
    bool same = fstat(fd, &opened) == 0 && opened.st_dev == there.st_dev &&
                opened.st_ino == there.st_ino && matches(opened, wanted) &&
                same_contents(contents, fd);
    // Looked at again once read: a change during the comparison means the
    // contents read may not be what another reader now meets with this
    // owner and mode.
    struct stat after {};
    same = same && fstat(fd, &after) == 0 && unchanged(opened, after);
    close(fd);
    return same;
}
