// SPDX-License-Identifier: MIT
// Entry of the installer: the settings, the option table and the dispatch.
#include "installer.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// what(1) finds the installed program's source and revision by the "@(#)"
// marker; `used` keeps the otherwise unreferenced string in the binary.
[[gnu::used]] const char what_string[] =
    "@(#)installer/main.cpp " SYSUTILS_VERSION " " SYSUTILS_DATE;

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
// True when descriptor 1 was among them.
bool fill_standard_descriptors() {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) <= 0) {
        return false;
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
    return (standard[1].revents & POLLNVAL) != 0;
}

// Only main reads it: -d picks the mode of the run.
bool dir_flag;
// The last -m; which of its two modes counts is known once -d may have
// been seen.
ModeRequest requested_mode;

} // namespace

mode_t install_mode = 0755;
uid_t owner_uid;
gid_t group_gid;
bool have_owner;
bool have_group;
bool have_mode;
bool strip_flag;
bool compare_flag;
bool preserve_flag;

int main(int argc, char **argv) {
    const bool output_closed = fill_standard_descriptors();
    const bool pipe_signal_was_default = ignore_signal(SIGPIPE);
    // Without even a name slot the diagnostics still need a first field.
    if (argc > 0 && argv[0] != nullptr) { // GCOVR_EXCL_BR_LINE Defensive: Linux passes argc >= 1
        prog_name = program_name(argv[0]);
    }

    int letter = 0;
    while ((letter = getopt(argc, argv, "csg:m:o:dCpvbS:")) != -1) {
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
            // Checked at once, like -o and -g: a bad mode does nothing.
            requested_mode = parse_mode(optarg);
            have_mode = true;
            break;
        case 'o':
            owner_uid = lookup_user(optarg);
            have_owner = true;
            break;
        case 'd':
            dir_flag = true;
            break;
        case 'C':
            compare_flag = true;
            break;
        case 'p':
            // With -d there is no source to take times from: accepted there
            // and without effect.
            preserve_flag = true;
            break;
        case 'v':
            verbose_flag = true;
            break;
        case 'b':
            request_backup(nullptr);
            break;
        case 'S':
            set_backup_suffix(optarg);
            break;
        default:
            usage();
        }
    }

    settle_backups();

    const int count = argc - optind;
    char **operands = argv + optind;
    if (have_mode) {
        install_mode = dir_flag ? requested_mode.directory : requested_mode.file;
    }
    if (dir_flag) {
        if (count < 1) {
            usage();
        }
        // Each path on its own: one that fails leaves the others to be made.
        begin_output(output_closed);
        for (int i = 0; i < count; ++i) {
            make_dirs(operands[i]);
        }
        finish_output();
        return exit_status;
    }
    if (count < 2) {
        usage();
    }
    begin_output(output_closed);
    begin_file_mode(pipe_signal_was_default);
    install_operands(count, operands);
    finish_output();
    return exit_status;
}
