// SPDX-License-Identifier: MIT
// A plain loop making the system calls an installation needs and no
// others, in the same order, with the same flags and the same buffer size,
// so that `install` can be timed against it.
//
//   copy_loop MODE SOURCE... TARGET
//
// MODE is octal. TARGET is a directory or, with one source, a file name.
// Failures end the run: this is a yardstick, not a tool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what, const char *path) {
    perror(path);
    fprintf(stderr, "copy_loop: %s failed\n", what);
    exit(1);
}

static void copy_one(const char *source, const char *dest, const struct stat *dest_status,
                     mode_t mode) {
    struct stat source_status;
    if (stat(source, &source_status) != 0) {
        die("stat", source);
    }
    if (dest_status != NULL && dest_status->st_dev == source_status.st_dev &&
        dest_status->st_ino == source_status.st_ino) {
        fprintf(stderr, "copy_loop: %s and %s are the same file\n", source, dest);
        exit(1);
    }
    unlink(dest);
    int out = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        die("open", dest);
    }
    struct stat out_status;
    if (fchmod(out, 0700) != 0 || fstat(out, &out_status) != 0) {
        die("fchmod/fstat", dest);
    }
    // Without blocking, and only if it is still the file examined above.
    int in = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        die("open", source);
    }
    struct stat in_status;
    if (fstat(in, &in_status) != 0) {
        die("fstat", source);
    }
    if (in_status.st_dev != source_status.st_dev || in_status.st_ino != source_status.st_ino ||
        (in_status.st_mode & S_IFMT) != (source_status.st_mode & S_IFMT)) {
        fprintf(stderr, "copy_loop: %s was replaced\n", source);
        exit(1);
    }
    uint64_t size = (uint64_t)source_status.st_blksize;
    if ((uint64_t)out_status.st_blksize > size) {
        size = (uint64_t)out_status.st_blksize;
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
            die("read", source);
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
    close(in);
    // The mode goes to the file created above, through its descriptor.
    if (fchmod(out, mode) != 0) {
        die("fchmod", dest);
    }
    if (close(out) != 0) {
        die("close", dest);
    }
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
    if (argc < 4) {
        fprintf(stderr, "usage: copy_loop mode source... target\n");
        return 2;
    }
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
    // A write beyond RLIMIT_FSIZE then fails instead of killing the run.
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ignore, NULL) != 0) {
        die("sigaction", "SIGXFSZ");
    }
    const char *target = argv[argc - 1];
    struct stat target_status;
    int have_status = lstat(target, &target_status) == 0;
    if (have_status && S_ISLNK(target_status.st_mode)) {
        struct stat followed;
        if (stat(target, &followed) == 0) {
            target_status = followed;
        }
    }
    if (!have_status || !S_ISDIR(target_status.st_mode)) {
        if (argc != 4) {
            fprintf(stderr, "copy_loop: %s is not a directory\n", target);
            return 2;
        }
        copy_one(argv[2], target, have_status ? &target_status : NULL, mode);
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
        copy_one(argv[i], path, have_dest ? &dest_status : NULL, mode);
    }
    free(path);
    return 0;
}
