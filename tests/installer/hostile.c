// SPDX-License-Identifier: MIT
/* Plays another user who races the installer, at one exact moment, so that
 * an attack which would need luck in real life happens every time in a
 * test. Loaded with LD_PRELOAD. Each hook acts on the one path named in
 * its variable, compared byte for byte with the path the program passes to
 * the system call (no resolving), and fires at most once per process:
 *
 *   HOSTILE_AFTER_CLOSE=P    right after close(2) of a descriptor that was
 *                            opened or created at P, P is unlinked and
 *                            replaced by a symbolic link to $HOSTILE_VICTIM
 *   HOSTILE_AFTER_MKDIR=P    right after a successful mkdir(2) or
 *                            mkdirat(2) of P, the new directory is removed
 *                            and replaced as $HOSTILE_MKDIR_AS says:
 *                              link  a symbolic link to $HOSTILE_VICTIM
 *                                    (the default)
 *                              file  a regular file, mode 0644, holding
 *                                    "planted\n"
 *   HOSTILE_BEFORE_OPEN=P    right before open(2) or openat(2) of P, P is
 *                            unlinked and replaced as $HOSTILE_OPEN_AS says:
 *                              fifo    a FIFO, mode 0644 (the default)
 *                              device  a symbolic link to $HOSTILE_DEVICE
 *                                      (default /dev/zero)
 *                              file    a regular file, mode 0644, holding
 *                                      "planted\n"
 *   HOSTILE_OPEN_TIMES=N     the hook of HOSTILE_BEFORE_OPEN fires on the
 *                            first N opens of P instead of the first only,
 *                            as a stream of concurrent runs would
 *   HOSTILE_LOG=PATH         each hook that fires appends one line to PATH:
 *                            "close P", "mkdir P" or "open P"
 *
 * A path given to mkdirat or openat is taken relative to the descriptor
 * the program passed with it, and so is the replacement. The variables are
 * read and then removed from the environment before the program's main
 * runs, so a child it starts (strip) is not attacked a second time. A step
 * of an attack that fails is ignored: the test then sees the untouched
 * path and the program's ordinary result. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int (*real_open)(const char *, int, ...);
static int (*real_openat)(int, const char *, int, ...);
static int (*real_close)(int);
static int (*real_mkdir)(const char *, mode_t);
static int (*real_mkdirat)(int, const char *, mode_t);

/* Copies of the settings: the environment entries go away. */
static char *after_close;
static char *after_mkdir;
static char *before_open;
static char *victim;
static char *device = "/dev/zero";
static char *log_path;
static int mkdir_as_file;
static int open_as_device;
static int open_as_file;
static unsigned long open_times = 1;

static int close_fired;
static int mkdir_fired;
static unsigned long open_fired;
/* The descriptor opened at HOSTILE_AFTER_CLOSE, watched for its close. */
static int watched_fd = -1;

#define RESOLVE(var, name)                                                                         \
    do {                                                                                           \
        if ((var) == NULL) {                                                                       \
            *(void **)(&(var)) = dlsym(RTLD_NEXT, name);                                           \
        }                                                                                          \
    } while (0)

static char *take(const char *name) {
    const char *text = getenv(name);
    char *copy = text != NULL && *text != '\0' ? strdup(text) : NULL;
    unsetenv(name);
    return copy;
}

__attribute__((constructor)) static void configure(void) {
    after_close = take("HOSTILE_AFTER_CLOSE");
    after_mkdir = take("HOSTILE_AFTER_MKDIR");
    before_open = take("HOSTILE_BEFORE_OPEN");
    victim = take("HOSTILE_VICTIM");
    char *dev = take("HOSTILE_DEVICE");
    if (dev != NULL) {
        device = dev;
    }
    log_path = take("HOSTILE_LOG");
    char *as = take("HOSTILE_MKDIR_AS");
    mkdir_as_file = as != NULL && strcmp(as, "file") == 0;
    free(as);
    as = take("HOSTILE_OPEN_AS");
    open_as_device = as != NULL && strcmp(as, "device") == 0;
    open_as_file = as != NULL && strcmp(as, "file") == 0;
    free(as);
    char *times = take("HOSTILE_OPEN_TIMES");
    if (times != NULL) {
        open_times = strtoul(times, NULL, 10);
        free(times);
    }
}

static void note(const char *what, const char *path) {
    if (log_path == NULL) {
        return;
    }
    RESOLVE(real_open, "open");
    RESOLVE(real_close, "close");
    const int fd = real_open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[4200];
    const int len = snprintf(line, sizeof line, "%s %s\n", what, path);
    if (len > 0 && (size_t)len < sizeof line) {
        ssize_t done = write(fd, line, (size_t)len);
        (void)done;
    }
    real_close(fd);
}

static int matches(const char *setting, int fired, const char *path) {
    return setting != NULL && !fired && path != NULL && strcmp(setting, path) == 0;
}

static int open_matches(const char *path) {
    return matches(before_open, open_fired >= open_times, path);
}

static void plant_file(int dirfd, const char *path) {
    RESOLVE(real_openat, "openat");
    RESOLVE(real_close, "close");
    const int fd = real_openat(dirfd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t done = write(fd, "planted\n", 8);
        (void)done;
        real_close(fd);
    }
}

/* The program's errno is what it must see, whatever the attack did. */
static void swap_before_open(int dirfd, const char *path) {
    const int saved = errno;
    ++open_fired;
    unlinkat(dirfd, path, 0);
    if (open_as_device) {
        symlinkat(device, dirfd, path);
    } else if (open_as_file) {
        plant_file(dirfd, path);
    } else {
        mkfifoat(dirfd, path, 0644);
    }
    note("open", path);
    errno = saved;
}

static void remember(const char *path, int fd) {
    if (fd >= 0 && watched_fd < 0 && matches(after_close, close_fired, path)) {
        watched_fd = fd;
    }
}

static int mode_wanted(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* The mode that follows `flags` in the arguments of an open that creates
 * a file; the mode stays as it is otherwise. */
#define TAKE_MODE(flags, mode)                                                                     \
    do {                                                                                           \
        if (mode_wanted(flags)) {                                                                  \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            (mode) = (mode_t)va_arg(ap, int);                                                      \
            va_end(ap);                                                                            \
        }                                                                                          \
    } while (0)

static int do_open(const char *path, int flags, mode_t mode) {
    RESOLVE(real_open, "open");
    if (open_matches(path)) {
        swap_before_open(AT_FDCWD, path);
    }
    const int fd = real_open(path, flags, mode);
    remember(path, fd);
    return fd;
}

static int do_openat(int dirfd, const char *path, int flags, mode_t mode) {
    RESOLVE(real_openat, "openat");
    if (open_matches(path)) {
        swap_before_open(dirfd, path);
    }
    const int fd = real_openat(dirfd, path, flags, mode);
    remember(path, fd);
    return fd;
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return do_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return do_open(path, flags, mode);
}

/* What a fortified open without a mode argument calls. */
int __open_2(const char *path, int flags) {
    return do_open(path, flags, 0);
}

int __open64_2(const char *path, int flags) {
    return do_open(path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return do_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return do_openat(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags) {
    return do_openat(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    return do_openat(dirfd, path, flags, 0);
}

int creat(const char *path, mode_t mode) {
    return do_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char *path, mode_t mode) {
    return do_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int close(int fd) {
    RESOLVE(real_close, "close");
    const int result = real_close(fd);
    if (fd >= 0 && fd == watched_fd && !close_fired) {
        const int saved = errno;
        close_fired = 1;
        watched_fd = -1;
        unlink(after_close);
        if (victim != NULL) {
            symlink(victim, after_close);
        }
        note("close", after_close);
        errno = saved;
    }
    return result;
}

static void swap_after_mkdir(int dirfd, const char *path) {
    const int saved = errno;
    mkdir_fired = 1;
    unlinkat(dirfd, path, AT_REMOVEDIR);
    if (mkdir_as_file) {
        plant_file(dirfd, path);
    } else if (victim != NULL) {
        symlinkat(victim, dirfd, path);
    }
    note("mkdir", path);
    errno = saved;
}

int mkdir(const char *path, mode_t mode) {
    RESOLVE(real_mkdir, "mkdir");
    const int result = real_mkdir(path, mode);
    if (result == 0 && matches(after_mkdir, mkdir_fired, path)) {
        swap_after_mkdir(AT_FDCWD, path);
    }
    return result;
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
    RESOLVE(real_mkdirat, "mkdirat");
    const int result = real_mkdirat(dirfd, path, mode);
    if (result == 0 && matches(after_mkdir, mkdir_fired, path)) {
        swap_after_mkdir(dirfd, path);
    }
    return result;
}
