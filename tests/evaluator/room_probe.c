// SPDX-License-Identifier: MIT
/* Preloaded into the test program to see where the nesting guard gives
 * up under an address-space limit. It notes:
 *
 *   - the stack pointer in setlocale(3), which main calls at the depth of
 *     the evaluation's first frame: the origin the depth is counted from;
 *   - at the first mmap(2) of an inaccessible, unreserved region (the
 *     guard's probe of the address space), the address space the limit
 *     still leaves: the limit less the process's size then;
 *   - at the first writev(2) on descriptor 2 (the diagnostic), how deep
 *     the stack then is below the origin.
 *
 * It writes "free F depth D" on standard error before the diagnostic,
 * "free -1" when no probe was made, and "vm V" in place of the free
 * space when there is no limit (the process's size at the probe). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

static uintptr_t origin;
static long long vm_at_probe = -1;
static int reported;

/* The process's size in bytes, from VmSize in /proc/self/status. */
static long long process_size(void) {
    static char text[8192];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    const char *field = strstr(text, "VmSize:");
    long long kib = -1;
    if (field == NULL || sscanf(field + 7, "%lld", &kib) != 1) {
        return -1;
    }
    return kib * 1024;
}

char *setlocale(int category, const char *locale) {
    char here;
    origin = (uintptr_t)&here;
    char *(*real)(int, const char *) = (char *(*)(int, const char *))dlsym(RTLD_NEXT, "setlocale");
    return real(category, locale);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (vm_at_probe < 0 && prot == PROT_NONE && (flags & MAP_NORESERVE) != 0) {
        vm_at_probe = process_size();
    }
    void *(*real)(void *, size_t, int, int, int, off_t) =
        (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    return real(addr, length, prot, flags, fd, offset);
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
    if (fd == 2 && !reported) {
        char here;
        reported = 1;
        struct rlimit limit;
        char line[128];
        int n;
        if (vm_at_probe < 0) {
            n = snprintf(line, sizeof line, "free -1\n");
        } else if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            n = snprintf(line, sizeof line, "vm %lld\n", vm_at_probe);
        } else {
            n = snprintf(line, sizeof line, "free %lld depth %lld\n",
                         (long long)limit.rlim_cur - vm_at_probe,
                         (long long)(origin - (uintptr_t)&here));
        }
        if (write(2, line, (size_t)n) != n) {
            return -1;
        }
    }
    ssize_t (*real)(int, const struct iovec *, int) =
        (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    return real(fd, iov, count);
}
