// SPDX-License-Identifier: MIT
// Integer comparisons and the strict reading of their operands.
#include "cases.h"

#include <gtest/gtest.h>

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

TEST(EvaluatorNumbers, BlanksAroundOneSignAndTheDigitsAreANumber) {
    check_conversions({
        {"0", "0"},
        {"7", "7"},
        {"010", "10"},
        {"0000000000000000000000000000000000000012", "12"},
        {"-0", "0"},
        {"+0", "0"},
        {"+5", "5"},
        {"-5", "-5"},
        // Spaces and tabs before the sign and after the digits.
        {" 1", "1"},
        {"    42", "42"},
        {"\t1", "1"},
        {" \t 1", "1"},
        {" -3", "-3"},
        {"\t+3", "3"},
        {"3 ", "3"},
        {"5\t", "5"},
        {" -7 \t", "-7"},
    });
}

TEST(EvaluatorNumbers, AnyOtherWordIsNotAnInteger) {
    std::vector<Case> cases;
    for (const std::string word : {"",
                                   " ",
                                   "\t",
                                   "-",
                                   "+",
                                   "--3",
                                   "-+3",
                                   "+-3",
                                   "++3",
                                   "- 3",
                                   "+ 3",
                                   "\n1",
                                   "\v1",
                                   "\r1",
                                   "1\n",
                                   "1x",
                                   "x1",
                                   "12abc34",
                                   "1 2",
                                   "1.9",
                                   "0x10",
                                   "1e3",
                                   "a",
                                   "-4-",
                                   "1_000",
                                   "\xd9\xa3",
                                   "1\xd9\xa3",
                                   "\xb2",
                                   "\xc2\xa0"
                                   "1"}) {
        cases.push_back({{word, "-eq", "0"}, 2, "", not_an_integer(word)});
        cases.push_back({{"0", "-ne", word}, 2, "", not_an_integer(word)});
    }
    check_cases(in_both_forms(cases));
}

TEST(EvaluatorNumbers, NumbersBeyondSixtyFourBitsAreOutOfRange) {
    check_conversions({
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {" 09223372036854775807 ", "9223372036854775807"},
        {"-0009223372036854775808", "-9223372036854775808"},
    });
    std::vector<Case> cases;
    for (const std::string word :
         {"9223372036854775808", "+9223372036854775808", "-9223372036854775809",
          "18446744073709551615", "18446744073709551616", "-18446744073709551616",
          "99999999999999999999999999999999", " 10000000000000000000\t"}) {
        cases.push_back({{word, "-gt", "0"}, 2, "", out_of_range(word)});
        cases.push_back({{"0", "-lt", word}, 2, "", out_of_range(word)});
    }
    check_cases(in_both_forms(cases));
}

TEST(EvaluatorNumbers, TheOperatorIsJudgedFirstThenTheLeftWordThenTheRight) {
    check_cases(in_both_forms({
        // The operator word, as soon as it is read.
        {{"1", "x"}, 2, "", unknown_operator("x")},
        {{"1", "x", "1"}, 2, "", unknown_operator("x")},
        {{"a", "x", "b"}, 2, "", unknown_operator("x")},
        {{"1", "-eq ", "1"}, 2, "", unknown_operator("-eq ")},
        {{"1", "eq", "1"}, 2, "", unknown_operator("eq")},
        {{"1", "-Lt", "2"}, 2, "", unknown_operator("-Lt")},
        {{"1", "-lt", "2", "-a", "1", "-lte", "2"}, 2, "", unknown_operator("-lte")},
        {{"1", "-lt", "2", "-a", "1", "-lte"}, 2, "", unknown_operator("-lte")},
        // Then the third word, which a known operator needs.
        {{"1", "-eq"}, 2, "", argument_expected},
        {{"a", "-eq"}, 2, "", argument_expected},
        {{"1", "-eq", "1", "-a", "1", "-lt"}, 2, "", argument_expected},
        // Then the left word and the right one.
        {{"a", "-eq", "b"}, 2, "", not_an_integer("a")},
        {{"1", "-eq", "b"}, 2, "", not_an_integer("b")},
        {{"a", "-eq", "99999999999999999999"}, 2, "", not_an_integer("a")},
        {{"99999999999999999999", "-eq", "a"}, 2, "", out_of_range("99999999999999999999")},
        // In the grammar as well, and only once the word is reached.
        {{"1", "-eq", "1", "-a", "2", "-gt", "x"}, 2, "", not_an_integer("x")},
        {{"x", "-eq", "1", "-a", "2", "-gt", "y"}, 2, "", not_an_integer("x")},
        {{"", "-a", "1", "-eq", "1", "-o", "z", "-lt", "1"}, 2, "", not_an_integer("z")},
        {{"-n", "-eq", "-a", "1", "-eq", "1"}, 0},
    }));
}

TEST(EvaluatorNumbers, IntegerOperatorsCompareInTheGrammar) {
    check_cases({
        {{" -3", "-lt", "0"}, 0},
        {{"-5", "-lt", "+5"}, 0},
        {{"1", "-eq", "1", "-a", "2", "-gt", "1"}, 0},
        {{"1", "-eq", "1", "-a", "2", "-gt", "3"}, 1},
        {{"(", "3", "-le", "2", ")", "-o", "4", "-ge", "4"}, 0},
        {{"!", "1", "-ne", "2"}, 1},
        // Integer operators get no look-ahead: a primary's first word
        // takes them as its operand.
        {{"x", "-a", "-z", "-eq"}, 1},
        {{"x", "-a", "-n", "-eq"}, 0},
        {{"!", "-ne", "0", "1"}, 2, "", unknown_operator("0")},
    });
}

TEST(EvaluatorNumbers, OnlyAsciiDigitsInAnyLocale) {
    // Digits of other scripts, superscripts and bytes of no character are
    // not digits, whatever the locale says of them.
    std::vector<Case> cases;
    for (const std::string word :
         {"\xd9\xa3", "1\xd9\xa3", "\xb2", "1\xb2", "\xc2\xb2", "\xef\xbc\x93",
          "\xc2\xa0"
          "1",
          "-\xd9\xa3"}) {
        cases.push_back({{word, "-eq", "0"}, 2, "", not_an_integer(word)});
    }
    for (int byte = 0x80; byte <= 0xff; byte += 0x11) {
        const std::string word = "7" + std::string(1, static_cast<char>(byte));
        cases.push_back({{word, "-eq", "7"}, 2, "", not_an_integer(word)});
    }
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
