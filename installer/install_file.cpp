// Installing one file: checks, a fresh destination, the copy, strip,
// owner, and the mode last.
#include "settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void report_failure(const char *step, const char *path, int error) {
    std::fprintf(stderr, "%s: %s: %s: %s\n", prog_name, step, path, std::strerror(error));
    exit_status = 1;
}

void report_path(const char *path, int error) {
    std::fprintf(stderr, "%s: %s: %s\n", prog_name, path, std::strerror(error));
    exit_status = 1;
}

// Straight to the program through PATH, no shell; its outcome is its own.
void run_strip(const char *path) {
    char name[] = "strip";
    char *const args[] = {name, const_cast<char *>(path), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, name, nullptr, nullptr, args, environ) != 0) {
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void copy_contents(const char *source, const struct stat *source_status, int source_fd,
                   const char *destination, const struct stat *dest_status, int dest_fd) {
    const auto source_block = static_cast<uint64_t>(source_status->st_blksize);
    const auto dest_block = static_cast<uint64_t>(dest_status->st_blksize);
    const uint64_t size = source_block > dest_block ? source_block : dest_block;
    auto *buffer = static_cast<char *>(std::malloc(size));
    if (buffer == nullptr) {
        no_memory();
    }

    for (;;) {
        const ssize_t got = read(source_fd, buffer, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            report_failure("read", source, errno);
            unlink(destination);
            break;
        }
        const auto length = static_cast<size_t>(got);
        size_t done = 0;
        while (done < length) {
            const ssize_t put = write(dest_fd, buffer + done, length - done);
            if (put <= 0) {
                // Nothing written with room asked for: the device is full.
                report_failure("write", destination, put < 0 ? errno : ENOSPC);
                unlink(destination);
                std::free(buffer);
                return;
            }
            done += static_cast<size_t>(put);
        }
    }
    std::free(buffer);
}

void install_file(const char *source, const char *destination, const struct stat *dest_status) {
    struct stat source_status {};
    if (stat(source, &source_status) != 0) {
        report_path(source, errno);
        return;
    }
    // The null device is the one non-regular source: it installs an empty file.
    if (!S_ISREG(source_status.st_mode) && std::strcmp(source, "/dev/null") != 0) {
        std::fprintf(stderr, "%s: %s isn't a regular file.\n", prog_name, source);
        exit_status = 1;
        return;
    }
    if (dest_status != nullptr && dest_status->st_dev == source_status.st_dev &&
        dest_status->st_ino == source_status.st_ino) {
        std::fprintf(stderr, "%s: %s and %s are the same file.\n", prog_name, source, destination);
        exit_status = 1;
        return;
    }

    // A new file, never the old one rewritten: other links to it keep their
    // contents. O_EXCL makes sure of that and never follows a link planted
    // here after the unlink; the strip child must not inherit the descriptor.
    unlink(destination);
    const int dest_fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (dest_fd < 0) {
        report_path(source, errno);
        return;
    }
    struct stat dest_created {};
    if (fchmod(dest_fd, 0700) != 0 || fstat(dest_fd, &dest_created) != 0) {
        report_path(source, errno);
        close(dest_fd);
        return;
    }
    const int source_fd = open(source, O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) {
        report_failure("open", source, errno);
        close(dest_fd);
        return;
    }
    copy_contents(source, &source_status, source_fd, destination, &dest_created, dest_fd);
    close(dest_fd);
    close(source_fd);

    if (strip_flag) {
        run_strip(destination);
    }
    // An id not asked for is taken from the file as created.
    if (have_owner || have_group) {
        const int owner_fd = open(destination, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (owner_fd < 0) {
            report_failure("chown", destination, errno);
        } else {
            apply_owner(owner_fd, destination, &dest_created);
            close(owner_fd);
        }
    }
    // Last, so that neither strip nor chown can clear set-id bits after it.
    if (chmod(destination, install_mode) != 0) {
        report_path(destination, errno);
    }
}
