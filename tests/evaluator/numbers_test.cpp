// SPDX-License-Identifier: MIT
// Integer comparisons and the conversion of their operands.
#include "cases.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale.h>

using namespace evaluator;

namespace {

struct Conversion {
    std::string word;
    std::string value; // the same number written plainly in decimal
};

// Each word must equal its value, on either side of the operator.
void check_conversions(const std::vector<Conversion> &conversions) {
    std::vector<Case> cases;
    for (const Conversion &c : conversions) {
        cases.push_back({{c.word, "-eq", c.value}, 0});
        cases.push_back({{c.value, "-ne", c.word}, 1});
    }
    check_cases(cases);
}

bool have_utf8_locale() {
    const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (loc == nullptr) {
        return false;
    }
    freelocale(loc);
    return true;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every operator on pairs (x, y) with x < y, x = y and x > y.
void check_all_operators(const Pairs &less, const Pairs &equal, const Pairs &greater) {
    // Exit statuses for x < y, x = y and x > y, in that order.
    const std::vector<std::pair<std::string, std::string>> operators = {
        {"-eq", "101"}, {"-ne", "010"}, {"-gt", "110"},
        {"-lt", "011"}, {"-ge", "100"}, {"-le", "001"},
    };
    const Pairs *pairs[3] = {&less, &equal, &greater};
    std::vector<Case> cases;
    for (const auto &[op, statuses] : operators) {
        for (int relation = 0; relation < 3; ++relation) {
            for (const auto &[x, y] : *pairs[relation]) {
                cases.push_back({{x, op, y}, statuses[relation] - '0'});
            }
        }
    }
    check_cases(cases);
}

} // namespace

TEST(EvaluatorNumbers, AllSixOperatorsCompareSignedNumbers) {
    check_all_operators(
        {{"-1", "1"}, {"9", "10"}, {"-9223372036854775808", "9223372036854775807"}},
        {{"5", "5"}, {"-7", "-7"}, {"0", "-0"}},
        {{"1", "-1"}, {"10", "9"}, {"9223372036854775807", "-9223372036854775808"}});
}

TEST(EvaluatorNumbers, ComparisonsUseAllSixtyFourBits) {
    // Each pair agrees in its low 32 bits and differs only above bit 31,
    // so a comparison of narrower numbers would find it equal.
    check_all_operators(
        {
            {"0", "4294967296"},
            {"-4294967296", "0"},
            {"-4294967295", "1"},
            {"-1", "4294967295"},
            {"-9223372036854775808", "0"},
            {"-8589934592", "-4294967296"},
            {"-2147483648", "2147483648"},
        },
        {{"4294967296", "04294967296"}, {"-4294967296", "-4294967296"}},
        {
            {"4294967296", "0"},
            {"4294967297", "1"},
            {"9223372036854775807", "-1"},
            {"2147483648", "-2147483648"},
            {"6442450944", "2147483648"},
        });
}

TEST(EvaluatorNumbers, OnlySpacesAndOneSignMayPrecedeTheDigits) {
    check_conversions({
        {"0", "0"},
        {"7", "7"},
        {"010", "10"},
        {"0000000000000000000000000000000000000012", "12"},
        {"-0", "0"},
        {"+0", "0"},
        {" 1", "1"},
        {"    42", "42"},
        {" -3", "-3"},
        {" +3", "3"},
        {"+5", "5"},
        {"-5", "-5"},
        // Only the space character is skipped.
        {"\t1", "0"},
        {"\n1", "0"},
        {"\v1", "0"},
        {"\r1", "0"},
        {" \t1", "0"},
        // At most one sign, directly before the digits.
        {"--3", "0"},
        {"-+3", "0"},
        {"+-3", "0"},
        {"++3", "0"},
        {"- 3", "0"},
        {"+ 3", "0"},
        {"-", "0"},
        {"+", "0"},
        {"", "0"},
        {"   ", "0"},
    });
}

TEST(EvaluatorNumbers, TrailingCharactersAreIgnored) {
    check_conversions({
        {"1x", "1"},
        {"12abc34", "12"},
        {"1 2", "1"},
        {"1.9", "1"},
        {"0x10", "0"},
        {"1e3", "1"},
        {"a", "0"},
        {"x1", "0"},
        {"3 ", "3"},
        {"-4-", "-4"},
        {"5\t", "5"},
    });
}

TEST(EvaluatorNumbers, OverflowWrapsAroundModuloTwoToTheSixtyFour) {
    check_conversions({
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "9223372036854775807"},
        {"18446744073709551615", "-1"},
        {"18446744073709551616", "0"},
        {"18446744073709551617", "1"},
        {"-18446744073709551615", "1"},
        {"36893488147419103232", "0"},
        {"10000000000000000000000000000000000000000", "-5047021154770878464"},
        {"999999999999999999999999999999", "5076944270305263615"},
    });
    check_cases({
        {{"9223372036854775808", "-lt", "0"}, 0},
        {{"-9223372036854775808", "-lt", "-9223372036854775807"}, 0},
        {{"-1", "-lt", "18446744073709551614"}, 1},
        {{"-9223372036854775808", "-eq", "9223372036854775808"}, 0},
    });
}

TEST(EvaluatorNumbers, IntegerOperatorsFetchTheirThirdWordFirst) {
    // "9 -gt 10" is a row of the operator table; leading zeros, a space
    // before the digit, trailing letters and the empty word are rows of
    // the conversion tables.
    check_cases({
        {{"\t1", "-eq", "1"}, 1},
        {{" -3", "-lt", "0"}, 0},
        {{"a", "-eq", "b"}, 0},
        {{"-5", "-lt", "+5"}, 0},
        {{"1", "-eq", "1", "-a", "2", "-gt", "1"}, 0},
        {{"1", "-eq", "1", "-a", "2", "-gt", "3"}, 1},
        {{"(", "3", "-le", "2", ")", "-o", "4", "-ge", "4"}, 0},
        {{"!", "1", "-ne", "2"}, 1},
        // Integer operators get no look-ahead: the dispatch takes them.
        {{"-z", "-eq", "0"}, 1},
        {{"-n", "-eq", "0"}, 0},
        {{"!", "-ne", "0"}, 2, "", argument_expected},
        {{"!", "-ne", "0", "1"}, 2, unknown_operator("0"), ""},
        // The third word is fetched before the operator word is judged.
        {{"1", "-eq"}, 2, "", argument_expected},
        {{"1", "x"}, 2, "", argument_expected},
        {{"1", "-eq", "1", "-a", "1", "-lt"}, 2, "", argument_expected},
        {{"1", "x", "1"}, 2, unknown_operator("x"), ""},
        {{"1", "-eq ", "1"}, 2, unknown_operator("-eq "), ""},
        {{"1", "eq", "1"}, 2, unknown_operator("eq"), ""},
        {{"1", "-Lt", "2"}, 2, unknown_operator("-Lt"), ""},
        {{"1", "-lt", "2", "-a", "1", "-lte", "2"}, 2, unknown_operator("-lte"), ""},
    });
}

TEST(EvaluatorNumbers, NonAsciiBytesAreNeverDigits) {
    if (!have_utf8_locale()) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // Every byte above 127, after a digit and before one, in one chained
    // expression each: a single byte taken as a digit makes it false.
    std::vector<std::string> after{"-n", "x"};
    std::vector<std::string> before{"-n", "x"};
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        const std::string b(1, static_cast<char>(byte));
        after.insert(after.end(), {"-a", "7" + b, "-eq", "7"});
        before.insert(before.end(), {"-a", b + "5", "-eq", "0"});
    }
    const std::vector<Case> cases = {
        {{"\xd9\xa3", "-eq", "0"}, 0},
        {{"\xd9\xa3", "-eq", "3"}, 1},
        {{"1\xd9\xa3", "-eq", "1"}, 0},
        {{"4", "-eq", "\xd9\xa4"}, 1},
        {{"\xb2", "-eq", "0"}, 0},
        {{"1\xb2", "-eq", "1"}, 0},
        {{"\xc2\xb2", "-eq", "2"}, 1},
        {{"\xef\xbc\x93", "-eq", "0"}, 0},
        {{"\xc2\xa0"
          "1",
          "-eq", "0"},
         0},
        {{"-\xd9\xa3", "-eq", "0"}, 0},
        {after, 0},
        {before, 0},
    };
    for (const std::string setting :
         {"LC_ALL=C.UTF-8", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8", "LC_ALL=C", ""}) {
        SCOPED_TRACE(setting.empty() ? "no locale variables" : setting);
        harness::Spawn base = spawn_for();
        if (!setting.empty()) {
            base.env.push_back(setting);
        }
        check_cases(cases, base);
    }
}
