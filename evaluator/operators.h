// SPDX-License-Identifier: MIT
// The operator tables: the primaries' first words and the comparisons'
// operator words. The look-ups are inline: the grammar makes one or two
// for almost every word, and across files each would be a call.
#pragma once

#include "evaluator.h"

#include <array>
#include <cstddef>
#include <sys/stat.h>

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

// The words are held in the rows rather than pointed to: a table of
// pointers would need a relocation per row at every start.
struct UnaryRow {
    char word[4];
    Unary op;
    unsigned bits;
};

struct BinaryRow {
    char word[4];
    Binary op;
};

// Matched in this order, first exact match wins. Negation, which sits
// between "-S" and "-d" in this order, is no row: the grammar and the
// rules by operand count take it before the table is consulted (every
// match is exact, so the order of the other rows is unaffected).
inline constexpr auto unary_table = std::to_array<UnaryRow>({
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

// The string operators come first (see is_string_operator); "-a" and "-o"
// are connectives to the grammar and comparisons only to the rules by
// operand count.
inline constexpr auto binary_table = std::to_array<BinaryRow>({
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

// How many rows at the start of the table compare strings.
inline constexpr size_t string_rows = 5;
constexpr bool string_rows_come_first() {
    for (size_t i = 0; i < binary_table.size(); ++i) {
        const bool strings =
            binary_table[i].op == Binary::equal || binary_table[i].op == Binary::differ ||
            binary_table[i].op == Binary::before || binary_table[i].op == Binary::after;
        if (strings != (i < string_rows)) {
            return false;
        }
    }
    return true;
}
static_assert(string_rows_come_first(), "the string operators lead the binary table");

inline const UnaryRow *find_unary(const char *word) {
    for (const UnaryRow &row : unary_table) {
        if (is_word(word, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

inline const BinaryRow *find_binary(const char *word) {
    for (const BinaryRow &row : binary_table) {
        if (is_word(word, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

// Whether the word is an operator that takes the words beside it as
// strings, whatever they look like; the grammar looks ahead for these.
inline bool is_string_operator(const char *word) {
    for (size_t i = 0; i < string_rows; ++i) {
        if (is_word(word, binary_table[i].word)) {
            return true;
        }
    }
    return false;
}

// Whether the operator is a connective, which the grammar handles itself.
inline bool is_connective(const BinaryRow &row) {
    return row.op == Binary::both || row.op == Binary::either;
}

// Whether the primary may go without its operand ("-t").
inline bool operand_optional(const UnaryRow &row) {
    return row.op == Unary::terminal;
}

// Each applies to words already fetched.
int apply_unary(const UnaryRow &row, const char *operand);
int apply_binary(const BinaryRow &row, const char *left, const char *right);
