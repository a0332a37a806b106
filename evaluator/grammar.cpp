// SPDX-License-Identifier: MIT
// Expression grammar: connectives, parentheses, negation, the primary
// dispatch table and the infix stage.
//
// The connectives are associative on 0 and 1 and never short-circuit, so
// chains of "-o", "-a" and "!" are folded in loops: the value and the order
// of every fetch and system call are those of the right-recursive grammar,
// but the stack does not grow with the length of a chain. Only
// parentheses recurse, under the nesting guard.
#include "evaluator.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

enum class Arm {
    access,
    exists,
    file_type,
    link_type,
    mode_bit,
    not_empty_file,
    terminal,
    not_empty_string,
    empty_string,
};

struct PrimaryRow {
    const char *word;
    Arm arm;
    unsigned bits;
};

// Matched in this order, first exact match wins. Negation, which sits
// between "-S" and "-d" in this order, is no arm: negate_primary takes it
// before the table is consulted (every match is exact, so the order of the
// other rows is unaffected).
constexpr std::array<PrimaryRow, 19> primary_table{{
    {"-r", Arm::access, 0400},        {"-w", Arm::access, 0200},
    {"-x", Arm::access, 0100},        {"-e", Arm::exists, 0},
    {"-S", Arm::file_type, S_IFSOCK}, {"-d", Arm::file_type, S_IFDIR},
    {"-c", Arm::file_type, S_IFCHR},  {"-b", Arm::file_type, S_IFBLK},
    {"-f", Arm::file_type, S_IFREG},  {"-u", Arm::mode_bit, S_ISUID},
    {"-g", Arm::mode_bit, S_ISGID},   {"-k", Arm::mode_bit, S_ISVTX},
    {"-p", Arm::file_type, S_IFIFO},  {"-h", Arm::link_type, S_IFLNK},
    {"-L", Arm::link_type, S_IFLNK},  {"-s", Arm::not_empty_file, 0},
    {"-t", Arm::terminal, 0},         {"-n", Arm::not_empty_string, 0},
    {"-z", Arm::empty_string, 0},
}};

const PrimaryRow *find_primary(const char *word) {
    for (const PrimaryRow &row : primary_table) {
        if (is_word(word, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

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
    return is_word(next, "=") || is_word(next, "!=");
}

// The descriptor of "-t": the next word converted as atoi does, or
// standard output when there is none or it is a connective, which stays
// in place for eval_and or eval_or.
int terminal_descriptor() {
    if (arg_pos >= arg_limit) {
        return 1;
    }
    const char *word = next_arg(Fetch::optional);
    if (is_word(word, "-a") || is_word(word, "-o")) {
        put_back();
        return 1;
    }
    // Any word is a descriptor: no digits means 0, as atoi gives.
    return std::atoi(word); // NOLINT(cert-err34-c)
}

int not_empty(const char *word) {
    return *word != '\0' ? 1 : 0;
}

[[noreturn]] void unknown_operator(const char *op) {
    // This one diagnostic goes to standard output; exit() flushes it.
    // It is "test: " and then a diagnostic in the usual "test: message"
    // form, hence the doubled prefix: scripts match the line as it is.
    ignore_broken_pipe();
    std::fputs("test: ", stdout);
    std::fputs("test", stdout);
    std::fputs(": ", stdout);
    std::fputs("unknown operator ", stdout);
    std::fputs(op, stdout);
    std::fputc('\n', stdout);
    std::exit(2);
}

int eval_infix(const char *a) {
    const char *b = next_arg(Fetch::optional);
    if (b == nullptr || is_word(b, "-a") || is_word(b, "-o")) {
        put_back();
        return not_empty(a);
    }
    if (is_word(b, "=")) {
        return is_word(next_arg(Fetch::required), a) ? 1 : 0;
    }
    if (is_word(b, "!=")) {
        return is_word(next_arg(Fetch::required), a) ? 0 : 1;
    }
    // Both numbers are converted and the third word fetched before the
    // operator word is judged.
    const int64_t x = parse_number(a);
    const int64_t y = parse_number(next_arg(Fetch::required));
    const int value = compare_numbers(b, x, y);
    if (value < 0) {
        unknown_operator(b);
    }
    return value;
}

const char *operand() {
    return next_arg(Fetch::required);
}

int eval_arm(const PrimaryRow &row) {
    switch (row.arm) {
    case Arm::access:
        return check_access(operand(), row.bits);
    case Arm::exists:
        return file_exists(operand());
    case Arm::file_type:
        return file_has_type(operand(), row.bits);
    case Arm::link_type:
        return link_has_type(operand(), row.bits);
    case Arm::mode_bit:
        return file_has_mode_bit(operand(), row.bits);
    case Arm::not_empty_file:
        return file_not_empty(operand());
    case Arm::terminal:
        return is_terminal(terminal_descriptor());
    case Arm::not_empty_string:
        return not_empty(operand());
    case Arm::empty_string:
        return 1 - not_empty(operand());
    }
    // Every arm returns above; this quiets the compiler for out-of-range
    // enumerators, which the table never holds.
    return 0;
}

int eval_group();

// A primary and the negations before it: the one place where "!" is
// handled. Each "!" flips the value of the one primary that follows. In
// the first place of an and-expression a "!" negates before any
// look-ahead; anywhere else it is a primary's first word like the others,
// so a following "=" or "!=" makes it a plain string. Negations are
// counted in a loop rather than by recursion, so a long run of them costs
// no stack.
int negate_primary(bool and_start) {
    int negated = 0;
    for (bool first = true;; first = false) {
        const char *a = next_arg(Fetch::required);
        if (is_word(a, "(")) {
            return eval_group() ^ negated;
        }
        const bool bang_first = first && and_start && is_word(a, "!");
        // Before "=" or "!=" every word is a plain string.
        if (!bang_first && comparison_follows()) {
            return eval_infix(a) ^ negated;
        }
        if (is_word(a, "!")) {
            negated ^= 1;
            continue;
        }
        const PrimaryRow *row = find_primary(a);
        return (row != nullptr ? eval_arm(*row) : eval_infix(a)) ^ negated;
    }
}

} // namespace

int eval_or() {
    int value = eval_and();
    while (take_word("-o")) {
        value |= eval_and();
    }
    return value;
}

int eval_and() {
    int value = negate_primary(true);
    while (take_word("-a")) {
        value &= negate_primary(true);
    }
    return value;
}

int eval_primary() {
    return negate_primary(false);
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
