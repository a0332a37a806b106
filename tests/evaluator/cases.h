// SPDX-License-Identifier: MIT
// Table-driven checks of the test program: each case names its operands
// and everything the run must produce.
#pragma once

#include "harness.h"

#include <sys/resource.h>

#include <string>
#include <vector>

namespace evaluator {

using harness::describe;
using harness::expect_result;

// Program names: exactly "[" selects the bracket form.
inline const std::string plain = "test";
inline const std::string bracket = "[";

inline const std::string argument_expected = "test: argument expected\n";
inline const std::string paren_expected = "test: ) expected\n";
inline const std::string bracket_missing = "test: ] missing\n";
inline const std::string too_deep = "test: expression too deeply nested\n";

// The diagnostics about one word of the expression.
inline std::string unexpected(const std::string &word) {
    return "test: unexpected argument: " + word + "\n";
}
inline std::string not_an_integer(const std::string &word) {
    return "test: not an integer: " + word + "\n";
}
inline std::string out_of_range(const std::string &word) {
    return "test: out of range: " + word + "\n";
}

inline std::string unknown_operator(const std::string &word) {
    return "test: unknown operator: " + word + "\n";
}

// One run: the program started as "test" with these operands, unless the
// row names another program name first, and its exit status and exact
// standard output and error. Rows read {{operands}, status} or
// {name, {operands}, status}; a number cannot stand for the operands, so
// only one of the two constructors ever fits.
struct Case {
    Case(std::vector<std::string> operands, int exit_status, std::string expected_out = "",
         std::string expected_err = "")
        : Case(plain, std::move(operands), exit_status, std::move(expected_out),
               std::move(expected_err)) {}
    Case(std::string name, std::vector<std::string> operands, int exit_status,
         std::string expected_out = "", std::string expected_err = "")
        : argv0(std::move(name)), args(std::move(operands)), status(exit_status),
          out(std::move(expected_out)), err(std::move(expected_err)) {}
    std::string argv0;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Each plain case, and the same in the bracket form: its operands then
// "]", with the same result. Cases with another name are kept as they are.
std::vector<Case> in_both_forms(const std::vector<Case> &cases);

// The built test program, whatever name it is started under.
std::string program();

// A spawn of the program in the clean environment, with a generous stack
// limit so that results never depend on the limit the suite inherited.
harness::Spawn spawn_for(const std::string &argv0 = plain,
                         const std::vector<std::string> &args = {});

// Runs each case with the settings of `base` (program, environment,
// descriptors, limits, user); only the argument vector is the case's own.
void check_cases(const std::vector<Case> &cases, const harness::Spawn &base = spawn_for());

// What the harness does not tell: how far a run's stack had grown at its
// deepest point, and how the run then ended, as a wait status.
struct BlockedRun {
    int status = -1;
    long stack_kib = -1;
};

// The program with these operands under a stack limit, in the clean
// environment, SIGPIPE at its default action, 0 and 1 on /dev/null.
// Standard error is a full pipe: the diagnostic's write blocks, and the
// size of the stack mapping is taken then, before the reader goes.
BlockedRun run_blocked(const std::string &argv0, const std::vector<std::string> &args,
                       rlim_t stack);

} // namespace evaluator
