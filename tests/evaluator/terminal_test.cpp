// SPDX-License-Identifier: MIT
// The "-t" primary on pseudo-terminals, pipes and closed descriptors, and
// the diagnostics when standard output or error is not there.
#include "cases.h"

#include <gtest/gtest.h>

using namespace evaluator;

namespace {

// What descriptors 0, 1 and 2 are: T terminal, P pipe, N /dev/null, C closed.
harness::Spawn with_descriptors(const std::string &setup) {
    harness::Spawn spawn = spawn_for();
    for (int fd = 0; fd < 3; ++fd) {
        switch (setup.at(static_cast<size_t>(fd))) {
        case 'T':
            spawn.fds[fd] = harness::Stream::terminal;
            break;
        case 'P':
            spawn.fds[fd] = harness::Stream::pipe;
            break;
        case 'N':
            spawn.fds[fd] = harness::Stream::null;
            break;
        default:
            spawn.fds[fd] = harness::Stream::closed;
            break;
        }
    }
    return spawn;
}

struct TerminalCase {
    std::string setup;
    std::vector<std::string> args;
    int status;
    std::string err = "";
};

void check_terminal_cases(const std::vector<TerminalCase> &cases) {
    for (const TerminalCase &c : cases) {
        SCOPED_TRACE("descriptors " + c.setup);
        check_cases({{c.args, c.status, "", c.err}}, with_descriptors(c.setup));
    }
}

} // namespace

TEST(EvaluatorTerminal, ALoneDashTIsNeverEvaluated) {
    check_terminal_cases({
        {"CCC", {"-t"}, 0},
        {"TTT", {"-t"}, 0},
        {"PPP", {"-t"}, 0},
        {"NPC", {"-t"}, 0},
    });
}

TEST(EvaluatorTerminal, InTheGrammarStandardOutputIsTheDefaultDescriptor) {
    check_terminal_cases({
        {"NTP", {"x", "-a", "!", "-t"}, 1},
        {"NPP", {"x", "-a", "!", "-t"}, 0},
        {"NCP", {"x", "-a", "!", "-t"}, 0},
        {"TPT", {"x", "-a", "!", "-t"}, 0},
        {"NTP", {"-t", "-a", "x", "-a", "x"}, 0},
        {"TPT", {"-t", "-a", "x", "-a", "x"}, 1},
        {"NTP", {"-t", "-o", "", "-o", ""}, 0},
        {"NPP", {"-t", "-o", "", "-o", ""}, 1},
        {"NTP", {"-t", "1"}, 0},
        {"TPT", {"-t", "1"}, 1},
        {"NPT", {"-t", "2", "-a", "!", "-t"}, 0},
        {"NTT", {"-t", "2", "-a", "!", "-t"}, 1},
    });
}

// With two operands "-t" takes the second word whatever it is, and a "!"
// before "-t" negates a string that is not empty.
TEST(EvaluatorTerminal, TheRulesByOperandCountHandItTheirWord) {
    check_terminal_cases({
        {"NTP", {"!", "-t"}, 1},
        {"NPP", {"!", "-t"}, 1},
        {"TTT", {"!", "-t"}, 1},
        {"NTP", {"-t", "-a"}, 1},
        {"TPP", {"-t", "-a"}, 0},
        {"NTP", {"-t", "-o"}, 1},
        {"TPP", {"-t", "-o"}, 0},
        {"NTT", {"-t", "-t"}, 1},
        {"TPP", {"!", "-t", "-a"}, 1},
        {"NTT", {"!", "-t", "-a"}, 0},
        {"TTP", {"(", "-t", ")"}, 0},
        {"NPP", {"(", "-t", ")"}, 0},
        // Three words with "-a" or "-o" between them: both strings.
        {"PPP", {"-t", "-a", "-t"}, 0},
        {"PPP", {"-t", "-o", ""}, 0},
    });
}

TEST(EvaluatorTerminal, TheDescriptorWordIsConvertedAsAtoiDoes) {
    check_terminal_cases({
        {"NPT", {"-t", "2"}, 0},
        {"TTP", {"-t", "2"}, 1},
        {"TTC", {"-t", "2"}, 1},
        {"NPT", {"!", "-t", "2"}, 1},
        {"TPP", {"-t", "0"}, 0},
        {"PTT", {"-t", "0"}, 1},
        // A word that is not a number means descriptor 0.
        {"TPP", {"-t", "x"}, 0},
        {"PPP", {"-t", "x"}, 1},
        {"CPP", {"-t", "x"}, 1},
        {"NTT", {"-t", "x"}, 1},
        {"TPP", {"-t", ""}, 0},
        {"TPP", {"-t", "!"}, 0},
        {"TTT", {"-t", "-1"}, 1},
        // Leading white space, a sign and trailing characters as the C
        // library's conversion takes them.
        {"NPT", {"-t", " 2"}, 0},
        {"NPT", {"-t", "\t2"}, 0},
        {"TTP", {"-t", "\t2"}, 1},
        {"NPT", {"-t", "+2"}, 0},
        {"NPT", {"-t", "2x"}, 0},
        {"NPT", {"-t", "02"}, 0},
        {"TPP", {"-t", "-0"}, 0},
    });
}

TEST(EvaluatorTerminal, TerminalTestsCombineInExpressions) {
    check_terminal_cases({
        {"NTT", {"-t", "-a", "-t", "2"}, 0},
        {"NTP", {"-t", "-a", "-t", "2"}, 1},
        {"NPT", {"-t", "-a", "-t", "2"}, 1},
        {"NPP", {"-t", "-a", "-t", "2"}, 1},
        {"NPT", {"-t", "-o", "-t", "2"}, 0},
        {"NPP", {"-t", "-o", "-t", "2"}, 1},
        {"TTP", {"-t", "1", "-a", "-t", "0"}, 0},
        {"PTP", {"-t", "1", "-a", "-t", "0"}, 1},
        // ")" is taken as the descriptor word (0), so the group is open.
        {"TTP", {"x", "-a", "(", "-t", ")"}, 2, argument_expected},
        {"NPP", {"x", "-a", "(", "-t", ")"}, 2, argument_expected},
        {"TPP", {"(", "-t", ")", ")"}, 0},
        {"PPP", {"(", "-t", ")", ")"}, 1},
        {"TTP", {"-t", "=", "x"}, 1},
        {"TTP", {"-t", "=", "-t"}, 0},
        {"TTP", {"-t", "!=", "-t"}, 1},
    });
}

TEST(EvaluatorDescriptors, AClosedStreamChangesNothingButWhatIsWritten) {
    // Nothing to write to is no reason for another status or a signal.
    const std::vector<std::pair<std::string, Case>> cases = {
        {"NCP", {{"1", "x", "1"}, 2, "", unknown_operator("x")}},
        {"NCP", {{"a", "b"}, 2, "", unknown_operator("b")}},
        {"NCP", {bracket, {"x"}, 2, "", bracket_missing}},
        {"NPC", {{"a", "b"}, 2, "", ""}},
        {"NPC", {{"(", "-n", "x", "y"}, 2, "", ""}},
        {"NPC", {{"1", "x", "1"}, 2, "", ""}},
        {"CCC", {{"1", "x", "1"}, 2, "", ""}},
        {"CCC", {bracket, {"x", "]"}, 0, "", ""}},
    };
    for (const auto &[setup, c] : cases) {
        SCOPED_TRACE("descriptors " + setup);
        check_cases({c}, with_descriptors(setup));
    }
}

namespace {

// The program on a pipe whose reader has gone, as descriptor `fd`, the
// others on /dev/null.
harness::Result run_on_broken_pipe(const std::string &argv0, const std::vector<std::string> &args,
                                   int fd, rlim_t stack) {
    harness::Spawn spawn = spawn_for(argv0, args);
    spawn.limits = {{RLIMIT_STACK, stack}};
    for (harness::Stream &stream : spawn.fds) {
        stream = harness::Stream::null;
    }
    spawn.fds[fd] = harness::Stream::broken_pipe;
    return harness::run(spawn);
}

std::string ending(const harness::Result &r) {
    return r.signal != 0 ? "signal " + std::to_string(r.signal)
                         : "status " + std::to_string(r.status);
}

} // namespace

TEST(EvaluatorDescriptors, ABrokenPipeEndsADiagnosticsRunWithStatusTwo) {
    struct Row {
        int fd;
        std::string argv0;
        std::vector<std::string> args;
        int status;
    };
    std::vector<std::string> too_deep(5000, "(");
    const std::vector<Row> rows = {
        {2, plain, {"a", "b"}, 2},
        {2, plain, {"(", "-n", "x", "y"}, 2},
        {2, bracket, {"x"}, 2},
        {2, plain, {"1", "x", "1"}, 2},
        {2, plain, {"x", "-o", "1", "-foo", "2"}, 2},
        {1, bracket, {"--help"}, 2},
        {1, bracket, {"--version"}, 2},
        // Nothing to write: the broken pipe is never noticed.
        {1, plain, {"-n", "x"}, 0},
        {2, plain, {"-z", "x"}, 1},
    };
    for (const Row &r : rows) {
        const harness::Result run = run_on_broken_pipe(r.argv0, r.args, r.fd, rlim_t{8} << 20);
        EXPECT_TRUE(run.exited(r.status))
            << harness::describe(r.argv0 == bracket ? "[ form" : "plain", r.args) << " on fd "
            << r.fd << " ended with " << ending(run);
    }
    // The nesting guard's diagnostic, deep in the stack of a small limit.
    const harness::Result deep = run_on_broken_pipe(plain, too_deep, 2, rlim_t{256} << 10);
    EXPECT_TRUE(deep.exited(2)) << ending(deep);
}

// A number beyond the range of descriptors names none, so the answer is
// false even where it would wrap onto a terminal (2^32 is 0 in 32 bits,
// 2^32 + 1 is 1). Every descriptor below is a terminal.
TEST(EvaluatorTerminal, ANumberBeyondAnyDescriptorNamesNone) {
    check_terminal_cases({
        {"TTT", {"-t", "0"}, 0},
        {"TTT", {"-t", "1"}, 0},
        {"TTT", {"-t", "4294967296"}, 1},
        {"TTT", {"-t", "4294967297"}, 1},
        {"TTT", {"-t", "4294967298"}, 1},
        {"TTT", {"-t", "2147483648"}, 1},
        {"TTT", {"-t", "2147483647"}, 1},
        {"TTT", {"-t", "9223372036854775807"}, 1},
        {"TTT", {"-t", "9223372036854775808"}, 1},
        {"TTT", {"-t", "18446744073709551616"}, 1},
        {"TTT", {"-t", "18446744073709551617"}, 1},
        {"TTT", {"-t", "-4294967296"}, 1},
        {"TTT", {"-t", "-18446744073709551616"}, 1},
        {"TTT", {"-t", " 4294967296"}, 1},
        {"TTT", {"-t", "4294967296x"}, 1},
        {"TTT", {"-t", "000000000000000000000000000001"}, 0},
        {"TTT", {"!", "-t", "4294967296"}, 0},
        {"TTT", {"x", "-a", "-t", "4294967296"}, 1},
        {"TTT", {"-t", "4294967297", "-o", "-t", "1"}, 0},
    });
}

namespace {

// The program with standard output on /dev/full, which takes no byte. A
// shell opens it and then becomes the program; a path ending in "["
// selects the bracket form.
harness::Result run_on_full_output(const std::string &path, const std::vector<std::string> &args) {
    harness::Spawn spawn = spawn_for();
    spawn.program = "/bin/sh";
    spawn.argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", path};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    return harness::run(spawn);
}

} // namespace

// Every diagnostic, the unknown operator's included, is on standard error:
// standard output closed or full changes nothing. Only what is meant for
// standard output, the usage and the version, meets the failure, which is
// reported.
TEST(EvaluatorDescriptors, DiagnosticsNeverDependOnStandardOutput) {
    for (const char *setup : {"NCP", "NPP", "TTP"}) {
        SCOPED_TRACE(std::string("descriptors ") + setup);
        check_cases(in_both_forms({
                        {{"1", "-foo", "2"}, 2, "", unknown_operator("-foo")},
                        {{"a", "b"}, 2, "", unknown_operator("b")},
                        {{"x", "-o", "y", "junk", "z"}, 2, "", unknown_operator("junk")},
                    }),
                    with_descriptors(setup));
    }
    const std::string plain_path = program();
    const std::string bracket_path = harness::bin_dir() + "/[";
    struct Row {
        std::string path;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Row> rows = {
        {plain_path, {"1", "-foo", "2"}, 2, unknown_operator("-foo")},
        {plain_path, {"x", "-a", "a", "b"}, 2, unknown_operator("b")},
        {bracket_path, {"a", "b", "]"}, 2, unknown_operator("b")},
        {plain_path, {"-n", "x"}, 0, ""},
        {bracket_path, {"--help"}, 2, "test: write: standard output: No space left on device\n"},
        {bracket_path, {"--version"}, 2, "test: write: standard output: No space left on device\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(harness::describe("standard output on /dev/full", r.args));
        harness::expect_result(run_on_full_output(r.path, r.args), r.status, "", r.err);
    }
    check_cases(
        {{bracket, {"--help"}, 2, "", "test: write: standard output: Bad file descriptor\n"},
         {bracket, {"--version"}, 2, "", "test: write: standard output: Bad file descriptor\n"}},
        with_descriptors("NCP"));
}
