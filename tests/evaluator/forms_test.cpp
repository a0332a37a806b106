// SPDX-License-Identifier: MIT
// The two invocation forms, the names that select them, and the words
// left over once the expression is complete.
#include "cases.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace evaluator;

TEST(EvaluatorForms, TheBracketFormKeepsItsClosingWordOutOfReach) {
    check_cases({
        {bracket, {"]"}, 1},
        {bracket, {"", "]"}, 1},
        {bracket, {"x", "]"}, 0},
        {bracket, {"-z", "]"}, 0},
        {bracket, {"]", "]"}, 0},
        {bracket, {"x", "=", "x", "]"}, 0},
        {bracket, {"x", "=", "y", "]"}, 1},
        {bracket, {"x", "!=", "y", "-a", "", "]"}, 1},
        {bracket, {"(", "x", "=", "x", ")", "]"}, 0},
        // The closing word is out of reach of the expression.
        {bracket, {"x", "=", "]"}, 2, "", argument_expected},
        {bracket, {"x", "]", "]"}, 2, "", unknown_operator("]")},
        {bracket, {"-n", "]", "]"}, 0},
        {bracket, {"x", "=", "]", "]"}, 1},
        {bracket, {"]", "=", "]", "]"}, 0},
        // Diagnostics name "test" under either name.
        {bracket, {"a", "b", "]"}, 2, "", unknown_operator("b")},
        {bracket, {"(", "x", "y", "]"}, 2, "", unknown_operator("y")},
        {bracket, {"(", "-n", "x", "y", "]"}, 2, "", paren_expected},
        {bracket, {"1", "x", "1", "]"}, 2, "", unknown_operator("x")},
    });
}

TEST(EvaluatorForms, TheBracketFormWithoutItsClosingWordIsRefusedFirst) {
    check_cases({
        {bracket, {}, 2, "", bracket_missing},
        {bracket, {"x"}, 2, "", bracket_missing},
        {bracket, {"["}, 2, "", bracket_missing},
        {bracket, {"x", "]]"}, 2, "", bracket_missing},
        {bracket, {"x", "]x"}, 2, "", bracket_missing},
        {bracket, {"x", "] "}, 2, "", bracket_missing},
        {bracket, {"x", " ]"}, 2, "", bracket_missing},
        {bracket, {"]", "x"}, 2, "", bracket_missing},
        // Checked before any operand is looked at.
        {bracket, {"a", "b"}, 2, "", bracket_missing},
        {bracket, {"(", "x"}, 2, "", bracket_missing},
        {bracket, {"1", "x", "1"}, 2, "", bracket_missing},
    });
}

TEST(EvaluatorForms, ANameEndingInABracketSelectsTheBracketForm) {
    check_cases({
        // A path to "[" and a packager's prefixed name.
        {"/usr/bin/[", {"x", "]"}, 0},
        {"/usr/bin/[", {"-f", "/", "]"}, 1},
        {"/usr/bin/[", {}, 2, "", bracket_missing},
        {"/usr/bin/[", {"x"}, 2, "", bracket_missing},
        {"./[", {"]"}, 1},
        {"sys[", {"x", "=", "x", "]"}, 0},
        {"sys[", {"x", "]", "y"}, 2, "", bracket_missing},
        {"[[", {"x"}, 2, "", bracket_missing},
        {"[[", {"]"}, 1},
        // Only the last byte counts.
        {"[ ", {"x"}, 0},
        {"[x", {"x", "]"}, 2, "", unknown_operator("]")},
        {"", {"x"}, 0},
        {"", {}, 1},
        {"/usr/local/bin/test", {"a", "b"}, 2, "", unknown_operator("b")},
        {"mytest", {"1", "x", "1"}, 2, "", unknown_operator("x")},
        {"test", {"x", "]"}, 2, "", unknown_operator("]")},
        // Trailing slashes are part of the name, not to be stripped.
        {"[//", {"x", "]"}, 2, "", unknown_operator("]")},
        {"[///", {}, 1},
        {"/usr/bin/[///", {"x"}, 0},
        {"///", {"x", "]"}, 2, "", unknown_operator("]")},
        {"test//", {"a", "b"}, 2, "", unknown_operator("b")},
        {"/usr/bin/test///", {"1", "x", "1"}, 2, "", unknown_operator("x")},
    });
}

TEST(EvaluatorForms, EveryWordMustBelongToTheExpression) {
    // Once the grammar has a complete expression, the first word left over
    // is named; the rules by operand count use every word by themselves.
    check_cases(in_both_forms({
        {{"a", "=", "a", "b"}, 2, "", unexpected("b")},
        {{"a", "=", "b", "b"}, 2, "", unexpected("b")},
        {{"x", "=", "x", ")"}, 2, "", unexpected(")")},
        {{"-n", "x", "y"}, 2, "", unexpected("y")},
        {{"-n", "x", "y", "z"}, 2, "", unexpected("y")},
        {{"-z", "x", "(", "("}, 2, "", unexpected("(")},
        {{"(", "x", "=", "x", ")", ")", "("}, 2, "", unexpected(")")},
        {{"x", "-o", "-n", "y", "z", "!"}, 2, "", unexpected("z")},
        {{"-n", "x", "-a", "-n", "y", ""}, 2, "", unexpected("")},
        {{"-t", "1", "x"}, 2, "", unexpected("x")},
        {{"x", "-a", "y", "-o", "-n", "z", "\xff"}, 2, "", unexpected("\xff")},
        // Only a complete expression can have words left over.
        {{"x", "-a", "y", "z", "w"}, 2, "", unknown_operator("z")},
        {{"-n", "x", "-a", "-f"}, 2, "", argument_expected},
    }));
}

TEST(EvaluatorForms, TheInstalledBracketProgramSelectsTheBracketForm) {
    // The installed "[" is the same program; only argv[0] picks the form.
    const std::string link = harness::bin_dir() + "/[";
    ASSERT_EQ(access(link.c_str(), X_OK), 0) << link;
    harness::Spawn base = spawn_for();
    base.program = link;
    check_cases(
        {
            {bracket, {"x", "]"}, 0},
            {bracket, {"x"}, 2, "", bracket_missing},
            {{"x", "]"}, 2, "", unknown_operator("]")},
        },
        base);
}

TEST(EvaluatorForms, AnEmptyArgumentVectorIsFalse) {
    // With no program-name slot the program must not look past the vector
    // (the kernel may also hand it a single empty name): no operands.
    for (const bool own_env : {true, false}) {
        harness::Spawn spawn = spawn_for();
        spawn.argv.clear();
        spawn.set_env = own_env;
        SCOPED_TRACE(own_env ? "clean environment" : "inherited environment");
        harness::expect_run(spawn, 1, "", "");
    }
}

// Alone after a bracket name, without the closing word, "--help" and
// "--version" answer on standard output; everywhere else they are words
// like any other, and the plain form never takes them as options.
TEST(EvaluatorForms, TheBracketFormAloneAnswersHelpAndVersion) {
    const auto usage = [](const std::string &name) {
        return "usage: " + name +
               " [expression] ]\n"
               "Exits 0 if the expression is true, 1 if it is false or absent, and 2\n"
               "if it has a syntax error. The manual page lists the operators.\n";
    };
    const auto version = [](const std::string &name) {
        return name + " (sysutils) " SYSUTILS_VERSION "\n";
    };
    check_cases({
        {bracket, {"--help"}, 0, usage("[")},
        {bracket, {"--version"}, 0, version("[")},
        // The name as it was typed: the last component of the path.
        {"/usr/bin/[", {"--help"}, 0, usage("[")},
        {"sys[", {"--version"}, 0, version("sys[")},
        {"/opt/bin/sys[", {"--help"}, 0, usage("sys[")},
        // With the closing word, or in the plain form, a string.
        {bracket, {"--help", "]"}, 0},
        {bracket, {"--version", "]"}, 0},
        {bracket, {"!", "--help", "]"}, 1},
        {plain, {"--help"}, 0},
        {plain, {"--version"}, 0},
        {"[x", {"--help"}, 0},
        // Only these two words, exactly, and alone.
        {bracket, {"--help", "x"}, 2, "", bracket_missing},
        {bracket, {"x", "--help"}, 2, "", bracket_missing},
        {bracket, {"--help", "--version"}, 2, "", bracket_missing},
        {bracket, {"-help"}, 2, "", bracket_missing},
        {bracket, {"--HELP"}, 2, "", bracket_missing},
        {bracket, {"--help "}, 2, "", bracket_missing},
        {bracket, {"--versio"}, 2, "", bracket_missing},
        {bracket, {"--"}, 2, "", bracket_missing},
    });
}
