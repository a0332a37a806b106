// SPDX-License-Identifier: MIT
// Entry of the installer: the standard descriptors, the name, and the
// dispatch to directory or file mode.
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

} // namespace

int main(int argc, char **argv) {
    // Asked once, of the C library: a tool that stands in for root through
    // LD_PRELOAD answers here and in every file status alike.
    run_euid = geteuid();
    output_closed_at_start = fill_standard_descriptors();
    const bool pipe_signal_was_default = ignore_signal(SIGPIPE);
    // Without even a name slot the diagnostics still need a first field.
    if (argc > 0 && argv[0] != nullptr) {
        prog_name = program_name(argv[0]);
    }

    // The operands in the order given, the options taken out.
    int count = 0;
    char **operands = scan_command_line(argc, argv, &count);
    settle_backups();
    if (target_directory != nullptr && (dir_flag || no_target_flag)) {
        operand_error(dir_flag ? OperandFault::target_with_d : OperandFault::target_with_T,
                      target_directory);
    }
    if (dir_flag) {
        if (count < 1) {
            operand_error(OperandFault::no_directory, nullptr);
        }
        // Each path on its own: one that fails leaves the others to be made.
        begin_output();
        for (int i = 0; i < count; ++i) {
            make_dirs(operands[i]);
        }
        finish_output();
        return exit_status;
    }
    begin_output();
    begin_file_mode(pipe_signal_was_default);
    choose_naming();
    install_operands(count, operands);
    finish_output();
    return exit_status;
}
