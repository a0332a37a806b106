// Table-driven checks of the test program: each case names the program
// name to start it under, its operands and everything it must produce.
#pragma once

#include "harness.h"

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

// The one diagnostic that goes to standard output.
inline std::string unknown_operator(const std::string &word) {
    return "test: test: unknown operator " + word + "\n";
}

struct Case {
    std::string argv0;
    std::vector<std::string> args;
    int status;
    std::string out = "";
    std::string err = "";
};

// The built test program, whatever name it is started under.
std::string program();

// A spawn of the program in the clean environment, with a generous stack
// limit so that results never depend on the limit the suite inherited.
harness::Spawn spawn_for(const std::string &argv0, const std::vector<std::string> &args);

// Runs each case with the settings of `base` (environment, descriptors,
// limits, user); only the program and its argument vector are replaced.
void check_cases(const std::vector<Case> &cases, const harness::Spawn &base);
void check_cases(const std::vector<Case> &cases);

} // namespace evaluator
