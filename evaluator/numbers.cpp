// SPDX-License-Identifier: MIT
// Integer operands: a word is a number only when it is one, whole, and
// fits in 64 bits.
#include "evaluator.h"

namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int64_t parse_number(const char *word) {
    const auto *p = reinterpret_cast<const unsigned char *>(word);
    while (is_blank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (!is_digit(*p)) {
        fail("not an integer", word);
    }
    // Accumulated as a magnitude, which for the most negative number is one
    // more than the largest positive one.
    const uint64_t most = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    bool too_large = false;
    for (; is_digit(*p); ++p) {
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (value > (most - digit) / 10) {
            too_large = true;
        } else {
            value = value * 10 + digit;
        }
    }
    while (is_blank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        fail("not an integer", word);
    }
    if (too_large) {
        fail("out of range", word);
    }
    // Two's complement: the negated magnitude, in unsigned arithmetic.
    return static_cast<int64_t>(negative ? 0 - value : value);
}
