// SPDX-License-Identifier: MIT
// Every line the installer writes itself: the usage text, the out-of-memory
// exit and the diagnostics, each beginning with prog_name.
#include "installer.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

const char *prog_name = "install";
int exit_status = 0;

void usage() {
    std::fprintf(stderr,
                 "usage: %s [-cs] [-g group] [-m mode] [-o owner] file ...  destination\n"
                 "       %s  -d   [-g group] [-m mode] [-o owner] dir ...\n",
                 prog_name, prog_name);
    std::exit(2);
}

void invalid_mode(const char *text) {
    report("invalid mode: %s", text);
    std::exit(1);
}

void no_memory() {
    // Raw and unbuffered: stdio may need the memory that just ran out.
    static constexpr char message[] = "no memory\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(63);
}

// A C variadic on purpose: the compiler checks every call's arguments
// against its format, which a parameter pack would not get.
void report(const char *format, ...) { // NOLINT(cert-dcl50-cpp)
    // Formatted first, so that the line goes out in one stream operation.
    char small[512];
    char *line = small;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (len >= 0 && static_cast<size_t>(len) >= sizeof small) {
        line = allocate(static_cast<size_t>(len) + 1);
        std::vsnprintf(line, static_cast<size_t>(len) + 1, format, again);
    }
    va_end(again);
    if (len >= 0) {
        std::fprintf(stderr, "%s: %s\n", prog_name, line);
    }
    if (line != small) {
        std::free(line);
    }
    exit_status = 1;
}

bool ignore_signal(int signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    return sigaction(signal_number, &ignore, &previous) == 0 && previous.sa_handler == SIG_DFL;
}
