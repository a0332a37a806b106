// SPDX-License-Identifier: MIT
// Program entry and the two invocation forms.
#include "evaluator.h"

#include <clocale>

int run_test(int argc, char **argv) {
    arg_list = argv;
    arg_limit = argc;
    arg_pos = 1;
    note_stack_origin(__builtin_frame_address(0));

    // With no program-name slot at all there is nothing to look at:
    // the plain form with no operands.
    if (argc > 0 && is_word(argv[0], "[")) {
        arg_limit = argc - 1;
        if (!is_word(argv[arg_limit], "]")) {
            fail("] missing");
        }
    }

    if (arg_limit <= 1) {
        return 1;
    }
    if (arg_limit == 2) {
        return *next_arg(Fetch::required) == '\0' ? 1 : 0;
    }
    // arg_limit counts the program-name slot, so 4 means three operands:
    // up to there a single primary decides, and a "-a" or "-o" among the
    // operands only ends it; from four operands on the full grammar runs.
    const int value = arg_limit <= 4 ? eval_primary() : eval_or();
    return value != 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    // Only digit classification depends on the locale.
    setlocale(LC_CTYPE, "");
    return run_test(argc, argv);
}
