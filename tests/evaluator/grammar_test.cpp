// Connectives, negation, parentheses, the look-ahead for "=" and "!=",
// the infix stage and where each syntax diagnostic arises.
#include "cases.h"

#include <gtest/gtest.h>

using namespace evaluator;

TEST(EvaluatorGrammar, Negation) {
    check_cases({
        {plain, {"!", "x"}, 1},
        {plain, {"!", ""}, 0},
        {plain, {"!", "!", "x"}, 0},
        {plain, {"!", "!", ""}, 1},
        {plain, {"!", "!", "!", "x"}, 1},
        {plain, {"!", "!", "!", ""}, 0},
        {plain, {"!", "-n", ""}, 0},
        {plain, {"!", "-z", ""}, 1},
        {plain, {"!", "!"}, 2, "", argument_expected},
        {plain, {"!", "!", "!"}, 2, "", argument_expected},
        {plain, {"!"}, 0},
        // "!" negates one primary, not the rest of the and-expression.
        {plain, {"!", "", "-a", ""}, 1},
        {plain, {"!", "x", "-o", "x"}, 0},
        {plain, {"!", "x", "-a", "x"}, 1},
        {plain, {"x", "-a", "!", ""}, 0},
        {plain, {"x", "-a", "!", "x"}, 1},
        {plain, {"!", "!", "x", "-a", "y"}, 0},
        {plain, {"!", "(", "-z", "", ")"}, 1},
        {plain, {"!", "(", "-n", "x", "-a", "-n", "", ")"}, 0},
        {plain, {"!", "x", "-a"}, 1},
    });
}

TEST(EvaluatorGrammar, PrecedenceAndGrouping) {
    check_cases({
        // "-a" binds tighter than "-o".
        {plain, {"a", "-o", "b", "-a", ""}, 0},
        {plain, {"", "-a", "y", "-o", "z"}, 0},
        {plain, {"x", "-o", "", "-a", ""}, 0},
        {plain, {"", "-a", "", "-o", "x"}, 0},
        {plain, {"", "-o", "x", "-a", ""}, 1},
        // Parentheses regroup.
        {plain, {"-n", "x", "-o", "-n", "", "-a", "-n", ""}, 0},
        {plain, {"(", "-n", "x", "-o", "-n", "", ")", "-a", "-n", ""}, 1},
        {plain, {"-n", "x", "-o", "(", "-n", "", "-a", "-n", "", ")"}, 0},
        {plain,
         {"(", "-z", "x", "-o", "-n", "x", ")", "-a", "(", "-n", "x", "-o", "-z", "x", ")"},
         0},
        {plain, {"(", "-n", "x", ")"}, 0},
        {plain, {"(", "-z", "x", ")"}, 1},
        {plain, {"(", "-n", "x", ")", "-o", "y"}, 0},
        {plain, {"(", "(", "x", "=", "x", ")", ")"}, 0},
        {plain, {"(", "(", "x", "=", "y", ")", ")"}, 1},
        {plain, {"(", "!", "-n", "x", ")", "-o", "(", "!", "-n", "", ")"}, 0},
        {plain, {"(", "x", "=", "x", ")", "-a", "(", "y", "!=", "y", ")"}, 1},
        // Long chains in both connectives, mixed.
        {plain, {"", "-o", "", "-o", "", "-o", "", "-o", "x"}, 0},
        {plain, {"", "-o", "", "-o", "", "-o", "", "-o", ""}, 1},
        {plain, {"x", "-a", "x", "-a", "x", "-a", "x", "-a", ""}, 1},
        {plain, {"", "-a", "x", "-o", "x", "-a", "", "-o", "x", "-a", "x"}, 0},
        {plain, {"", "-a", "x", "-o", "x", "-a", "", "-o", "x", "-a", ""}, 1},
    });
}

TEST(EvaluatorGrammar, LookAheadForComparisons) {
    check_cases({
        {plain, {"-f", "=", "-f"}, 0},
        {plain, {"-n", "=", "-n"}, 0},
        {plain, {"-n", "!=", "-n"}, 1},
        {plain, {"-z", "=", "x"}, 1},
        {plain, {"-d", "!=", "x"}, 0},
        {plain, {"-t", "=", "x"}, 1},
        {plain, {"-t", "=", "-t"}, 0},
        {plain, {"!", "=", "x"}, 1},
        {plain, {"!", "=", "!"}, 0},
        {plain, {"!", "!=", "x"}, 0},
        {plain, {"=", "=", "="}, 0},
        {plain, {"!=", "!=", "!="}, 1},
        {plain, {"!=", "=", "!="}, 0},
        {plain, {"-a", "=", "-a"}, 0},
        {plain, {"-o", "!=", "-o"}, 1},
        {plain, {")", "=", ")"}, 0},
        // "(" is tested before the look-ahead.
        {plain, {"(", "=", "("}, 2, "", argument_expected},
        {plain, {"(", "=", "(", ")"}, 2, unknown_operator("("), ""},
        {plain, {"(", "=", "=", "=", ")"}, 0},
        // The leading "!" of an and-expression is taken before any
        // look-ahead; the primary then starts at "=".
        {plain, {"!", "=", "x", "-a", "y"}, 2, unknown_operator("x"), ""},
        {plain, {"!", "=", "x", "-a"}, 2, unknown_operator("x"), ""},
        {plain, {"!", "=", "!", "-a", "x"}, 2, unknown_operator("!"), ""},
        {plain, {"x", "-a", "!", "=", "!"}, 2, "", argument_expected},
        {plain, {"!", "!", "=", "!", "-a", "x"}, 1},
        {plain, {"=", "="}, 2, "", argument_expected},
        {plain, {"-f", "="}, 2, "", argument_expected},
        {plain, {"!", "!="}, 2, "", argument_expected},
    });
}

TEST(EvaluatorGrammar, StringOperators) {
    check_cases({
        {plain, {"", "=", ""}, 0},
        {plain, {"a", "=", "a"}, 0},
        {plain, {"a", "=", "ab"}, 1},
        {plain, {"ab", "=", "a"}, 1},
        {plain, {"a", "=", "A"}, 1},
        {plain, {"a", "!=", "A"}, 0},
        {plain, {"abc", "!=", "abc"}, 1},
        {plain, {"abc", "!=", "abd"}, 0},
        {plain, {"1", "=", "01"}, 1},
        {plain, {" x", "=", "x"}, 1},
        {plain, {"\xc3\xa9", "=", "\xc3\xa9"}, 0},
        {plain, {"\xc3\xa9", "=", "e\xcc\x81"}, 1},
        {plain, {"-n", ""}, 1},
        {plain, {"-n", "x"}, 0},
        {plain, {"-n", " "}, 0},
        {plain, {"-z", ""}, 0},
        {plain, {"-z", "x"}, 1},
        {plain, {"-n", "-a", "y"}, 0},
        {plain, {"-z", "-o"}, 1},
        {plain, {"-n", "-n", "-a", "-z", "-z"}, 1},
        {plain, {"x", "=", "x", "-a"}, 2, "", argument_expected},
        {plain, {"-n"}, 0},
        {plain, {"!", "-n"}, 2, "", argument_expected},
        {plain, {"!", "-z"}, 2, "", argument_expected},
    });
}

TEST(EvaluatorGrammar, OperatorWordsMatchWholeWords) {
    check_cases({
        {plain, {"x", "==", "x"}, 2, unknown_operator("=="), ""},
        {plain, {"x", "= ", "x"}, 2, unknown_operator("= "), ""},
        {plain, {"x", "-eqx", "x"}, 2, unknown_operator("-eqx"), ""},
        {plain, {"1", "-EQ", "1"}, 2, unknown_operator("-EQ"), ""},
        {plain, {"1", "-e", "1"}, 2, unknown_operator("-e"), ""},
        {plain, {"x", "-ox", "y"}, 2, unknown_operator("-ox"), ""},
        {plain, {"x", "-A", "y"}, 2, unknown_operator("-A"), ""},
        {plain, {"x", "-o ", "y", "z"}, 2, unknown_operator("-o "), ""},
        {plain, {"x", "y", "z"}, 2, unknown_operator("y"), ""},
        {plain, {"x", ")", "z"}, 2, unknown_operator(")"), ""},
        {plain, {"x", "(", "z"}, 2, unknown_operator("("), ""},
        {plain, {"x", "!", "z"}, 2, unknown_operator("!"), ""},
        {plain, {"x", "-n", "z"}, 2, unknown_operator("-n"), ""},
        {plain, {"x", "", "z"}, 2, unknown_operator(""), ""},
        {plain, {"-N", "x", "y"}, 2, unknown_operator("x"), ""},
        {plain, {"-nx", "y", "z"}, 2, unknown_operator("y"), ""},
        {plain, {"((", "x", ")"}, 2, unknown_operator("x"), ""},
        {plain, {"-N", "x"}, 2, "", argument_expected},
        {plain, {"!!", "x"}, 2, "", argument_expected},
        {plain, {"!!", "=", "!!"}, 0},
        // Only the word is echoed, whatever its bytes.
        {plain, {"x", "-\xff\n", "y"}, 2, unknown_operator("-\xff\n"), ""},
        {plain, {"x", "%s%n", "y"}, 2, unknown_operator("%s%n"), ""},
    });
}

TEST(EvaluatorGrammar, ParenthesisDiagnostics) {
    check_cases({
        {plain, {"(", "x", ")"}, 2, "", argument_expected},
        {plain, {"(", "x", ")", "-a", "y"}, 2, unknown_operator(")"), ""},
        {plain, {"(", "-n", "x"}, 2, "", argument_expected},
        {plain, {"(", "-n", "x", "y"}, 2, "", paren_expected},
        {plain, {"(", "x", "=", "x", "y"}, 2, "", paren_expected},
        {plain, {"(", "x", "=", "x", "("}, 2, "", paren_expected},
        {plain, {"(", "-n", "x", "-n", "y", ")"}, 2, "", paren_expected},
        {plain, {"(", "x", "=", "x"}, 2, "", argument_expected},
        {plain, {"(", "x", "=", "x", "-a"}, 2, "", argument_expected},
        {plain, {"(", "x", "=", "x", "-o", "y", "=", "y"}, 2, "", argument_expected},
        {plain, {"(", "(", "x", "=", "x", ")"}, 2, "", argument_expected},
        {plain, {"(", "(", "x", "=", "x", ")", "y"}, 2, "", paren_expected},
        {plain, {"(", ")"}, 2, "", argument_expected},
        {plain, {"(", "(", ")"}, 2, "", argument_expected},
        {plain, {"(", "!"}, 2, "", argument_expected},
        // A bare string cannot stand before ")": that is its operator word.
        {plain, {"(", "x", "-a", "y", ")"}, 2, "", argument_expected},
        {plain, {"(", "-n", "x", "-o", "", ")"}, 2, "", argument_expected},
        {plain, {"(", "!", ")"}, 2, "", argument_expected},
        {plain, {"(", "!", ")", ")"}, 2, "", argument_expected},
        {plain, {"(", "-n", ")", ")"}, 0},
        {plain, {")", "x"}, 2, "", argument_expected},
        {plain, {")", "x", ")"}, 2, unknown_operator("x"), ""},
    });
}

TEST(EvaluatorGrammar, MissingWords) {
    check_cases({
        {plain, {"x", "-a", "y", "-o"}, 2, "", argument_expected},
        {plain, {"x", "-o", "y", "-a"}, 2, "", argument_expected},
        {plain, {"x", "=", "x", "-o"}, 2, "", argument_expected},
        {plain, {"x", "-a", "-n", "-a"}, 0},
        {plain, {"x", "-a", "!", "-a"}, 1},
        {plain, {"x", "-o", "!", "!"}, 2, "", argument_expected},
        {plain, {"x", "-a", "!", "!"}, 2, "", argument_expected},
        {plain, {"x", "-o", "-n", "x", "-a", "-f"}, 2, "", argument_expected},
        {plain, {"x", "-o", "y", "-eq"}, 2, "", argument_expected},
        {plain, {"x", "-o", "y", "junk"}, 2, "", argument_expected},
        {plain, {"x", "-o", "y", "!="}, 2, "", argument_expected},
    });
}

TEST(EvaluatorGrammar, NoShortCircuit) {
    // The right side is parsed even when the left has decided.
    check_cases({
        {plain, {"x", "-o", "!", "!"}, 2, "", argument_expected},
        {plain, {"", "-a", "x", "y", "z"}, 2, unknown_operator("y"), ""},
        {plain, {"x", "-o", "x", "y", "z"}, 2, unknown_operator("y"), ""},
        {plain, {"x", "-o", "(", "-n", "x", "y"}, 2, "", paren_expected},
        {plain, {"", "-a", "(", "x"}, 2, "", argument_expected},
        {plain,
         {"x", "-o", "1", "-lt", "2", "-o", "a", "-foo", "b"},
         2,
         unknown_operator("-foo"),
         ""},
        {plain, {"(", "x", "-o", "x", "y", "z", ")"}, 2, unknown_operator("y"), ""},
    });
}
