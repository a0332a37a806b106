// SPDX-License-Identifier: MIT
// The rules by operand count: up to four operands, the count and the words
// in a few places decide how the expression reads, so that a word that
// looks like an operator is a plain string wherever the rules put a string.
// Each case runs in both forms.
#include "cases.h"

#include <gtest/gtest.h>

using namespace evaluator;

namespace {

// In an empty directory, so that a word taken as a path names nothing.
void check_in_both_forms(const std::vector<Case> &cases) {
    harness::TempDir dir;
    harness::Spawn base = spawn_for();
    base.cwd = dir.path;
    check_cases(in_both_forms(cases), base);
}

} // namespace

TEST(EvaluatorOperandCount, NoneIsFalseAndOneIsATestOfItsLength) {
    std::vector<Case> cases = {{{}, 1}, {{""}, 1}};
    for (const std::string w :
         {"x", " ", "!", "(", ")", "=", "-a", "-o", "-n", "-z", "-t", "-f", "-eq", "<", "]"}) {
        cases.push_back({{w}, 0});
    }
    check_in_both_forms(cases);
}

TEST(EvaluatorOperandCount, TwoAreANegatedLengthOrAUnaryPrimaryOnAnyWord) {
    check_in_both_forms({
        // "!" then a word: true exactly when the word is empty.
        {{"!", ""}, 0},
        {{"!", "x"}, 1},
        {{"!", "!"}, 1},
        {{"!", "("}, 1},
        {{"!", ")"}, 1},
        {{"!", "="}, 1},
        {{"!", "-a"}, 1},
        {{"!", "-n"}, 1},
        {{"!", "-f"}, 1},
        {{"!", "!="}, 1},
        // A unary operator takes the second word as its operand.
        {{"-n", "="}, 0},
        {{"-n", "!"}, 0},
        {{"-n", "("}, 0},
        {{"-n", "-a"}, 0},
        {{"-n", "-n"}, 0},
        {{"-n", ""}, 1},
        {{"-z", "="}, 1},
        {{"-z", "-o"}, 1},
        {{"-z", ""}, 0},
        {{"-f", "="}, 1},
        {{"-e", "("}, 1},
        {{"-d", "."}, 0},
        // Anything else goes to the grammar, which needs a third word.
        {{"x", "y"}, 2, "", unknown_operator("y")},
        {{"=", "="}, 2, "", argument_expected},
        {{"x", "="}, 2, "", argument_expected},
        {{"x", "-a"}, 2, "", argument_expected},
        {{"(", "x"}, 2, "", argument_expected},
        {{"(", "!"}, 2, "", argument_expected},
        {{")", "("}, 2, "", unknown_operator("(")},
        {{"-eq", "1"}, 2, "", unknown_operator("1")},
    });
}

TEST(EvaluatorOperandCount, ThreeAreABinaryOperatorBeforeAnythingElse) {
    check_in_both_forms({
        // A binary operator in the middle compares the outer words,
        // whatever they look like.
        {{"!", "=", "!"}, 0},
        {{"!", "=", "x"}, 1},
        {{"(", "=", "("}, 0},
        {{"(", "!=", ")"}, 0},
        {{"=", "=", "="}, 0},
        {{"-n", "=", "-n"}, 0},
        {{"-a", "==", "-a"}, 0},
        {{"(", "<", ")"}, 0},
        {{"!", ">", "("}, 1},
        // "-a" and "-o" are binary there too.
        {{"x", "-a", "y"}, 0},
        {{"x", "-a", ""}, 1},
        {{"", "-a", "x"}, 1},
        {{"", "-o", "x"}, 0},
        {{"x", "-o", ""}, 0},
        {{"", "-o", ""}, 1},
        {{"!", "-a", "("}, 0},
        {{"(", "-o", ")"}, 0},
        {{"-a", "-a", "-a"}, 0},
        {{"", "-a", "-a"}, 1},
        {{"-n", "-a", "-n"}, 0},
        {{"!", "-o", ""}, 0},
    });
}

TEST(EvaluatorOperandCount, ThreeAreOtherwiseANegationOrAGroupOfFewer) {
    check_in_both_forms({
        // "!" then the two-operand rules.
        {{"!", "!", ""}, 1},
        {{"!", "!", "x"}, 0},
        {{"!", "!", "!"}, 0},
        {{"!", "-n", ""}, 0},
        {{"!", "-z", ""}, 1},
        {{"!", "-n", "="}, 1},
        {{"!", "-z", "("}, 0},
        {{"!", "-f", "="}, 0},
        // "(" word ")": the one-operand rule.
        {{"(", "x", ")"}, 0},
        {{"(", "", ")"}, 1},
        {{"(", "!", ")"}, 0},
        {{"(", "(", ")"}, 0},
        {{"(", ")", ")"}, 0},
        {{"(", "-n", ")"}, 0},
        // Left open: the grammar reads all three.
        {{"!", "x", "y"}, 2, "", unknown_operator("y")},
        {{"!", "x", "-a"}, 2, "", argument_expected},
        {{"(", "-n", "x"}, 2, "", argument_expected},
        {{"x", "y", "z"}, 2, "", unknown_operator("y")},
        {{"x", "(", ")"}, 2, "", unknown_operator("(")},
        {{"-n", "x", "y"}, 2, "", unexpected("y")},
        {{"-z", "x", "("}, 2, "", unexpected("(")},
    });
}

TEST(EvaluatorOperandCount, FourAreANegationOrAGroupOfFewer) {
    check_in_both_forms({
        // "!" then the three-operand rules, even before a group.
        {{"!", "x", "=", "x"}, 1},
        {{"!", "x", "=", "y"}, 0},
        {{"!", "", "-a", "x"}, 0},
        {{"!", "x", "-o", ""}, 1},
        {{"!", "x", "-a", "x"}, 1},
        {{"!", "=", "=", "="}, 1},
        {{"!", "-n", "=", "-n"}, 1},
        {{"!", "!", "!", "x"}, 1},
        {{"!", "!", "-n", ""}, 1},
        {{"!", "(", "x", ")"}, 1},
        {{"!", "(", "", ")"}, 0},
        {{"!", "(", "-n", ")"}, 1},
        // "(" two words ")": the two-operand rules.
        {{"(", "-n", "x", ")"}, 0},
        {{"(", "-n", "", ")"}, 1},
        {{"(", "!", "", ")"}, 0},
        {{"(", "!", "x", ")"}, 1},
        {{"(", "!", ")", ")"}, 1},
        {{"(", "-z", ")", ")"}, 1},
        {{"(", "-n", "-a", ")"}, 0},
        {{"(", "-n", "(", ")"}, 0},
        // Left open: the grammar reads all four.
        {{"!", "x", "y", "z"}, 2, "", unknown_operator("y")},
        {{"!", "=", "x", "-a"}, 2, "", argument_expected},
        {{"(", "=", "=", ")"}, 2, "", unexpected(")")},
        {{"(", "=", "(", ")"}, 2, "", unexpected(")")},
        {{"(", "x", "=", "x"}, 2, "", argument_expected},
        {{"(", "-n", "x", "y"}, 2, "", paren_expected},
        {{"-n", "x", "-a", ""}, 1},
        {{"x", "-a", "!", ""}, 0},
        {{"x", "-a", "y", "-o"}, 2, "", argument_expected},
        {{"x", "=", "x", "y"}, 2, "", unexpected("y")},
    });
}

TEST(EvaluatorOperandCount, FiveOrMoreAreLeftToTheGrammar) {
    check_in_both_forms({
        // Where four operands would have been decided by a rule, the
        // grammar decides: "!" negates one primary only.
        {{"!", "", "-a", "x", "-a"}, 2, "", argument_expected},
        {{"!", "", "-a", "", "-o", ""}, 1},
        {{"!", "x", "-o", "x", "-a", "x"}, 0},
        {{"(", "x", ")", "-a", "y"}, 2, "", unknown_operator(")")},
        {{"(", "-n", "x", ")", "-a", "y"}, 0},
        {{"!", "(", "-z", "", ")"}, 1},
        {{"-n", "=", "-a", "-n", "x"}, 2, "", unexpected("-n")},
    });
}
