// SPDX-License-Identifier: MIT
// The rules by operand count. Up to four operands, the count and the
// words in a few places decide how the expression reads, whatever the
// other words look like: "-n =" tests the string "=", and "( x )" the
// string "x". What the rules leave open goes to the grammar.
#include "operators.h"

namespace {

int negated(int value) {
    return value == undecided ? undecided : 1 - value;
}

} // namespace

int by_operand_count(char *const *words, int count) {
    switch (count) {
    case 0:
        return 0;
    case 1:
        return *words[0] != '\0' ? 1 : 0;
    case 2:
        if (is_word(words[0], "!")) {
            return *words[1] == '\0' ? 1 : 0;
        }
        if (const UnaryRow *row = find_unary(words[0])) {
            return apply_unary(*row, words[1]);
        }
        return undecided;
    case 3:
        if (const BinaryRow *row = find_binary(words[1])) {
            return apply_binary(*row, words[0], words[2]);
        }
        if (is_word(words[0], "!")) {
            return negated(by_operand_count(words + 1, 2));
        }
        if (is_word(words[0], "(") && is_word(words[2], ")")) {
            return by_operand_count(words + 1, 1);
        }
        return undecided;
    case 4:
        if (is_word(words[0], "!")) {
            return negated(by_operand_count(words + 1, 3));
        }
        if (is_word(words[0], "(") && is_word(words[3], ")")) {
            return by_operand_count(words + 1, 2);
        }
        return undecided;
    default:
        return undecided;
    }
}
