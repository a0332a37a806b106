// SPDX-License-Identifier: MIT
// Integer operands and comparisons.
#include "evaluator.h"

#include <array>
#include <cctype>

namespace {

enum class Compare { eq, ne, gt, lt, ge, le };

struct IntegerRow {
    const char *word;
    Compare op;
};

constexpr std::array<IntegerRow, 6> integer_table{{
    {"-eq", Compare::eq},
    {"-ne", Compare::ne},
    {"-gt", Compare::gt},
    {"-lt", Compare::lt},
    {"-ge", Compare::ge},
    {"-le", Compare::le},
}};

} // namespace

int64_t parse_number(const char *word) {
    const auto *p = reinterpret_cast<const unsigned char *>(word);
    while (*p == ' ') {
        ++p;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    // Unsigned arithmetic wraps modulo 2^64 without undefined behaviour.
    uint64_t value = 0;
    while (*p != '\0' && std::isdigit(*p)) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (negative) {
        value = 0 - value;
    }
    return static_cast<int64_t>(value);
}

int compare_numbers(const char *op, int64_t x, int64_t y) {
    for (const IntegerRow &row : integer_table) {
        if (!is_word(op, row.word)) {
            continue;
        }
        switch (row.op) {
        case Compare::eq:
            return x == y ? 1 : 0;
        case Compare::ne:
            return x != y ? 1 : 0;
        case Compare::gt:
            return x > y ? 1 : 0;
        case Compare::lt:
            return x < y ? 1 : 0;
        case Compare::ge:
            return x >= y ? 1 : 0;
        case Compare::le:
            return x <= y ? 1 : 0;
        }
    }
    return -1;
}
