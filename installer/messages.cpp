// SPDX-License-Identifier: MIT
// The formatter of every line the installer writes itself, and the lines
// of the command line: the usage text, --help and --version, and the
// out-of-memory exit. The option scanner writes its own two lines; the
// other diagnostics are in diagnostics.cpp, the -v lines in verbose.cpp.
#include "installer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A control byte in a name reaches whatever reads the line, a terminal
// among them, which may take it for a command: each is written as a
// backslash and three octal digits.
constexpr bool is_control(unsigned char byte) {
    return byte < 32 || byte == 127;
}

// The size of `text` as it is shown, with its terminating NUL.
size_t shown_size(std::string_view text) {
    size_t size = text.size() + 1;
    for (const char byte : text) {
        if (is_control(static_cast<unsigned char>(byte))) {
            size += 3;
        }
    }
    return size;
}

// `text` as it is shown, NUL-terminated, into `out` of shown_size(text).
void copy_shown(std::string_view text, char *out) {
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (is_control(value)) {
            *out++ = '\\';
            *out++ = static_cast<char>('0' + (value >> 6U));
            *out++ = static_cast<char>('0' + ((value >> 3U) & 7U));
            *out++ = static_cast<char>('0' + (value & 7U));
        } else {
            *out++ = byte;
        }
    }
    *out = '\0';
}

// prog_name as it is shown: argv[0] is a name like any other.
const char *shown_program() {
    static const char *shown_for;
    static const char *shown;
    if (shown_for != prog_name) {
        const std::string_view name(prog_name);
        const size_t size = shown_size(name);
        char *copy = size == name.size() + 1 ? nullptr : allocate(size);
        if (copy != nullptr) {
            copy_shown(name, copy);
        }
        shown = copy != nullptr ? copy : prog_name;
        shown_for = prog_name;
    }
    return shown;
}

// One line, `message` shown, on `stream` in one formatted write: a
// diagnostic begins with prog_name. The result of that write.
int write_line(FILE *stream, bool diagnostic, std::string_view message) {
    char small[1024];
    const size_t size = shown_size(message);
    char *line = size <= sizeof small ? small : allocate(size);
    copy_shown(message, line);
    const int written = diagnostic ? std::fprintf(stream, "%s: %s\n", shown_program(), line)
                                   : std::fprintf(stream, "%s\n", line);
    if (line != small) {
        std::free(line);
    }
    return written;
}

} // namespace

// `format` with `args`, formatted first so that the line goes out in one
// stream operation, then shown as a name is: the fixed texts and the
// system's texts have no control bytes, so only the names change. The
// result of the write, or -1 when nothing could be formatted.
int format_line(FILE *stream, bool diagnostic, const char *format, va_list args) {
    char small[512];
    char *line = small;
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(small, sizeof small, format, args);
    int written = -1;
    if (len >= 0 && static_cast<size_t>(len) >= sizeof small) {
        line = allocate(static_cast<size_t>(len) + 1);
        std::vsnprintf(line, static_cast<size_t>(len) + 1, format, again);
    }
    va_end(again);
    if (len >= 0) {
        written = write_line(stream, diagnostic, {line, static_cast<size_t>(len)});
    }
    if (line != small) {
        std::free(line);
    }
    return written;
}

namespace {

// The synopsis, for the usage text and --help alike.
void write_synopsis(FILE *stream) {
    const char *name = shown_program();
    std::fprintf(stream,
                 "usage: %s [-CcDpsTv] [-g group] [-m mode] [-o owner] file destination\n"
                 "       %s [-CcDpsv] [-g group] [-m mode] [-o owner] file ... directory\n"
                 "       %s [-CcDpsv] [-g group] [-m mode] [-o owner] -t directory file ...\n"
                 "       %s -d [-v] [-g group] [-m mode] [-o owner] dir ...\n",
                 name, name, name, name);
}

} // namespace

void usage() {
    write_synopsis(stderr);
    std::exit(2);
}

void bad_option(OptionFault fault, std::string_view name, bool long_name) {
    const char *text = "illegal option";
    switch (fault) {
    case OptionFault::unknown:
        break;
    case OptionFault::ambiguous:
        text = "ambiguous option";
        break;
    case OptionFault::needs_value:
        text = "option requires an argument";
        break;
    case OptionFault::takes_no_value:
        text = "option takes no argument";
        break;
    }
    report("%s %s%.*s", text, long_name ? "--" : "-- ", static_cast<int>(name.size()), name.data());
    usage();
}

void operand_error(OperandFault fault, const char *operand) {
    switch (fault) {
    case OperandFault::no_file:
        report("no file to install");
        break;
    case OperandFault::no_directory:
        report("no directory to make");
        break;
    case OperandFault::no_destination:
        report("no destination for %s", operand);
        break;
    case OperandFault::not_a_directory:
        report("several files, but %s is not a directory", operand);
        break;
    case OperandFault::extra_operand:
        report("-T takes one file and its destination: %s is one operand too many", operand);
        break;
    case OperandFault::target_twice:
        report("-t is given twice: %s", operand);
        break;
    case OperandFault::target_with_d:
        report("-t %s cannot go with -d", operand);
        break;
    case OperandFault::target_with_T:
        report("-t %s cannot go with -T", operand);
        break;
    }
    usage();
}

namespace {

// --help and --version: the text went out, or status 1 after the line.
[[noreturn]] void exit_after_text(bool written) {
    if (output_closed_at_start) {
        // What a write to the closed descriptor would have met.
        report_step("write", "standard output", EBADF);
        std::exit(1);
    }
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        report_step("write", "standard output", errno != 0 ? errno : EIO);
        std::exit(1);
    }
    std::exit(0);
}

} // namespace

void show_help() {
    errno = 0;
    write_synopsis(stdout);
    const int written = std::fputs(
        "\n"
        "Copies each file to the destination, or into the directory, as a new file\n"
        "of mode 0755 (or the -m mode); with -d, makes each dir and its parents.\n"
        "\n"
        "  -b, --backup[=CONTROL]     keep each destination replaced under a backup name\n"
        "  -C, --compare              leave a destination that is already the same\n"
        "  -c                         ignored: files are always copied\n"
        "  -D                         make the missing directories above the destination\n"
        "  -d, --directory            make directories instead of installing files\n"
        "  -g, --group=GROUP          give each file or the last dir the group GROUP\n"
        "  -m, --mode=MODE            give the mode MODE, octal or symbolic\n"
        "  -o, --owner=OWNER          give each file or the last dir the owner OWNER\n"
        "  -p, --preserve-timestamps  keep the source's access and modification times\n"
        "  -S, --suffix=SUFFIX        the suffix of simple backups, instead of ~\n"
        "  -s, --strip                strip each installed file\n"
        "      --strip-program=PROGRAM  run PROGRAM for -s instead of strip\n"
        "  -T, --no-target-directory  the destination is the file's own name, never a\n"
        "                             directory to go into\n"
        "  -t, --target-directory=DIRECTORY  install every file into DIRECTORY\n"
        "  -v, --verbose              write a line for each file and directory made\n"
        "      --help                 write this text and end\n"
        "      --version              write the version and end\n",
        stdout);
    exit_after_text(written >= 0);
}

void show_version() {
    errno = 0;
    exit_after_text(
        std::printf("%s (" SYSUTILS_PACKAGE ") " SYSUTILS_VERSION "\n", shown_program()) >= 0);
}

void no_memory() {
    // Raw and unbuffered: stdio may need the memory that just ran out. A
    // pipe or terminal may take the line in pieces; a failed write ends it.
    static constexpr char message[] = "no memory\n";
    size_t done = 0;
    while (done < sizeof message - 1) {
        const ssize_t written = write(STDERR_FILENO, message + done, sizeof message - 1 - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written == 0 || errno != EINTR) { // GCOVR_EXCL_LINE Needs a fault: a write that
                                                     // fails while memory has run out
            break;
        }
    }
    _exit(63);
}

// A C variadic on purpose: the compiler checks every call's arguments
// against its format, which a parameter pack would not get.
void report(const char *format, ...) { // NOLINT(cert-dcl50-cpp)
    va_list args;
    va_start(args, format);
    format_line(stderr, true, format, args);
    va_end(args);
    exit_status = 1;
}

void report_failed(std::string_view path, int error) {
    report("%.*s: %s", static_cast<int>(path.size()), path.data(), std::strerror(error));
}

void report_step(const char *step, std::string_view path, int error) {
    report("%s: %.*s: %s", step, static_cast<int>(path.size()), path.data(), std::strerror(error));
}
