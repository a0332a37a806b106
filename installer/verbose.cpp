// SPDX-License-Identifier: MIT
// -v: a line on standard output for each thing done, and the one report
// of a write to it that failed.
#include "installer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

// The first error of a line to standard output, reported at the end.
int output_error;

// One -v line, its names shown as in the diagnostics, so that no name
// can forge a line or drive the terminal.
// NOLINTNEXTLINE(cert-dcl50-cpp)
[[gnu::format(printf, 1, 2)]] void write_verbose_line(const char *format, ...) {
    if (!verbose_flag || output_error != 0) {
        return;
    }
    errno = 0;
    va_list args;
    va_start(args, format);
    const int written = format_line(stdout, false, format, args);
    va_end(args);
    if (written < 0 || std::ferror(stdout) != 0) {
        output_error = errno != 0 ? errno : EIO;
    }
}

} // namespace

void begin_output() {
    if (!verbose_flag) {
        return;
    }
    if (output_closed_at_start) {
        // What a write to the closed descriptor would have met.
        output_error = EBADF;
        return;
    }
    // A line each, as it happens: in order with the diagnostics, and not
    // lost should the run end by a signal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void announce_installed(const char *source, const char *destination) {
    write_verbose_line("installed %s as %s", source, destination);
}

void announce_kept(const char *source, const char *destination) {
    write_verbose_line("kept %s: already the same as %s", destination, source);
}

void announce_directory(const char *path) {
    write_verbose_line("made directory %s", path);
}

void finish_output() {
    if (verbose_flag && output_error == 0 && std::fflush(stdout) != 0) {
        // GCOVR_EXCL_START Defensive: a line-buffered stream writes each line
        // as it goes, so its last flush has nothing left to fail on.
        output_error = errno;
    }
    // GCOVR_EXCL_STOP
    if (output_error != 0) {
        report_step("write", "standard output", output_error);
    }
}
