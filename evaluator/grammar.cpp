// SPDX-License-Identifier: MIT
// Expression grammar: connectives, parentheses, negation, the primary
// dispatch and the infix stage.
//
// The connectives are associative on 0 and 1 and never short-circuit, so
// chains of "-o", "-a" and "!" are folded in loops: the value and the order
// of every fetch and system call are those of the right-recursive grammar,
// but the stack does not grow with the length of a chain. Only
// parentheses recurse, under the nesting guard.
#include "operators.h"

namespace {

// Consumes the next word only when it is exactly `op`.
bool take_word(const char *op) {
    if (is_word(next_arg(Fetch::optional), op)) {
        return true;
    }
    put_back();
    return false;
}

// Whether the word after the current one makes it a string comparison.
bool comparison_follows() {
    const char *next = next_arg(Fetch::optional);
    put_back();
    return is_string_operator(next);
}

// Whether a primary's first word has the shape of a unary operator, a
// dash and one letter, without being any operator ("-a" and "-o" are).
// Before a word that is no operator, it is the one the user most likely
// got wrong ("-q file").
bool looks_unary(const char *word) {
    if (word[0] != '-') {
        return false;
    }
    const unsigned lower = static_cast<unsigned char>(word[1]) | 0x20U;
    return lower >= 'a' && lower <= 'z' && word[2] == '\0' && find_binary(word) == nullptr;
}

int eval_infix(const char *a) {
    const char *b = next_arg(Fetch::optional);
    const BinaryRow *row = b != nullptr ? find_binary(b) : nullptr;
    if (b == nullptr || (row != nullptr && is_connective(*row))) {
        // The bare-string test; a connective is left to eval_and or
        // eval_or.
        put_back();
        return *a != '\0' ? 1 : 0;
    }
    // The operator word is judged as soon as it is read: a word that is
    // none is named even when nothing follows it.
    if (row == nullptr) {
        fail("unknown operator", looks_unary(a) ? a : b);
    }
    return apply_binary(*row, a, next_arg(Fetch::required));
}

// A primary's first word that is in the table. "-t" takes the next word
// as its descriptor unless there is none or it is a connective, which
// stays in place for eval_and or eval_or; standard output is tested then.
int eval_arm(const UnaryRow &row) {
    if (operand_optional(row)) {
        const char *word = next_arg(Fetch::optional);
        if (word == nullptr || is_word(word, "-a") || is_word(word, "-o")) {
            put_back();
            return is_terminal(1);
        }
        return apply_unary(row, word);
    }
    return apply_unary(row, next_arg(Fetch::required));
}

int eval_group();

} // namespace

int eval_or() {
    int value = eval_and();
    while (take_word("-o")) {
        value |= eval_and();
    }
    return value;
}

int eval_and() {
    int value = eval_primary();
    while (take_word("-a")) {
        value &= eval_primary();
    }
    return value;
}

// A primary and the negations before it: the one place where the grammar
// handles "!". Each "!" flips the value of the one primary that follows.
// A word before a string operator is a plain string, "!" and "(" too, so
// that a comparison reads the same whatever its left word holds.
// Negations are counted in a loop rather than by recursion, so a long run
// of them costs no stack.
int eval_primary() {
    int negated = 0;
    for (;;) {
        const char *a = next_arg(Fetch::required);
        if (comparison_follows()) {
            return eval_infix(a) ^ negated;
        }
        if (is_word(a, "(")) {
            return eval_group() ^ negated;
        }
        if (is_word(a, "!")) {
            negated ^= 1;
            continue;
        }
        const UnaryRow *row = find_unary(a);
        return (row != nullptr ? eval_arm(*row) : eval_infix(a)) ^ negated;
    }
}

namespace {

int eval_group() {
    check_nesting(__builtin_frame_address(0));
    const int value = eval_or();
    if (!is_word(next_arg(Fetch::required), ")")) {
        fail(") expected");
    }
    return value;
}

} // namespace
