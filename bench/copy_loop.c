// SPDX-License-Identifier: MIT
// A plain loop making the system calls an installation needs and no
// others, in the same order, with the same flags, the same kernel copy and
// the same buffer size where it falls back,
// so that `install` can be timed against it.
//
//   copy_loop [-u] MODE SOURCE... TARGET
//
// MODE is octal. TARGET is a directory or, with one source, a file name.
// By default each file is made unnamed in the directory, held open, and
// moved over the old one in one step, as `install` does; with -u the old
// file is unlinked and a new one created in its place, the cheaper way
// that loses the old file on any failure. Failures end the run: this is a
// yardstick, not a tool.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what, const char *path) {
    perror(path);
    fprintf(stderr, "copy_loop: %s failed\n", what);
    exit(1);
}

static void on_signal(int signal_number) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static sigset_t termination_signals;

// Opens the source without blocking, and only if it is still the file
// examined; returns its descriptor.
static int open_source(const char *source, const struct stat *source_status) {
    int in = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        die("open", source);
    }
    struct stat in_status;
    if (fstat(in, &in_status) != 0) {
        die("fstat", source);
    }
    if (in_status.st_dev != source_status->st_dev || in_status.st_ino != source_status->st_ino ||
        (in_status.st_mode & S_IFMT) != (source_status->st_mode & S_IFMT)) {
        fprintf(stderr, "copy_loop: %s was replaced\n", source);
        exit(1);
    }
    return in;
}

// The kernel's copy while it makes progress; where it refuses, or copies
// nothing before the size the source showed, the read/write loop with a
// buffer of the larger preferred block size goes on from where it stopped.
// A source sized as 0 goes to the loop at once.
static void copy(int in, int out, const struct stat *source_status, const struct stat *out_status,
                 const char *dest) {
    off_t copied = 0;
    while (source_status->st_size > 0) {
        ssize_t moved = copy_file_range(in, NULL, out, NULL, (size_t)1 << 30U, 0);
        if (moved > 0) {
            copied += moved;
            continue;
        }
        if (moved == 0 && copied > 0 && copied >= source_status->st_size) {
            return;
        }
        if (moved < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
            errno != EOPNOTSUPP) {
            die("copy_file_range", dest);
        }
        break;
    }
    uint64_t size = (uint64_t)source_status->st_blksize;
    if ((uint64_t)out_status->st_blksize > size) {
        size = (uint64_t)out_status->st_blksize;
    }
    char *buffer = malloc(size);
    if (buffer == NULL) {
        die("malloc", dest);
    }
    for (;;) {
        ssize_t got = read(in, buffer, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            die("read", dest);
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put < 0) {
                die("write", dest);
            }
            done += put;
        }
    }
    free(buffer);
}

static void same_file(const char *source, const char *dest, const struct stat *dest_status,
                      const struct stat *source_status) {
    if (dest_status != NULL && dest_status->st_dev == source_status->st_dev &&
        dest_status->st_ino == source_status->st_ino) {
        fprintf(stderr, "copy_loop: %s and %s are the same file\n", source, dest);
        exit(1);
    }
}

// -u: unlink, then create.
static void unlink_and_create(const char *source, const char *dest, const struct stat *dest_status,
                              mode_t mode) {
    struct stat source_status;
    if (stat(source, &source_status) != 0) {
        die("stat", source);
    }
    same_file(source, dest, dest_status, &source_status);
    unlink(dest);
    int out = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        die("open", dest);
    }
    struct stat out_status;
    if (fchmod(out, 0700) != 0 || fstat(out, &out_status) != 0) {
        die("fchmod/fstat", dest);
    }
    int in = open_source(source, &source_status);
    copy(in, out, &source_status, &out_status, dest);
    close(in);
    if (fchmod(out, mode) != 0) {
        die("fchmod", dest);
    }
    if (close(out) != 0) {
        die("close", dest);
    }
}

static int is_root;

// A fresh ".install-" name of ten random characters drawn for it, as the
// installer's.
static void temp_name(char name[24]) {
    unsigned char bits[10];
    if (getrandom(bits, sizeof bits, 0) != (ssize_t)sizeof bits) {
        die("getrandom", name);
    }
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    memcpy(name, ".install-", 9);
    for (int i = 0; i < 10; ++i) {
        name[9 + i] = digits[bits[i] & 63U];
    }
    name[19] = '\0';
}

// An unnamed file in the held directory, given its mode, named, then moved
// over the name: exchanged with an old file, which then goes, or renamed
// when there is none; the termination signals are held from the name to
// the move. The destination's status for the same-file test is
// `target_status` where the caller examined the target by path (file to
// file, NULL when there was nothing), and is looked up in the directory
// otherwise (`by_path` 0).
static void replace_in_place(const char *source, int dir, const char *name, mode_t mode,
                             int by_path, const struct stat *target_status) {
    struct stat source_status;
    if (stat(source, &source_status) != 0) {
        die("stat", source);
    }
    struct stat dest_status;
    const struct stat *seen = target_status;
    if (!by_path) {
        seen = fstatat(dir, name, &dest_status, 0) == 0 ? &dest_status : NULL;
    }
    same_file(source, name, seen, &source_status);
    int in = open_source(source, &source_status);
    int out = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
    if (out < 0) {
        die("open", name);
    }
    struct stat out_status;
    if (fchmod(out, 0700) != 0 || fstat(out, &out_status) != 0) {
        die("fchmod/fstat", name);
    }
    copy(in, out, &source_status, &out_status, name);
    close(in);
    if (fchmod(out, mode) != 0) {
        die("fchmod", name);
    }
    char temp[24];
    temp_name(temp);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &termination_signals, &before);
    int linked = -1;
    if (is_root) {
        linked = linkat(out, "", dir, temp, AT_EMPTY_PATH);
    } else {
        char proc_name[32];
        snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", out);
        linked = linkat(AT_FDCWD, proc_name, dir, temp, AT_SYMLINK_FOLLOW);
    }
    if (linked != 0) {
        die("linkat", name);
    }
    if (close(out) != 0) {
        die("close", name);
    }
    struct stat there;
    if (fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // A directory that came out of the exchange is refused by unlink.
        if (renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0 || unlinkat(dir, temp, 0) != 0) {
            die("renameat2/unlinkat", name);
        }
    } else if (renameat(dir, temp, dir, name) != 0) {
        die("renameat", name);
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
}

// The directory held for the run: one component at a time from ".", each
// "." skipped (the targets here are relative, short and have no links).
static int hold_directory(const char *path, size_t length) {
    int dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char copy_of[256];
    if (dir < 0 || length >= sizeof copy_of) {
        die("open", path);
    }
    memcpy(copy_of, path, length);
    copy_of[length] = '\0';
    for (char *part = strtok(copy_of, "/"); part != NULL; part = strtok(NULL, "/")) {
        if (strcmp(part, ".") == 0) {
            continue;
        }
        int next = openat(dir, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            die("openat", path);
        }
        close(dir);
        dir = next;
    }
    return dir;
}

// The last component, trailing slashes ignored, without writing to argv.
static const char *last_component(const char *path, size_t *length) {
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') {
        --start;
    }
    *length = end - start;
    return path + start;
}

int main(int argc, char **argv) {
    const int old_way = argc > 1 && strcmp(argv[1], "-u") == 0;
    argc -= old_way;
    argv += old_way;
    if (argc < 4) {
        fprintf(stderr, "usage: copy_loop [-u] mode source... target\n");
        return 2;
    }
    // The effective user, asked once at start as the installer asks it.
    const uid_t user = geteuid();
    (void)user;
    // A closed standard descriptor would be found and filled; here all three
    // are open, so the one call is the check.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) > 0) {
        for (int i = 0; i < 3; ++i) {
            if ((standard[i].revents & POLLNVAL) != 0 && open("/dev/null", O_RDWR) < 0) {
                die("open", "/dev/null");
            }
        }
    }
    const mode_t mode = (mode_t)strtol(argv[1], NULL, 8);
    // A write beyond RLIMIT_FSIZE then fails instead of killing the run; a
    // broken pipe for the diagnostics ends nothing; an interrupt runs a
    // handler first.
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ignore, NULL) != 0 || sigaction(SIGXFSZ, &ignore, NULL) != 0) {
        die("sigaction", "SIGXFSZ");
    }
    if (!old_way) {
        struct sigaction handler;
        memset(&handler, 0, sizeof handler);
        handler.sa_handler = on_signal;
        sigfillset(&handler.sa_mask);
        const int signals[] = {SIGHUP, SIGINT, SIGTERM};
        sigemptyset(&termination_signals);
        for (int i = 0; i < 3; ++i) {
            sigaddset(&termination_signals, signals[i]);
            // Set, and put back where it was ignored.
            struct sigaction previous;
            if (sigaction(signals[i], &handler, &previous) == 0 && previous.sa_handler != SIG_DFL) {
                sigaction(signals[i], &previous, NULL);
            }
        }
        is_root = getauxval(AT_EUID) == 0;
    }
    const char *target = argv[argc - 1];
    struct stat target_status;
    int have_status = stat(target, &target_status) == 0;
    if (!have_status || !S_ISDIR(target_status.st_mode)) {
        if (argc != 4) {
            fprintf(stderr, "copy_loop: %s is not a directory\n", target);
            return 2;
        }
        if (old_way) {
            unlink_and_create(argv[2], target, have_status ? &target_status : NULL, mode);
            return 0;
        }
        const char *slash = strrchr(target, '/');
        const int dir = slash == NULL ? hold_directory(".", 1)
                                      : hold_directory(target, (size_t)(slash - target));
        replace_in_place(argv[2], dir, slash == NULL ? target : slash + 1, mode, 1,
                         have_status ? &target_status : NULL);
        close(dir);
        return 0;
    }

    if (!old_way) {
        const int dir = hold_directory(target, strlen(target));
        // The destination path for the messages, on the heap as the
        // installer's; its names are short here.
        const size_t prefix = strlen(target) + 1;
        char *path = malloc(prefix + 256);
        if (path == NULL) {
            die("malloc", target);
        }
        memcpy(path, target, prefix - 1);
        path[prefix - 1] = '/';
        for (int i = 2; i < argc - 1; ++i) {
            size_t length = 0;
            const char *name = last_component(argv[i], &length);
            if (length >= 256) {
                die("name", name);
            }
            memcpy(path + prefix, name, length);
            path[prefix + length] = '\0';
            replace_in_place(argv[i], dir, path + prefix, mode, 0, NULL);
        }
        free(path);
        close(dir);
        return 0;
    }
    const size_t prefix = strlen(target) + 1;
    size_t capacity = prefix + 16;
    char *path = malloc(capacity);
    if (path == NULL) {
        die("malloc", target);
    }
    memcpy(path, target, prefix - 1);
    path[prefix - 1] = '/';
    for (int i = 2; i < argc - 1; ++i) {
        size_t length = 0;
        const char *name = last_component(argv[i], &length);
        if (prefix + length >= capacity) {
            capacity = prefix + length + 16;
            path = realloc(path, capacity);
            if (path == NULL) {
                die("realloc", target);
            }
        }
        memcpy(path + prefix, name, length);
        path[prefix + length] = '\0';
        struct stat dest_status;
        const int have_dest = stat(path, &dest_status) == 0;
        unlink_and_create(argv[i], path, have_dest ? &dest_status : NULL, mode);
    }
    free(path);
    return 0;
}
