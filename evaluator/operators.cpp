// SPDX-License-Identifier: MIT
// What each operator does to the words it is given.
#include "operators.h"

#include <climits>
#include <cstdlib>

namespace {

// The descriptor a word names, read as atoi reads it: any word is one, and
// no digits means 0. A number beyond the range of descriptors names none
// (-1, which no terminal has) rather than wrapping onto a real one.
int descriptor_of(const char *word) {
    const long number = std::strtol(word, nullptr, 10);
    return number >= 0 && number <= INT_MAX ? static_cast<int>(number) : -1;
}

int not_empty(const char *word) {
    return *word != '\0' ? 1 : 0;
}

// The integer comparisons. Both words are converted, the left first,
// before either is compared.
int compare_integers(Binary op, const char *left, const char *right) {
    const int64_t x = parse_number(left);
    const int64_t y = parse_number(right);
    switch (op) {
    case Binary::integer_eq:
        return x == y ? 1 : 0;
    case Binary::integer_ne:
        return x != y ? 1 : 0;
    case Binary::integer_gt:
        return x > y ? 1 : 0;
    case Binary::integer_lt:
        return x < y ? 1 : 0;
    case Binary::integer_ge:
        return x >= y ? 1 : 0;
    default:
        return x <= y ? 1 : 0;
    }
}

} // namespace

int apply_unary(const UnaryRow &row, const char *operand) {
    switch (row.op) {
    case Unary::access:
        return check_access(operand, row.bits);
    case Unary::exists:
        return file_exists(operand);
    case Unary::file_type:
        return file_has_type(operand, row.bits);
    case Unary::link_type:
        return link_has_type(operand, row.bits);
    case Unary::mode_bit:
        return file_has_mode_bit(operand, row.bits);
    case Unary::not_empty_file:
        return file_not_empty(operand);
    case Unary::owned_by_euid:
        return file_owned_by_euid(operand);
    case Unary::group_is_egid:
        return file_group_is_egid(operand);
    case Unary::terminal:
        return is_terminal(descriptor_of(operand));
    case Unary::not_empty_string:
        return not_empty(operand);
    case Unary::empty_string:
        return 1 - not_empty(operand);
    }
    // Every arm returns above; this quiets the compiler for out-of-range
    // enumerators, which the table never holds.
    return 0; // GCOVR_EXCL_LINE Defensive: every enumerator returns above
}

int apply_binary(const BinaryRow &row, const char *left, const char *right) {
    switch (row.op) {
    case Binary::equal:
        return is_word(left, right) ? 1 : 0;
    case Binary::differ:
        return is_word(left, right) ? 0 : 1;
    case Binary::before:
        return collate(left, right) < 0 ? 1 : 0;
    case Binary::after:
        return collate(left, right) > 0 ? 1 : 0;
    case Binary::newer:
        return file_newer(left, right);
    case Binary::older:
        return file_older(left, right);
    case Binary::same_file:
        return same_file(left, right);
    case Binary::both:
        return not_empty(left) & not_empty(right);
    case Binary::either:
        return not_empty(left) | not_empty(right);
    default:
        return compare_integers(row.op, left, right);
    }
}
