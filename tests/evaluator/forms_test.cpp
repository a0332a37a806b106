// SPDX-License-Identifier: MIT
// The two invocation forms, the shortcuts by operand count and the words
// left over once the value is known.
#include "cases.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace evaluator;

TEST(EvaluatorForms, ShortCommandsAreSettledByTheirOperandCount) {
    check_cases({
        {{}, 1},
        {{""}, 1},
        {{"x"}, 0},
        {{" "}, 0},
        // A single operand is never interpreted, whatever it looks like.
        {{"-n"}, 0},
        {{"-z"}, 0},
        {{"-t"}, 0},
        {{"-f"}, 0},
        {{"!"}, 0},
        {{"("}, 0},
        {{")"}, 0},
        {{"-a"}, 0},
        {{"-o"}, 0},
        {{"="}, 0},
        {{"]"}, 0},
        // Two or three operands: one primary, "-a"/"-o" only end it.
        {{"a", "b"}, 2, "", argument_expected},
        {{"", "-o", "x"}, 1},
        {{"x", "-o", ""}, 0},
        {{"x", "-a", ""}, 0},
        {{"-n", "x", "y"}, 0},
        // Four or more: the full grammar.
        {{"x", "-a", "", "-a"}, 2, "", argument_expected},
        {{"", "-o", "x", "-o"}, 2, "", argument_expected},
        {{"", "-o", "", "-o", "x"}, 0},
        {{"x", "-a", "x", "-a", ""}, 1},
    });
}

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
        {bracket, {"x", "]", "]"}, 2, "", argument_expected},
        {bracket, {"-n", "]", "]"}, 0},
        {bracket, {"x", "=", "]", "]"}, 1},
        {bracket, {"]", "=", "]", "]"}, 0},
        // Diagnostics name "test" under either name.
        {bracket, {"a", "b", "]"}, 2, "", argument_expected},
        {bracket, {"(", "x", "y", "]"}, 2, "", argument_expected},
        {bracket, {"(", "-n", "x", "y", "]"}, 2, "", paren_expected},
        {bracket, {"1", "x", "1", "]"}, 2, unknown_operator("x"), ""},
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

TEST(EvaluatorForms, OnlyTheExactNameSelectsTheBracketForm) {
    check_cases({
        {"/usr/bin/[", {"x", "]"}, 2, "", argument_expected},
        {"/usr/bin/[", {}, 1},
        {"/usr/bin/[", {"x"}, 0},
        {"./[", {"]"}, 0},
        {"[[", {"x"}, 0},
        {"[ ", {"x"}, 0},
        {"", {"x"}, 0},
        {"", {}, 1},
        {"/usr/local/bin/test", {"a", "b"}, 2, "", argument_expected},
        {"mytest", {"1", "x", "1"}, 2, unknown_operator("x"), ""},
        {"test", {"x", "]"}, 2, "", argument_expected},
        // Trailing slashes are part of the name, not to be stripped.
        {"[//", {"x", "]"}, 2, "", argument_expected},
        {"[///", {}, 1},
        {"/usr/bin/[///", {"x"}, 0},
        {"///", {"x", "]"}, 2, "", argument_expected},
        {"test//", {"a", "b"}, 2, "", argument_expected},
        {"/usr/bin/test///", {"1", "x", "1"}, 2, unknown_operator("x"), ""},
    });
}

TEST(EvaluatorForms, LeftoverWordsAreIgnored) {
    check_cases({
        {{"a", "=", "a", "b"}, 0},
        {{"a", "=", "b", "b"}, 1},
        {{"x", "=", "x", ")"}, 0},
        {{"-n", "x", "y", "z"}, 0},
        {{"-z", "x", "(", "("}, 1},
        {{"(", "x", "=", "x", ")", ")", "("}, 0},
        {{"x", "-o", "-n", "y", "z", "!"}, 0},
        {bracket, {"a", "=", "a", "b", "]"}, 0},
    });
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
            {{"x", "]"}, 2, "", argument_expected},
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
