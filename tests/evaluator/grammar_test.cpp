// SPDX-License-Identifier: MIT
// Connectives, negation, parentheses, the look-ahead for the string
// operators, the infix stage and where each syntax diagnostic arises.
#include "cases.h"

#include <gtest/gtest.h>

using namespace evaluator;

// A row gives the words, the expected status and, where listed, standard output and then standard
// error. Status 0 is true, 1 is false and 2 is an error. The unknown-operator line is expected on
// standard output, the other diagnostics on standard error, so swapping the last two fields
// changes what a row demands.
TEST(EvaluatorGrammar, NegationFlipsTheOnePrimaryThatFollows) {
    // In the row `! "" -a "" -o ""` the negation makes the first operand true, the "-a" with an
    // empty string makes the term false, and the "-o" adds another false, hence 1. Negating the
    // whole and-expression would give 0. A run of "!" is used up as negations, so `x -a ! ! !` is
    // left without a primary and is an error.
    check_cases({
        {{"!", "x"}, 1},
        {{"!", ""}, 0},
        {{"!", "!", "x"}, 0},
        {{"!", "!", ""}, 1},
        {{"!", "!", "!", "x"}, 1},
        {{"!", "!", "!", ""}, 0},
        {{"!", "-n", ""}, 0},
        {{"!", "-z", ""}, 1},
        {{"x", "-a", "!", "!", "!"}, 2, "", argument_expected},
        // "!" negates one primary, not the rest of the and-expression.
        {{"!", "", "-a", "", "-o", ""}, 1},
        {{"!", "x", "-o", "x", "-a", "x"}, 0},
        {{"!", "x", "-a", "x", "-a", "x"}, 1},
        {{"x", "-a", "!", ""}, 0},
        {{"x", "-a", "!", "x"}, 1},
        {{"!", "!", "x", "-a", "y"}, 0},
        {{"!", "(", "-z", "", ")"}, 1},
        {{"!", "(", "-n", "x", "-a", "-n", "", ")"}, 0},
        {{"!", "x", "-a"}, 2, "", argument_expected},
    });
}

// A row guards precedence only if the other grouping would give a different status. `"" -a y -o z`
// is 0 as (false and true) or true, but would be 1 if "-o" bound tighter. Keep that property when
// changing operands.
TEST(EvaluatorGrammar, AndBindsTighterThanOrAndParenthesesRegroup) {
    // The last two rows differ in one word. Their and-terms are false, false and then true or
    // false, so the final operand alone moves the status from 0 to 1.
    check_cases({
        // "-a" binds tighter than "-o".
        {{"a", "-o", "b", "-a", ""}, 0},
        {{"", "-a", "y", "-o", "z"}, 0},
        {{"x", "-o", "", "-a", ""}, 0},
        {{"", "-a", "", "-o", "x"}, 0},
        {{"", "-o", "x", "-a", ""}, 1},
        // Parentheses regroup.
        {{"-n", "x", "-o", "-n", "", "-a", "-n", ""}, 0},
        {{"(", "-n", "x", "-o", "-n", "", ")", "-a", "-n", ""}, 1},
        {{"-n", "x", "-o", "(", "-n", "", "-a", "-n", "", ")"}, 0},
        {{"(", "-z", "x", "-o", "-n", "x", ")", "-a", "(", "-n", "x", "-o", "-z", "x", ")"}, 0},
        {{"(", "-n", "x", ")"}, 0},
        {{"(", "-z", "x", ")"}, 1},
        {{"(", "-n", "x", ")", "-o", "y"}, 0},
        {{"(", "(", "x", "=", "x", ")", ")"}, 0},
        {{"(", "(", "x", "=", "y", ")", ")"}, 1},
        {{"(", "!", "-n", "x", ")", "-o", "(", "!", "-n", "", ")"}, 0},
        {{"(", "x", "=", "x", ")", "-a", "(", "y", "!=", "y", ")"}, 1},
        // Long chains in both connectives, mixed.
        {{"", "-o", "", "-o", "", "-o", "", "-o", "x"}, 0},
        {{"", "-o", "", "-o", "", "-o", "", "-o", ""}, 1},
        {{"x", "-a", "x", "-a", "x", "-a", "x", "-a", ""}, 1},
        {{"", "-a", "x", "-o", "x", "-a", "", "-o", "x", "-a", "x"}, 0},
        {{"", "-a", "x", "-o", "x", "-a", "", "-o", "x", "-a", ""}, 1},
    });
}

TEST(EvaluatorGrammar, AStringOperatorAfterAWordMakesItAString) {
    check_cases({
        {{"-f", "=", "-f"}, 0},
        {{"-n", "=", "-n"}, 0},
        {{"-n", "!=", "-n"}, 1},
        {{"-z", "=", "x"}, 1},
        {{"-d", "!=", "x"}, 0},
        {{"-t", "=", "x"}, 1},
        {{"-t", "=", "-t"}, 0},
        {{"!", "=", "x"}, 1},
        {{"!", "=", "!"}, 0},
        {{"!", "!=", "x"}, 0},
        {{"=", "=", "="}, 0},
        {{"!=", "!=", "!="}, 1},
        {{"!=", "=", "!="}, 0},
        {{"-a", "=", "-a"}, 0},
        {{"-o", "!=", "-o"}, 1},
        {{")", "=", ")"}, 0},
        // "(" and "!" as well, in any place of the grammar.
        {{"x", "-a", "(", "=", "("}, 0},
        {{"x", "-a", "(", "!=", "("}, 1},
        {{"(", "=", "(", ")"}, 2, "", unexpected(")")},
        {{"(", "=", "=", "=", ")"}, 2, "", unexpected("=")},
        {{"!", "=", "x", "-a", "y"}, 1},
        {{"!", "=", "x", "-a"}, 2, "", argument_expected},
        {{"!", "=", "!", "-a", "x"}, 0},
        {{"x", "-a", "!", "=", "!"}, 0},
        {{"!", "!", "=", "!", "-a", "x"}, 1},
        {{"=", "="}, 2, "", argument_expected},
        {{"x", "-a", "-f", "="}, 2, "", argument_expected},
        {{"x", "-a", "!", "!", "!="}, 2, "", argument_expected},
        // So does every other string operator.
        {{"x", "-a", "-f", "==", "-f"}, 0},
        {{"x", "-a", "-n", "<", "-z"}, 0},
        {{"x", "-a", "-z", ">", "-n"}, 0},
        {{"x", "-a", "!", "!", "<", "!"}, 0},
        {{"!", "<", "x", "-a", "y"}, 0},
        {{"x", "-a", "-f", "<"}, 2, "", argument_expected},
    });
}

// No numeric value, case folding or Unicode normalisation enters a comparison: "1" differs from
// "01", and the one-character and combining spellings of the same accented letter differ as well.
TEST(EvaluatorGrammar, StringTestsCompareBytes) {
    // With three words a connective in the middle wins over a unary operator in front: `-n -a y`
    // joins two non-empty strings and gives 0. With two words, `-z -o` tests the string "-o" and
    // gives 1.
    check_cases({
        {{"", "=", ""}, 0},
        {{"a", "=", "a"}, 0},
        {{"a", "=", "ab"}, 1},
        {{"ab", "=", "a"}, 1},
        {{"a", "=", "A"}, 1},
        {{"a", "!=", "A"}, 0},
        {{"abc", "!=", "abc"}, 1},
        {{"abc", "!=", "abd"}, 0},
        {{"1", "=", "01"}, 1},
        {{" x", "=", "x"}, 1},
        {{"\xc3\xa9", "=", "\xc3\xa9"}, 0},
        {{"\xc3\xa9", "=", "e\xcc\x81"}, 1},
        {{"-n", ""}, 1},
        {{"-n", "x"}, 0},
        {{"-n", " "}, 0},
        {{"-z", ""}, 0},
        {{"-z", "x"}, 1},
        {{"-n", "-a", "y"}, 0},
        {{"-z", "-o"}, 1},
        {{"-n", "-n", "-a", "-z", "-z"}, 1},
        {{"x", "=", "x", "-a"}, 2, "", argument_expected},
        {{"x", "-a", "!", "-n"}, 2, "", argument_expected},
        {{"x", "-a", "!", "-z"}, 2, "", argument_expected},
    });
}

TEST(EvaluatorGrammar, OperatorWordsMatchWholeWords) {
    check_cases({
        {{"x", "===", "x"}, 2, "", unknown_operator("===")},
        {{"x", "<=", "x"}, 2, "", unknown_operator("<=")},
        {{"x", "-NT", "x"}, 2, "", unknown_operator("-NT")},
        {{"x", "= ", "x"}, 2, "", unknown_operator("= ")},
        {{"x", "-eqx", "x"}, 2, "", unknown_operator("-eqx")},
        {{"1", "-EQ", "1"}, 2, "", unknown_operator("-EQ")},
        {{"1", "-e", "1"}, 2, "", unknown_operator("-e")},
        {{"x", "-ox", "y"}, 2, "", unknown_operator("-ox")},
        {{"x", "-A", "y"}, 2, "", unknown_operator("-A")},
        {{"x", "-o ", "y", "z"}, 2, "", unknown_operator("-o ")},
        {{"x", "y", "z"}, 2, "", unknown_operator("y")},
        {{"x", ")", "z"}, 2, "", unknown_operator(")")},
        {{"x", "(", "z"}, 2, "", unknown_operator("(")},
        {{"x", "!", "z"}, 2, "", unknown_operator("!")},
        {{"x", "-n", "z"}, 2, "", unknown_operator("-n")},
        {{"x", "", "z"}, 2, "", unknown_operator("")},
        // A first word of a dash and a letter is the one named.
        {{"-N", "x", "y"}, 2, "", unknown_operator("-N")},
        {{"-nx", "y", "z"}, 2, "", unknown_operator("y")},
        {{"((", "x", ")"}, 2, "", unknown_operator("x")},
        {{"-N", "x"}, 2, "", unknown_operator("-N")},
        {{"!!", "x"}, 2, "", unknown_operator("x")},
        {{"!!", "=", "!!"}, 0},
        // Only the word is echoed, whatever its bytes.
        {{"x", "-\xff\n", "y"}, 2, "", unknown_operator("-\xff\n")},
        {{"x", "%s%n", "y"}, 2, "", unknown_operator("%s%n")},
    });
}

TEST(EvaluatorGrammar, UnbalancedParenthesesAreDiagnosed) {
    check_cases({
        {{"(", "x", ")", "-a", "y"}, 2, "", unknown_operator(")")},
        {{"(", "x", ")", "-a", "(", "y", ")"}, 2, "", unknown_operator(")")},
        {{"(", "-n", "x"}, 2, "", argument_expected},
        {{"(", "-n", "x", "y"}, 2, "", paren_expected},
        {{"(", "x", "=", "x", "y"}, 2, "", paren_expected},
        {{"(", "x", "=", "x", "("}, 2, "", paren_expected},
        {{"(", "-n", "x", "-n", "y", ")"}, 2, "", paren_expected},
        {{"(", "x", "=", "x"}, 2, "", argument_expected},
        {{"(", "x", "=", "x", "-a"}, 2, "", argument_expected},
        {{"(", "x", "=", "x", "-o", "y", "=", "y"}, 2, "", argument_expected},
        {{"(", "(", "x", "=", "x", ")"}, 2, "", argument_expected},
        {{"(", "(", "x", "=", "x", ")", "y"}, 2, "", paren_expected},
        {{"(", ")"}, 2, "", argument_expected},
        {{"(", "(", ")", "-a", "x"}, 2, "", argument_expected},
        {{"(", "!"}, 2, "", argument_expected},
        // A bare string cannot stand before ")": that is its operator word.
        {{"(", "x", "-a", "y", ")"}, 2, "", unknown_operator(")")},
        {{"(", "-n", "x", "-o", "", ")"}, 2, "", unknown_operator(")")},
        {{"x", "-a", "(", "!", ")"}, 2, "", argument_expected},
        {{"x", "-a", "(", "!", ")", ")"}, 2, "", unknown_operator(")")},
        {{"x", "-a", "(", "-n", ")", ")"}, 0},
        {{")", "x"}, 2, "", unknown_operator("x")},
        {{")", "x", ")"}, 2, "", unknown_operator("x")},
    });
}

// Standard error that takes only a few bytes per write still gets the
// whole diagnostic: each short write is continued where it stopped, also
// in the middle of the "test: " prefix and of the message.
TEST(EvaluatorGrammar, ADiagnosticCutIntoShortWritesArrivesWhole) {
    // The prefix has six bytes, so a limit of 4 stops inside it while 7 can pass it whole; 1 cuts
    // at every byte.
    for (const char *most : {"1", "4", "7"}) {
        SCOPED_TRACE(std::string("at most ") + most + " bytes a write");
        // A fresh Spawn in each pass keeps the limits from piling up. It must be handed to
        // check_cases below, or the rows would run without the fault.
        harness::Spawn base = spawn_for();
        harness::preload_faults(base, {{"FAULT_STDERR_MAX", most}});
        // Only diagnostics on standard error belong here, because that is the stream being
        // limited; an unknown-operator row would not exercise it. "bcdefgh" has seven bytes, so a
        // limit of 4 must split it.
        check_cases(
            {
                {{"(", "-n", "x", "y"}, 2, "", paren_expected},
                {{"(", "-n", "x"}, 2, "", argument_expected},
                {bracket, {"x"}, 2, "", bracket_missing},
                // The word of the message comes in a write of its own.
                {{"a", "=", "a", "bcdefgh"}, 2, "", unexpected("bcdefgh")},
                {{"12x", "-eq", "12"}, 2, "", not_an_integer("12x")},
            },
            base);
    }
}

TEST(EvaluatorGrammar, AMissingWordIsDiagnosed) {
    check_cases({
        {{"x", "-a", "y", "-o"}, 2, "", argument_expected},
        {{"x", "-o", "y", "-a"}, 2, "", argument_expected},
        {{"x", "=", "x", "-o"}, 2, "", argument_expected},
        {{"x", "-a", "-n", "-a"}, 0},
        {{"x", "-a", "!", "-a"}, 1},
        {{"x", "-a", "!", "!"}, 2, "", argument_expected},
        {{"x", "-o", "-n", "x", "-a", "-f"}, 2, "", argument_expected},
        {{"x", "-o", "y", "-eq"}, 2, "", argument_expected},
        {{"x", "-o", "y", "junk"}, 2, "", unknown_operator("junk")},
        {{"x", "-o", "y", "!="}, 2, "", argument_expected},
    });
}

TEST(EvaluatorGrammar, TheRightSideIsAlwaysParsed) {
    // The right side is parsed even when the left has decided.
    check_cases({
        {{"x", "-o", "!", "!"}, 2, "", argument_expected},
        {{"", "-a", "x", "y", "z"}, 2, "", unknown_operator("y")},
        {{"x", "-o", "x", "y", "z"}, 2, "", unknown_operator("y")},
        {{"x", "-o", "(", "-n", "x", "y"}, 2, "", paren_expected},
        {{"", "-a", "(", "x"}, 2, "", argument_expected},
        {{"x", "-o", "1", "-lt", "2", "-o", "a", "-foo", "b"}, 2, "", unknown_operator("-foo")},
        {{"(", "x", "-o", "x", "y", "z", ")"}, 2, "", unknown_operator("y")},
    });
}

// The operator word is judged as soon as it is read: one that is none is
// named on standard error, with nothing on standard output, whether a
// right operand follows or not. A missing word at the end of the
// expression is still "argument expected".
TEST(EvaluatorGrammar, AnUnknownOperatorIsNamedAsSoonAsItIsRead) {
    check_cases(in_both_forms({
        {{"a", "b"}, 2, "", unknown_operator("b")},
        {{"1", "x"}, 2, "", unknown_operator("x")},
        {{"a", "b", "c", "d", "e"}, 2, "", unknown_operator("b")},
        {{"x", "-a", "y", "z"}, 2, "", unknown_operator("z")},
        {{"(", "a", "b"}, 2, "", unknown_operator("b")},
        {{"!", "a", "b"}, 2, "", unknown_operator("b")},
        {{"1", "-foo", "2"}, 2, "", unknown_operator("-foo")},
        {{"x", "-o", "1", "-foo", "2"}, 2, "", unknown_operator("-foo")},
        // A first word of a dash and one letter that is no primary: that
        // is the word at fault, not its operand.
        {{"-q", "file"}, 2, "", unknown_operator("-q")},
        {{"-Q", "file", "x"}, 2, "", unknown_operator("-Q")},
        {{"!", "-q", "file"}, 2, "", unknown_operator("-q")},
        {{"x", "-a", "-y", "file"}, 2, "", unknown_operator("-y")},
        {{"-qq", "file"}, 2, "", unknown_operator("file")},
        {{"-", "file"}, 2, "", unknown_operator("file")},
        {{"-1", "file"}, 2, "", unknown_operator("file")},
        {{"-[", "file"}, 2, "", unknown_operator("file")},
        {{"-a", "file"}, 2, "", unknown_operator("file")},
        {{"-o", "file", "x"}, 2, "", unknown_operator("file")},
        // Known operators still need their right operand.
        {{"1", "-eq"}, 2, "", argument_expected},
        {{"x", "-a", "x", "-nt"}, 2, "", argument_expected},
        {{"x", "-a", "x", "=="}, 2, "", argument_expected},
        {{"x", "-a"}, 2, "", argument_expected},
        {{"-q", "-a", "x"}, 0},
    }));
}

// A word followed by a string operator is a string, whatever it is: a
// comparison reads the same whatever its left word holds, in five or more
// operands as in three. The words that would otherwise open a group,
// negate or test are the ones that matter.
TEST(EvaluatorGrammar, AnyWordBeforeAStringOperatorIsAString) {
    std::vector<Case> cases;
    for (const std::string v : {"!", "(", ")", "-n", "-t", "-a", "-o", "=", "!=", "x", ""}) {
        // [ "$a" = x -o "$b" = y ] with $a = $b = v.
        cases.push_back({{v, "=", "x", "-o", v, "=", "y"}, v == "x" ? 0 : 1});
        cases.push_back({{v, "=", v, "-a", v, "!=", "y"}, 0});
        cases.push_back({{"x", "-a", v, "==", v}, 0});
        cases.push_back({{v, "!=", v, "-o", "x", "=", v}, v == "x" ? 0 : 1});
        if (v != "=" && v != "!=") {
            // Before a string operator "(" and "!" would be strings too.
            cases.push_back({{"(", v, "=", v, ")", "-a", v, "!=", "z"}, 0});
            cases.push_back({{"!", v, "=", v, "-o", "y", "=", "z"}, 1});
        }
    }
    // Which is why a "(" or "!" before a string operator cannot open a
    // group or negate.
    cases.push_back({{"(", "=", "=", "x", ")"}, 2, "", unexpected("x")});
    cases.push_back({{"!", "=", "=", "x", "-a", "y"}, 2, "", unexpected("x")});
    // The order of strings too.
    cases.push_back({{"!", "<", "x", "-a", "(", ">", "!"}, 0});
    cases.push_back({{"(", "<", "!", "-o", "!", ">", "("}, 1});
    check_cases(in_both_forms(cases));
}
