// SPDX-License-Identifier: MIT
// The operator tables: the primaries' first words and the comparisons'
// operator words, each with what it does to the words it is given.
#include "evaluator.h"

#include <array>
#include <cstdlib>
#include <sys/stat.h>

namespace {

enum class Unary {
    access,
    exists,
    file_type,
    link_type,
    mode_bit,
    not_empty_file,
    owned_by_euid,
    group_is_egid,
    terminal,
    not_empty_string,
    empty_string,
};

enum class Binary {
    equal,
    differ,
    before,
    after,
    integer_eq,
    integer_ne,
    integer_gt,
    integer_lt,
    integer_ge,
    integer_le,
    newer,
    older,
    same_file,
    both,
    either,
};

} // namespace

struct UnaryRow {
    const char *word;
    Unary op;
    unsigned bits;
};

struct BinaryRow {
    const char *word;
    Binary op;
};

namespace {

// Matched in this order, first exact match wins. Negation, which sits
// between "-S" and "-d" in this order, is no row: the grammar and the
// rules by operand count take it before the table is consulted (every
// match is exact, so the order of the other rows is unaffected).
constexpr auto unary_table = std::to_array<UnaryRow>({
    {"-r", Unary::access, 0400},        {"-w", Unary::access, 0200},
    {"-x", Unary::access, 0100},        {"-e", Unary::exists, 0},
    {"-S", Unary::file_type, S_IFSOCK}, {"-d", Unary::file_type, S_IFDIR},
    {"-c", Unary::file_type, S_IFCHR},  {"-b", Unary::file_type, S_IFBLK},
    {"-f", Unary::file_type, S_IFREG},  {"-u", Unary::mode_bit, S_ISUID},
    {"-g", Unary::mode_bit, S_ISGID},   {"-k", Unary::mode_bit, S_ISVTX},
    {"-p", Unary::file_type, S_IFIFO},  {"-h", Unary::link_type, S_IFLNK},
    {"-L", Unary::link_type, S_IFLNK},  {"-s", Unary::not_empty_file, 0},
    {"-t", Unary::terminal, 0},         {"-n", Unary::not_empty_string, 0},
    {"-z", Unary::empty_string, 0},     {"-O", Unary::owned_by_euid, 0},
    {"-G", Unary::group_is_egid, 0},
});

// The integer rows come in the order in which they were always matched;
// "-a" and "-o" are connectives to the grammar and comparisons only to
// the rules by operand count.
constexpr auto binary_table = std::to_array<BinaryRow>({
    {"=", Binary::equal},
    {"!=", Binary::differ},
    {"==", Binary::equal},
    {"<", Binary::before},
    {">", Binary::after},
    {"-eq", Binary::integer_eq},
    {"-ne", Binary::integer_ne},
    {"-gt", Binary::integer_gt},
    {"-lt", Binary::integer_lt},
    {"-ge", Binary::integer_ge},
    {"-le", Binary::integer_le},
    {"-nt", Binary::newer},
    {"-ot", Binary::older},
    {"-ef", Binary::same_file},
    {"-a", Binary::both},
    {"-o", Binary::either},
});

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

const UnaryRow *find_unary(const char *word) {
    for (const UnaryRow &row : unary_table) {
        if (is_word(word, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

const BinaryRow *find_binary(const char *word) {
    for (const BinaryRow &row : binary_table) {
        if (is_word(word, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

bool makes_strings(const BinaryRow &row) {
    return row.op == Binary::equal || row.op == Binary::differ || row.op == Binary::before ||
           row.op == Binary::after;
}

bool operand_optional(const UnaryRow &row) {
    return row.op == Unary::terminal;
}

bool is_connective(const BinaryRow &row) {
    return row.op == Binary::both || row.op == Binary::either;
}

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
        // Any word is a descriptor: no digits means 0, as atoi gives.
        return is_terminal(std::atoi(operand)); // NOLINT(cert-err34-c)
    case Unary::not_empty_string:
        return not_empty(operand);
    case Unary::empty_string:
        return 1 - not_empty(operand);
    }
    // Every arm returns above; this quiets the compiler for out-of-range
    // enumerators, which the table never holds.
    return 0;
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
