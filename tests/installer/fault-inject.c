// SPDX-License-Identifier: MIT
/* Fault injection for the installer's tests, loaded with LD_PRELOAD.
 * Everything is off unless the environment asks for it:
 *
 *   FAULT_READ_AT=N       the Nth read(2) on a descriptor above 2 fails
 *   FAULT_READ_ERRNO=E    ... with errno E (default EIO)
 *   FAULT_WRITE_MAX=K     a write(2) on a descriptor above 2 moves at most
 *                         K bytes, so the caller sees short writes
 *   FAULT_WRITE_LOG=PATH  each write(2) on a descriptor above 2 appends
 *                         "asked returned errno\n" to PATH
 *   FAULT_ALLOC_MIN=N     malloc, calloc, realloc, posix_memalign and
 *   FAULT_ALLOC_MAX=M     aligned_alloc of N to M bytes (M defaults to no
 *                         upper bound) fail with ENOMEM
 *   FAULT_CLOSE_PATH=P    the first close(2) of a descriptor that refers to
 *                         the file at P (same device and inode, looked up
 *                         at the close) closes it and then reports failure,
 *   FAULT_CLOSE_ERRNO=E   ... with errno E (default EIO), as a deferred
 *                         write error of a network file system would
 *   FAULT_WRITE_ZERO_AT=N the Nth write(2) on a descriptor above 2 moves
 *                         nothing and returns 0
 *   FAULT_FCHMOD_AT=N     the Nth fchmod(2) fails
 *   FAULT_FCHMOD_ERRNO=E  ... with errno E (default EIO)
 *   FAULT_OPEN_PATH=P     every open(2) of exactly the path P fails
 *   FAULT_OPEN_ERRNO=E    ... with errno E (default ENOENT)
 *   FAULT_SYSCALL=N       every syscall(3) of system call number N fails
 *   FAULT_SYSCALL_ERRNO=E ... with errno E (default ENOSYS), as on a kernel
 *                         older than the call
 *   FAULT_STDERR_MAX=K    write(2) and writev(2) on descriptor 2 move at
 *                         most K bytes each, so diagnostics go out in
 *                         short writes
 *   FAULT_FSTAT_PATH=P    a status read through a descriptor (fstat(2),
 *                         or fstatat(2) and statx(2) with an empty name)
 *                         of the object at P (same device and inode,
 *                         looked up at the call) fails,
 *   FAULT_FSTAT_ERRNO=E   ... with errno E (default EIO)
 *
 * Apart from FAULT_STDERR_MAX, descriptors 0 to 2 are left alone so that
 * diagnostics still get out.
 * In a coverage build, allocations stop failing once the program is done
 * and its counters are being written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);
static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static int (*real_posix_memalign)(void **, size_t, size_t);
static void *(*real_aligned_alloc)(size_t, size_t);
static int (*real_close)(int);
static int (*real_fchmod)(int, mode_t);
static int (*real_open)(const char *, int, ...);
static int (*real_open64)(const char *, int, ...);
static long (*real_syscall)(long, ...);
static ssize_t (*real_writev)(int, const struct iovec *, int);

static unsigned long long read_fail_at;
static int read_errno = EIO;
static unsigned long long reads_seen;
static size_t write_max;
static const char *write_log;
static size_t alloc_min = SIZE_MAX;
static size_t alloc_max = SIZE_MAX;
static int alloc_armed;
static const char *close_path;
static int close_errno = EIO;
static int close_failed;
static unsigned long long write_zero_at;
static unsigned long long writes_seen;
static unsigned long long fchmod_fail_at;
static int fchmod_errno = EIO;
static unsigned long long fchmods_seen;
static const char *open_path;
static int open_errno = ENOENT;
static long syscall_number = -1;
static int syscall_errno = ENOSYS;
static size_t stderr_max;
static const char *fstat_path;
static int fstat_errno = EIO;

static unsigned long long number(const char *name, unsigned long long fallback) {
    const char *text = getenv(name);
    if (text == NULL || *text == '\0') {
        return fallback;
    }
    return strtoull(text, NULL, 10);
}

/* Runs before the program's main, which is all the tests need. */
__attribute__((constructor)) static void configure(void) {
    read_fail_at = number("FAULT_READ_AT", 0);
    read_errno = (int)number("FAULT_READ_ERRNO", EIO);
    write_max = (size_t)number("FAULT_WRITE_MAX", 0);
    write_log = getenv("FAULT_WRITE_LOG");
    close_path = getenv("FAULT_CLOSE_PATH");
    close_errno = (int)number("FAULT_CLOSE_ERRNO", EIO);
    write_zero_at = number("FAULT_WRITE_ZERO_AT", 0);
    fchmod_fail_at = number("FAULT_FCHMOD_AT", 0);
    fchmod_errno = (int)number("FAULT_FCHMOD_ERRNO", EIO);
    open_path = getenv("FAULT_OPEN_PATH");
    open_errno = (int)number("FAULT_OPEN_ERRNO", ENOENT);
    if (getenv("FAULT_SYSCALL") != NULL) {
        syscall_number = (long)number("FAULT_SYSCALL", 0);
    }
    syscall_errno = (int)number("FAULT_SYSCALL_ERRNO", ENOSYS);
    stderr_max = (size_t)number("FAULT_STDERR_MAX", 0);
    fstat_path = getenv("FAULT_FSTAT_PATH");
    fstat_errno = (int)number("FAULT_FSTAT_ERRNO", EIO);
    if (getenv("FAULT_ALLOC_MIN") != NULL) {
        alloc_min = (size_t)number("FAULT_ALLOC_MIN", SIZE_MAX);
        alloc_max = (size_t)number("FAULT_ALLOC_MAX", SIZE_MAX);
        alloc_armed = 1;
    }
}

static int alloc_fails(size_t size) {
    if (alloc_armed && size >= alloc_min && size <= alloc_max) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

/* glibc's dlsym allocates nothing when the symbol is found, so resolving
 * the allocator lazily from inside the allocator does not recurse. */
#define RESOLVE(var, name)                                                                         \
    do {                                                                                           \
        if ((var) == NULL) {                                                                       \
            *(void **)(&(var)) = dlsym(RTLD_NEXT, name);                                           \
        }                                                                                          \
    } while (0)

ssize_t read(int fd, void *buf, size_t count) {
    RESOLVE(real_read, "read");
    if (fd > 2 && read_fail_at != 0 && ++reads_seen == read_fail_at) {
        errno = read_errno;
        return -1;
    }
    return real_read(fd, buf, count);
}

static void log_write(size_t asked, ssize_t result, int err) {
    const int fd = open(write_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[80];
    const int len = snprintf(line, sizeof line, "%zu %zd %d\n", asked, result, err);
    if (len > 0) {
        real_write(fd, line, (size_t)len);
    }
    RESOLVE(real_close, "close");
    real_close(fd);
}

ssize_t write(int fd, const void *buf, size_t count) {
    RESOLVE(real_write, "write");
    if (fd == STDERR_FILENO && stderr_max != 0 && count > stderr_max) {
        return real_write(fd, buf, stderr_max);
    }
    if (fd <= 2) {
        return real_write(fd, buf, count);
    }
    const size_t asked = count;
    if (write_zero_at != 0 && ++writes_seen == write_zero_at) {
        if (write_log != NULL) {
            log_write(asked, 0, 0);
        }
        return 0;
    }
    if (write_max != 0 && count > write_max) {
        count = write_max;
    }
    const ssize_t result = real_write(fd, buf, count);
    const int err = result < 0 ? errno : 0;
    if (write_log != NULL) {
        log_write(asked, result, err);
    }
    errno = err != 0 ? err : errno;
    return result;
}

/* A short writev moves part of the first part that has bytes, as a
 * nearly full pipe or file would. */
ssize_t writev(int fd, const struct iovec *parts, int count) {
    RESOLVE(real_writev, "writev");
    if (fd != STDERR_FILENO || stderr_max == 0) {
        return real_writev(fd, parts, count);
    }
    for (int i = 0; i < count; ++i) {
        if (parts[i].iov_len != 0) {
            const size_t len = parts[i].iov_len < stderr_max ? parts[i].iov_len : stderr_max;
            RESOLVE(real_write, "write");
            return real_write(fd, parts[i].iov_base, len);
        }
    }
    return real_writev(fd, parts, count);
}

int fchmod(int fd, mode_t mode) {
    RESOLVE(real_fchmod, "fchmod");
    if (fchmod_fail_at != 0 && ++fchmods_seen == fchmod_fail_at) {
        errno = fchmod_errno;
        return -1;
    }
    return real_fchmod(fd, mode);
}

static int open_fails(const char *path) {
    if (open_path != NULL && strcmp(path, open_path) == 0) {
        errno = open_errno;
        return 1;
    }
    return 0;
}

static mode_t open_mode(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

static int open_unless_failing(int (**real)(const char *, int, ...), const char *name,
                               const char *path, int flags, mode_t mode) {
    if (open_fails(path)) {
        return -1;
    }
    RESOLVE(*real, name);
    return (*real)(path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    return open_unless_failing(&real_open, "open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = open_mode(flags, args);
    va_end(args);
    return open_unless_failing(&real_open64, "open64", path, flags, mode);
}

/* Six arguments are passed on whatever the call takes, as the C library's
 * own wrapper reads them. */
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) {
        a[i] = va_arg(args, long);
    }
    va_end(args);
    if (number == syscall_number) {
        errno = syscall_errno;
        return -1;
    }
    RESOLVE(real_syscall, "syscall");
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

static int is_close_target(int fd) {
    struct stat open_file;
    struct stat named;
    return fstat(fd, &open_file) == 0 && stat(close_path, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int close(int fd) {
    RESOLVE(real_close, "close");
    if (close_path == NULL || close_failed || fd <= 2 || !is_close_target(fd)) {
        return real_close(fd);
    }
    close_failed = 1;
    real_close(fd);
    errno = close_errno;
    return -1;
}

void *malloc(size_t size) {
    if (alloc_fails(size)) {
        return NULL;
    }
    RESOLVE(real_malloc, "malloc");
    return real_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    if (alloc_fails(count * size)) {
        return NULL;
    }
    RESOLVE(real_calloc, "calloc");
    return real_calloc(count, size);
}

void *realloc(void *old, size_t size) {
    if (alloc_fails(size)) {
        return NULL;
    }
    RESOLVE(real_realloc, "realloc");
    return real_realloc(old, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alloc_fails(size)) {
        return ENOMEM;
    }
    RESOLVE(real_posix_memalign, "posix_memalign");
    return real_posix_memalign(out, alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    if (alloc_fails(size)) {
        return NULL;
    }
    RESOLVE(real_aligned_alloc, "aligned_alloc");
    return real_aligned_alloc(alignment, size);
}

/* The status reads through a descriptor. Each one is made, and then
 * turned into a failure when it describes the object now at
 * FAULT_FSTAT_PATH; a path that names nothing yet matches nothing. */
static int (*real_fstat)(int, struct stat *);
static int (*real_fstat64)(int, struct stat64 *);
static int (*real_fstatat)(int, const char *, struct stat *, int);
static int (*real_fstatat64)(int, const char *, struct stat64 *, int);
static int (*real_statx)(int, const char *, int, unsigned int, struct statx *);

static int names_fstat_target(dev_t dev, ino_t ino) {
    struct stat named;
    return fstat_path != NULL && stat(fstat_path, &named) == 0 && named.st_dev == dev &&
           named.st_ino == ino;
}

static int fstat_result(int result, dev_t dev, ino_t ino) {
    if (result == 0 && names_fstat_target(dev, ino)) {
        errno = fstat_errno;
        return -1;
    }
    return result;
}

static int through_descriptor(const char *path, int flags) {
    return (flags & AT_EMPTY_PATH) != 0 && path != NULL && path[0] == '\0';
}

/* The call is made first: the order in which arguments are evaluated is
 * unspecified. */
int fstat(int fd, struct stat *buf) {
    RESOLVE(real_fstat, "fstat");
    const int result = real_fstat(fd, buf);
    return fstat_result(result, buf->st_dev, buf->st_ino);
}

int fstat64(int fd, struct stat64 *buf) {
    RESOLVE(real_fstat64, "fstat64");
    const int result = real_fstat64(fd, buf);
    return fstat_result(result, buf->st_dev, buf->st_ino);
}

int fstatat(int dirfd, const char *path, struct stat *buf, int flags) {
    RESOLVE(real_fstatat, "fstatat");
    const int result = real_fstatat(dirfd, path, buf, flags);
    return through_descriptor(path, flags) ? fstat_result(result, buf->st_dev, buf->st_ino)
                                           : result;
}

int fstatat64(int dirfd, const char *path, struct stat64 *buf, int flags) {
    RESOLVE(real_fstatat64, "fstatat64");
    const int result = real_fstatat64(dirfd, path, buf, flags);
    return through_descriptor(path, flags) ? fstat_result(result, buf->st_dev, buf->st_ino)
                                           : result;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf) {
    RESOLVE(real_statx, "statx");
    const int result = real_statx(dirfd, path, flags, mask, buf);
    if (!through_descriptor(path, flags)) {
        return result;
    }
    return fstat_result(result, makedev(buf->stx_dev_major, buf->stx_dev_minor), buf->stx_ino);
}

#ifdef SYSUTILS_COVERAGE
static char *(*real_getenv)(const char *);

/* The coverage runtime looks up GCOV_PREFIX_STRIP and GCOV_PREFIX before
 * it writes the counters, at exit or from the out-of-memory path. Its own
 * allocations must not fail, or the runs that test allocation failures
 * would leave no counters behind. */
char *getenv(const char *name) {
    RESOLVE(real_getenv, "getenv");
    if (strncmp(name, "GCOV_", 5) == 0) {
        alloc_armed = 0;
    }
    return real_getenv(name);
}
#endif
