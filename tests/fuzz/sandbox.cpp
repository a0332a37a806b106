// SPDX-License-Identifier: MIT
// The scratch tree of the fuzzing runs and the way into it.
//
// The fuzzer's fork server enters a mount namespace of its own once, with
// a new tmpfs as its root and the host's tree detached altogether, so that
// neither it nor any run forked from it can reach the host by any path.
// Each run of a program that writes then empties that root and builds the
// scratch tree afresh before it becomes the program: whatever the previous
// run left, even one the fuzzer killed half-way, is gone. (A namespace for
// every run would be simpler, but tearing one down waits for the kernel's
// grace periods and costs several milliseconds a run.)
#include "sandbox.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum class Kind { dir, file, strip_stub, link, hard_link, fifo, char_dev, block_dev, socket };

struct Entry {
    Kind kind;
    const char *path;
    mode_t mode;
    unsigned owner; // uid and gid alike
    // A file's contents; a link's target.
    std::string_view data;
};

// A stand-in for strip, so that -s runs a real child and waits for it:
// a minimal static x86-64 ELF executable, whose only instructions are
// exit_group(0). There is no C library inside the tree to link one against.
constexpr std::array<unsigned char, 129> strip_stub{
    // ELF header: 64-bit, little-endian, executable, x86-64, entry 0x400078,
    // program headers at 64, one of 56 bytes, no sections.
    0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    2, 0, 0x3e, 0, 1, 0, 0, 0,                               //
    0x78, 0, 0x40, 0, 0, 0, 0, 0,                            //
    64, 0, 0, 0, 0, 0, 0, 0,                                 //
    0, 0, 0, 0, 0, 0, 0, 0,                                  //
    0, 0, 0, 0, 64, 0, 56, 0, 1, 0, 0, 0, 0, 0, 0, 0,        //
    // One loadable segment, read and execute, the whole file at 0x400000.
    1, 0, 0, 0, 5, 0, 0, 0,    //
    0, 0, 0, 0, 0, 0, 0, 0,    //
    0, 0, 0x40, 0, 0, 0, 0, 0, //
    0, 0, 0x40, 0, 0, 0, 0, 0, //
    129, 0, 0, 0, 0, 0, 0, 0,  //
    129, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0x10, 0, 0, 0, 0, 0, 0, //
    0xb8, 0xe7, 0, 0, 0,       // mov eax, 231
    0x31, 0xff,                // xor edi, edi
    0x0f, 0x05,                // syscall
};

constexpr std::string_view passwd = "root:x:0:0:root:/:/bin/sh\n"
                                    "nobody:x:65534:65534:nobody:/home:/bin/sh\n"
                                    "42:x:4242:4242:all digits:/:/bin/sh\n";
constexpr std::string_view group = "root:x:0:\n"
                                   "nogroup:x:65534:\n"
                                   "42:x:4242:\n";
constexpr std::string_view nsswitch = "passwd: files\n"
                                      "group: files\n";
constexpr std::string_view text = "The quick brown fox jumps over the lazy dog.\n";
// More than two blocks of the tree's file system, so a copy takes several
// reads. Made at compile time: a run only reads it, so no page of it is
// copied into the forked child.
constexpr size_t large_size = 10000;
constexpr std::array<char, large_size> large = [] {
    std::array<char, large_size> out{};
    for (size_t i = 0; i < large_size; ++i) {
        out[i] = text[i % text.size()];
    }
    return out;
}();

// Created in this order, so parents come first; a hard link names an
// entry made before it. Link targets are literals, hence NUL-terminated.
constexpr std::array<Entry, 36> tree{{
    {Kind::dir, "/bin", 0755, 0, {}},
    {Kind::strip_stub, "/bin/strip", 0755, 0, {}},
    {Kind::dir, "/etc", 0755, 0, {}},
    {Kind::file, "/etc/passwd", 0644, 0, passwd},
    {Kind::file, "/etc/group", 0644, 0, group},
    {Kind::file, "/etc/nsswitch.conf", 0644, 0, nsswitch},
    {Kind::dir, "/dev", 0755, 0, {}},
    {Kind::char_dev, "/dev/null", 0666, 0, {}},
    // No driver answers 0:0, so opening it fails: harmless to touch.
    {Kind::block_dev, "/dev/blk", 0660, 0, {}},
    {Kind::file, "/src", 0644, 0, {large.data(), large.size()}},
    {Kind::file, "/empty", 0644, 0, {}},
    {Kind::file, "/exe", 0755, 0, "#!/bin/sh\nexit 0\n"},
    {Kind::file, "/noexec", 0644, 0, "data\n"},
    {Kind::file, "/suid", 04755, 0, text},
    {Kind::file, "/sgidfile", 02755, 0, text},
    {Kind::file, "/secret", 0000, 0, text},
    {Kind::hard_link, "/hard", 0, 0, "/src"},
    {Kind::dir, "/dir", 0755, 0, {}},
    {Kind::file, "/dir/src", 0644, 0, "another source\n"},
    {Kind::dir, "/dir/sub", 0755, 0, {}},
    {Kind::dir, "/sgid", 02775, 4242, {}},
    {Kind::dir, "/ro", 0555, 0, {}},
    {Kind::file, "/ro/file", 0644, 0, text},
    {Kind::dir, "/shut", 0000, 0, {}},
    {Kind::file, "/shut/file", 0644, 0, text},
    {Kind::dir, "/tmp", 01777, 0, {}},
    {Kind::dir, "/home", 0755, unprivileged_id, {}},
    {Kind::file, "/home/own", 0600, unprivileged_id, text},
    {Kind::link, "/link", 0, 0, "src"},
    {Kind::link, "/abs", 0, 0, "/src"},
    {Kind::link, "/dirlink", 0, 0, "dir"},
    {Kind::link, "/up", 0, 0, "../../../dir"},
    {Kind::link, "/dangling", 0, 0, "nowhere/at/all"},
    {Kind::link, "/loop", 0, 0, "loop"},
    {Kind::fifo, "/fifo", 0666, 0, {}},
    {Kind::socket, "/sock", 0755, 0, {}},
}};

// Where the new root is mounted inside the namespace before it becomes "/".
constexpr const char *mount_point = "/tmp";

[[noreturn]] void broken(const char *step, const char *path) {
    std::fprintf(stderr, "fuzz sandbox: %s %s: %s\n", step, path, std::strerror(errno));
    std::abort();
}

void write_all(int fd, const char *path, const unsigned char *data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put <= 0) {
            broken("write", path);
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

// Owner and mode go on through the descriptor once the object exists;
// a new object of root's needs no chown.
void settle(int fd, const Entry &entry) {
    if (entry.owner != 0 && fchown(fd, entry.owner, entry.owner) != 0) {
        broken("fchown", entry.path);
    }
    if (fchmod(fd, entry.mode) != 0) {
        broken("fchmod", entry.path);
    }
    close(fd);
}

void make_socket(const Entry &entry) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        broken("socket", entry.path);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, entry.path, sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        chmod(entry.path, entry.mode) != 0) {
        broken("bind", entry.path);
    }
    close(fd);
}

void make_entry(const Entry &entry) {
    switch (entry.kind) {
    case Kind::dir: {
        if (mkdir(entry.path, 0700) != 0) {
            broken("mkdir", entry.path);
        }
        const int fd = open(entry.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            broken("open", entry.path);
        }
        settle(fd, entry);
        return;
    }
    case Kind::file:
    case Kind::strip_stub: {
        const int fd = open(entry.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            broken("create", entry.path);
        }
        if (entry.kind == Kind::strip_stub) {
            write_all(fd, entry.path, strip_stub.data(), strip_stub.size());
        } else {
            write_all(fd, entry.path, reinterpret_cast<const unsigned char *>(entry.data.data()),
                      entry.data.size());
        }
        settle(fd, entry);
        return;
    }
    case Kind::link:
        if (symlink(entry.data.data(), entry.path) != 0) {
            broken("symlink", entry.path);
        }
        return;
    case Kind::hard_link:
        if (link(entry.data.data(), entry.path) != 0) {
            broken("link", entry.path);
        }
        return;
    case Kind::fifo:
        if (mkfifo(entry.path, 0600) != 0 || chmod(entry.path, entry.mode) != 0) {
            broken("mkfifo", entry.path);
        }
        return;
    case Kind::char_dev:
        if (mknod(entry.path, S_IFCHR | 0600, makedev(1, 3)) != 0 ||
            chmod(entry.path, entry.mode) != 0) {
            broken("mknod", entry.path);
        }
        return;
    case Kind::block_dev:
        if (mknod(entry.path, S_IFBLK | 0600, makedev(0, 0)) != 0 ||
            chmod(entry.path, entry.mode) != 0) {
            broken("mknod", entry.path);
        }
        return;
    case Kind::socket:
        make_socket(entry);
        return;
    }
}

// A new tmpfs becomes the root of a private namespace; the old root is
// detached, so nothing of the host is left to name.
void change_root() {
    if (unshare(CLONE_NEWNS) != 0) {
        broken("unshare", "mount namespace");
    }
    // Nothing done here may travel back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        broken("make private", "/");
    }
    if (mount("fuzz-scratch", mount_point, "tmpfs", MS_NOSUID, "size=16m,mode=0755") != 0) {
        broken("mount tmpfs on", mount_point);
    }
    if (chdir(mount_point) != 0) {
        broken("chdir", mount_point);
    }
    if (mkdir(".old-root", 0700) != 0) {
        broken("mkdir", ".old-root");
    }
    if (syscall(SYS_pivot_root, ".", ".old-root") != 0) {
        broken("pivot_root", mount_point);
    }
    if (chdir("/") != 0) {
        broken("chdir", "/");
    }
    if (umount2("/.old-root", MNT_DETACH) != 0) {
        broken("detach", "old root");
    }
    if (rmdir("/.old-root") != 0) {
        broken("rmdir", "/.old-root");
    }
}

// Room for any path that a run can have made: the programs name every
// object by one path, which the kernel limits to PATH_MAX.
char wipe_path[PATH_MAX + NAME_MAX + 2];
alignas(dirent64) char entries[4096];

// Finds an entry other than "." and ".." in the directory named in
// wipe_path and appends its name there after `length` bytes; returns the
// new length and whether it is a directory, or 0 when the directory is
// empty. Its descriptor is closed again before the caller goes deeper.
size_t next_entry(size_t length, bool *is_dir) {
    const int fd = open(wipe_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        broken("open", wipe_path);
    }
    size_t found = 0;
    for (;;) {
        const ssize_t got = getdents64(fd, entries, sizeof entries);
        if (got < 0) {
            broken("getdents64", wipe_path);
        }
        if (got == 0) {
            break;
        }
        for (ssize_t at = 0; at < got && found == 0;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            const std::string_view name{entry->d_name};
            if (name == "." || name == "..") {
                continue;
            }
            size_t end = length;
            if (wipe_path[end - 1] != '/') {
                wipe_path[end++] = '/';
            }
            if (end + name.size() >= sizeof wipe_path) {
                errno = ENAMETOOLONG;
                broken("wipe", wipe_path);
            }
            std::memcpy(wipe_path + end, name.data(), name.size());
            wipe_path[end + name.size()] = '\0';
            // tmpfs always reports the type.
            *is_dir = entry->d_type == DT_DIR;
            found = end + name.size();
        }
        if (found != 0) {
            break;
        }
    }
    close(fd);
    return found;
}

// Empties the directory named in wipe_path (of `length` bytes), depth
// first. One entry is taken at a time, so that a single descriptor is open
// however deep a run nested directories; none holds more than a few dozen.
void empty_dir(size_t length) {
    bool is_dir = false;
    while (const size_t end = next_entry(length, &is_dir)) {
        if (is_dir) {
            empty_dir(end);
            if (rmdir(wipe_path) != 0) {
                broken("rmdir", wipe_path);
            }
        } else if (unlink(wipe_path) != 0) {
            broken("unlink", wipe_path);
        }
        wipe_path[length] = '\0';
    }
}

// The root itself may have been given another owner or mode by a run.
void reset_root() {
    wipe_path[0] = '/';
    wipe_path[1] = '\0';
    empty_dir(1);
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        broken("open", "/");
    }
    if (fchown(fd, 0, 0) != 0) {
        broken("fchown", "/");
    }
    settle(fd, Entry{Kind::dir, "/", 0755, 0, {}});
}

void take_identity(bool unprivileged) {
    if (setgroups(0, nullptr) != 0) {
        broken("setgroups", "");
    }
    if (!unprivileged) {
        return;
    }
    if (setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0) {
        broken("setresgid", "65534");
    }
    if (setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0) {
        broken("setresuid", "65534");
    }
}

} // namespace

void enter_sandbox() {
    change_root();
}

void build_tree() {
    reset_root();
    for (const Entry &entry : tree) {
        make_entry(entry);
    }
}

void start_run(bool unprivileged) {
    // Only the standard streams go on: no descriptor of the host's tree.
    if (close_range(3, ~0U, 0) != 0) {
        broken("close_range", "");
    }
    umask(022);
    take_identity(unprivileged);
    if (clearenv() != 0 || setenv("PATH", "/bin", 1) != 0) {
        broken("environment", "");
    }
}
