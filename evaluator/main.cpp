// SPDX-License-Identifier: MIT
// Program entry and the two invocation forms.
#include "evaluator.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <unistd.h>

namespace {

// The bracket form answers to every name whose last byte is "[": "[",
// a path to it, and a name with a packager's prefix.
bool is_bracket_name(const char *name) {
    const char *end = name;
    while (*end != '\0') {
        ++end;
    }
    return end != name && end[-1] == '[';
}

// The name as the user typed it: the last component of the path.
const char *last_component(const char *name) {
    const char *last = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '/' && p[1] != '\0') {
            last = p + 1;
        }
    }
    return last;
}

// "--help" or "--version" as the bracket form's only word, where it could
// only be a syntax error, answers on standard output and ends the run.
void answer_option(const char *name, const char *word) {
    static char usage[] = "usage: ";
    iovec parts[3] = {{usage, sizeof usage - 1}, {const_cast<char *>(name), std::strlen(name)}};
    if (is_word(word, "--help")) {
        static char usage_rest[] =
            " [expression] ]\n"
            "Exits 0 if the expression is true, 1 if it is false or absent, and 2\n"
            "if it has a syntax error. The manual page lists the operators.\n";
        parts[2] = {usage_rest, sizeof usage_rest - 1};
    } else if (is_word(word, "--version")) {
        static char version[] = " (" SYSUTILS_PACKAGE ") " SYSUTILS_VERSION "\n";
        parts[0].iov_len = 0;
        parts[2] = {version, sizeof version - 1};
    } else {
        return;
    }
    ignore_broken_pipe();
    if (!write_whole(STDOUT_FILENO, parts, 3)) {
        fail("write: standard output", std::strerror(errno));
    }
    _exit(0);
}

} // namespace

int run_test(int argc, char **argv) {
    arg_list = argv;
    arg_limit = argc;
    arg_pos = 1;
    note_stack_origin(__builtin_frame_address(0));

    // With no program-name slot at all there is nothing to look at:
    // the plain form with no operands.
    if (argc > 0 && is_bracket_name(argv[0])) {
        arg_limit = argc - 1;
        if (!is_word(argv[arg_limit], "]")) {
            if (argc == 2) {
                answer_option(last_component(argv[0]), argv[1]);
            }
            fail("] missing");
        }
    }

    const int count = arg_limit > 1 ? arg_limit - 1 : 0;
    int value = by_operand_count(arg_list + 1, count);
    if (value == undecided) {
        value = eval_or();
        // Every word must belong to the expression.
        if (arg_pos < arg_limit) {
            fail("unexpected argument", arg_list[arg_pos]);
        }
    }
    return value != 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    // The character classification decides which bytes the descriptor
    // word of "-t" may start with as white space. Collation is taken only
    // when strings are ordered, so that no other run pays for it.
    setlocale(LC_CTYPE, "");
    return run_test(argc, argv);
}
