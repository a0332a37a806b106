// SPDX-License-Identifier: MIT
// Program entry and the two invocation forms.
#include "evaluator.h"

#include <clocale>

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

} // namespace

int run_test(int argc, char **argv) {
    arg_list = argv;
    arg_limit = argc;
    arg_pos = 1;
    note_stack_origin(__builtin_frame_address(0));

    // With no program-name slot at all there is nothing to look at:
    // the plain form with no operands.
    if (argc > 0 && is_bracket_name(argv[0])) { // GCOVR_EXCL_BR_LINE Defensive: argc >= 1 here
        arg_limit = argc - 1;
        if (!is_word(argv[arg_limit], "]")) {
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
