// SPDX-License-Identifier: MIT
// The installer's own option scanner. It defines the five POSIX names
// itself, so they take the place of the C library's scanner. The C
// library's scanner will not do: it reorders the argument vector so that
// options after operands count, words its diagnostics differently and
// writes them through stdio, and has rules of its own for optind and
// opterr. What this one does with a silent-mode option string, opterr,
// optind and its one-write diagnostics is part of the installer's
// command-line contract.
#include "installer.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {
char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = 0;
}

namespace {

// Inside a group such as -sc: where the next letter is. While it is set,
// optind still indexes the group's element and is not looked at.
char *next_char = nullptr;

// One line, one write: name, the text, the letter, a newline.
void option_error(const char *name, int kind) {
    const char *text = kind == ':' ? ": option requires an argument -- " : ": illegal option -- ";
    // Only an option has a diagnostic, so argv[0] is there.
    if (name == nullptr) {
        name = ""; // GCOVR_EXCL_LINE Defensive: argv[0] is there
    }
    const size_t name_len = std::strlen(name);
    const size_t text_len = std::strlen(text);
    const size_t size = name_len + text_len + 2;
    char *line = allocate(size);
    // A record for write(2), not a string: no terminating NUL.
    // NOLINTBEGIN(bugprone-not-null-terminated-result)
    std::memcpy(line, name, name_len);
    std::memcpy(line + name_len, text, text_len);
    // NOLINTEND(bugprone-not-null-terminated-result)
    line[size - 2] = static_cast<char>(optopt);
    line[size - 1] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, size);
    std::free(line);
}

// The letter's place in the option list, or nullptr. ':' is never a letter.
const char *find_letter(const char *options, unsigned char letter) {
    for (const char *p = options; *p != '\0'; ++p) {
        if (*p != ':' && static_cast<unsigned char>(*p) == letter) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

// The declaration in <unistd.h> uses reserved names for the parameters.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int getopt(int argc, char *const argv[], const char *optstring) noexcept {
    const bool silent = optstring[0] == ':';
    const char *options = silent ? optstring + 1 : optstring;

    char *scan = nullptr;
    if (next_char != nullptr) {
        scan = next_char;
        next_char = nullptr;
    } else {
        if (optind >= argc) {
            return -1;
        }
        char *arg = argv[optind];
        if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') {
            return -1;
        }
        if (arg[1] == '-' && arg[2] == '\0') {
            ++optind;
            return -1;
        }
        scan = arg + 1;
    }

    const auto letter = static_cast<unsigned char>(*scan);
    optopt = letter;
    const char *found = find_letter(options, letter);

    if (found == nullptr) {
        if (!silent && opterr != 0) {
            option_error(argv[0], '?');
        }
        if (scan[1] != '\0') {
            next_char = scan + 1;
        } else {
            ++optind;
        }
        optarg = nullptr;
        return '?';
    }

    if (found[1] == ':') {
        if (scan[1] != '\0') {
            optarg = scan + 1;
            ++optind;
            return letter;
        }
        optind += 2;
        if (optind > argc) {
            if (silent) {
                return ':';
            }
            if (opterr != 0) {
                option_error(argv[0], ':');
            }
            return '?';
        }
        optarg = argv[optind - 1];
        return letter;
    }

    if (scan[1] != '\0') {
        next_char = scan + 1;
    } else {
        ++optind;
    }
    optarg = nullptr;
    return letter;
}
