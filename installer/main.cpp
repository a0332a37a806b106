// SPDX-License-Identifier: MIT
// Entry of the installer: the settings, the option table and the exits.
#include "installer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#ifdef SYSUTILS_COVERAGE
// From gcc's coverage runtime, linked into coverage builds only.
extern "C" void __gcov_dump(); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

namespace {

// what(1) finds the installed program's source and revision by the "@(#)"
// marker; `used` keeps the otherwise unreferenced string in the binary.
[[gnu::used]] const char what_string[] = "@(#)installer/main.cpp " SYSUTILS_VERSION " 2026-12-20";

// prog_name must be NUL-terminated where the component ends, so a name
// followed by trailing slashes is copied; argv itself is never written.
const char *program_name(const char *argv0) {
    const std::string_view name = last_component(argv0);
    if (name.data()[name.size()] == '\0') {
        return name.data();
    }
    char *copy = allocate(name.size() + 1);
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    return copy;
}

// A descriptor 0 to 2 that is closed at start would be handed to the next
// file opened, and a diagnostic could then land inside an installed file.
// One poll tells which of them are closed.
void fill_standard_descriptors() {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) <= 0) {
        return;
    }
    for (const struct pollfd &entry : standard) {
        if ((entry.revents & POLLNVAL) == 0) {
            continue;
        }
        // The lowest free number is this one: those below it are open now.
        if (open("/dev/null", O_RDWR) < 0) {
            // Without a null device, "/" still holds the place, and
            // nothing can be written through it.
            open("/", O_RDONLY | O_DIRECTORY);
        }
    }
}

// Only main reads it: -d picks the mode of the run.
bool dir_flag;

} // namespace

const char *prog_name = "install";
int exit_status = 0;
mode_t install_mode = 0755;
uid_t owner_uid;
gid_t group_gid;
bool have_owner;
bool have_group;
bool have_mode;
bool strip_flag;

void usage() {
    std::fprintf(stderr,
                 "usage: %s [-cs] [-g group] [-m mode] [-o owner] file ...  destination\n"
                 "       %s  -d   [-g group] [-m mode] [-o owner] dir\n",
                 prog_name, prog_name);
    std::exit(2);
}

void report_error(const char *step, const char *path, int error) {
    if (step == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", prog_name, path, std::strerror(error));
    } else {
        std::fprintf(stderr, "%s: %s: %s: %s\n", prog_name, step, path, std::strerror(error));
    }
    exit_status = 1;
}

void report(const char *subject, const char *text, const char *more, const char *end) {
    std::fprintf(stderr, "%s: %s%s%s%s\n", prog_name, subject, text, more, end);
    exit_status = 1;
}

void no_memory() {
    static constexpr char message[] = "no memory\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
#ifdef SYSUTILS_COVERAGE
    // _exit skips the exit-time write of the coverage counters, so they are
    // written first; in the same statement, so that the exit counts as run.
    _exit((__gcov_dump(), 63));
#else
    _exit(63);
#endif
}

int main(int argc, char **argv) {
    fill_standard_descriptors();
    // Without even a name slot the diagnostics still need a first field.
    if (argc > 0 && argv[0] != nullptr) {
        prog_name = program_name(argv[0]);
    }

    int letter = 0;
    while ((letter = getopt(argc, argv, "csg:m:o:d")) != -1) {
        switch (letter) {
        case 'c':
            // Accepted and ignored: copying is the installer's only mode.
            break;
        case 's':
            strip_flag = true;
            break;
        case 'g':
            group_gid = lookup_group(optarg);
            have_group = true;
            break;
        case 'm':
            // Not validated: whatever octal digits lead the text, low 16 bits.
            install_mode = static_cast<uint16_t>(std::strtol(optarg, nullptr, 8));
            have_mode = true;
            break;
        case 'o':
            owner_uid = lookup_user(optarg);
            have_owner = true;
            break;
        case 'd':
            dir_flag = true;
            break;
        default:
            usage();
        }
    }

    const int count = argc - optind;
    char **operands = argv + optind;
    if (dir_flag) {
        if (count != 1) {
            usage();
        }
        make_dirs(operands[0]);
        return exit_status;
    }
    if (count < 2) {
        usage();
    }
    begin_file_mode();
    install_operands(count, operands);
    return exit_status;
}
