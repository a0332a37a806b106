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
 *
 * Descriptors 0 to 2 are left alone so that diagnostics still get out.
 * In a coverage build, allocations stop failing once the program is done
 * and its counters are being written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);
static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static int (*real_posix_memalign)(void **, size_t, size_t);
static void *(*real_aligned_alloc)(size_t, size_t);
static int (*real_close)(int);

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
    if (fd <= 2) {
        return real_write(fd, buf, count);
    }
    const size_t asked = count;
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
