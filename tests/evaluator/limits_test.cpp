// SPDX-License-Identifier: MIT
// Very long argument lists: chains of connectives and negations at any
// length, and nesting of parentheses up to and past what the stack holds.
#include "cases.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace evaluator;

namespace {

constexpr rlim_t KiB = 1024;
constexpr rlim_t MiB = 1024 * KiB;
// The kernel accepts argument strings and pointers up to a quarter of the
// stack limit; 200,000 short words need a little over 2 MiB of that.
constexpr rlim_t roomy_stack = 32 * MiB;
constexpr size_t many = 200000;

harness::Result run_words(const std::vector<std::string> &words, rlim_t stack) {
    harness::Spawn spawn = spawn_for(plain, words);
    spawn.limits = {{RLIMIT_STACK, stack}};
    return harness::run(spawn);
}

void expect_words(const std::vector<std::string> &words, rlim_t stack, int status,
                  const std::string &out, const std::string &err) {
    SCOPED_TRACE(describe(words));
    expect_result(run_words(words, stack), status, out, err);
}

// `count` operands joined by `connective`; `odd` replaces the operand at
// index `at` (npos: none).
std::vector<std::string> chain(size_t count, const std::string &connective,
                               const std::string &operand, const std::string &odd, size_t at) {
    std::vector<std::string> words;
    words.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            words.push_back(connective);
        }
        words.push_back(i == at ? odd : operand);
    }
    return words;
}

std::vector<std::string> nested(size_t depth, const std::vector<std::string> &inner) {
    std::vector<std::string> words(depth, "(");
    words.insert(words.end(), inner.begin(), inner.end());
    words.insert(words.end(), depth, ")");
    return words;
}

constexpr size_t none = static_cast<size_t>(-1);

} // namespace

TEST(EvaluatorLongChainsSlow, ConnectiveChainsOfAnyLengthHaveTheirValue) {
    // A chain of one operand joined by one connective, then the same with
    // a single odd operand at the start, in the middle or at the end.
    struct Row {
        std::string connective;
        std::string operand;
        std::string odd;
        int all_alike; // status when no operand is odd
        int one_odd;   // status with one odd operand
    };
    const size_t n = many / 2;
    for (const Row &row : {Row{"-o", "", "x", 1, 0}, Row{"-a", "x", "", 0, 1}}) {
        expect_words(chain(n, row.connective, row.operand, row.odd, none), roomy_stack,
                     row.all_alike, "", "");
        for (const size_t at : {size_t{0}, n / 2, n - 1}) {
            expect_words(chain(n, row.connective, row.operand, row.odd, at), roomy_stack,
                         row.one_odd, "", "");
        }
    }
}

TEST(EvaluatorLongChainsSlow, RunsOfNegationsCancelInPairs) {
    std::vector<std::string> words(many, "!");
    words.push_back("x");
    expect_words(words, roomy_stack, 0, "", "");
    words.back() = "";
    expect_words(words, roomy_stack, 1, "", "");
    words.erase(words.begin());
    expect_words(words, roomy_stack, 0, "", "");
    words.back() = "x";
    expect_words(words, roomy_stack, 1, "", "");
    words.pop_back();
    expect_words(words, roomy_stack, 2, "", argument_expected);
}

TEST(EvaluatorLongChainsSlow, EachNegationInAMixedChainTakesOnlyItsOwnPrimary) {
    // Terms "! x -a -n x" (false) joined by "-o", each and-expression
    // negating its own primary only.
    std::vector<std::string> words;
    while (words.size() < many) {
        if (!words.empty()) {
            words.push_back("-o");
        }
        words.insert(words.end(), {"!", "x", "-a", "-n", "x"});
    }
    expect_words(words, roomy_stack, 1, "", "");
    words.insert(words.end(), {"-o", "!", "!", "x"});
    expect_words(words, roomy_stack, 0, "", "");
    words.insert(words.end(), {"-a", "!", "-n", "", "-a", "1", "-lt", "2"});
    expect_words(words, roomy_stack, 0, "", "");
    words.insert(words.end(), {"-a", "!", "1", "-lt", "2"});
    expect_words(words, roomy_stack, 1, "", "");
}

TEST(EvaluatorLongChainsSlow, ASyntaxErrorAfterALongChainIsReported) {
    std::vector<std::string> words = chain(many / 2, "-o", "x", "", none);
    words.push_back("-o");
    expect_words(words, roomy_stack, 2, "", argument_expected);
    words.back() = "-a";
    expect_words(words, roomy_stack, 2, "", argument_expected);
    words.insert(words.end(), {"x", "y", "z"});
    expect_words(words, roomy_stack, 2, "", unknown_operator("y"));
    words = chain(many / 2, "-a", "", "", none);
    words.insert(words.end(), {"-a", "!", "!"});
    expect_words(words, roomy_stack, 2, "", argument_expected);
}

TEST(EvaluatorLongChainsSlow, AChainInsideParenthesesKeepsItsValue) {
    // A bare string cannot stand before ")", so the chain ends in "-n x".
    std::vector<std::string> words = chain(many / 2 - 4, "-a", "x", "", none);
    words.insert(words.begin(), "(");
    words.insert(words.end(), {"-a", "-n", "x", ")", "-o", "-n", ""});
    expect_words(words, roomy_stack, 0, "", "");
    words[1 + 2 * (many / 8)] = "";
    expect_words(words, roomy_stack, 1, "", "");
}

TEST(EvaluatorLongWords, AreComparedAndEchoedWhole) {
    const std::string big(100000, 'w');
    const std::string other = big.substr(1) + "v";
    expect_words({big, "=", big}, roomy_stack, 0, "", "");
    expect_words({big, "=", other}, roomy_stack, 1, "", "");
    expect_words({big, "!=", other, "-a", "-n", big}, roomy_stack, 0, "", "");
    expect_words({"x", big, "y"}, roomy_stack, 2, "", unknown_operator(big));
    const std::string zeros = std::string(50000, '0') + "7";
    expect_words({zeros, "-eq", "7", "-a", "7", "-eq", zeros}, roomy_stack, 0, "", "");
    const std::string sevens(50000, '7');
    expect_words({"7", "-eq", sevens}, roomy_stack, 2, "", out_of_range(sevens));
    expect_words({sevens + "x", "-eq", "7"}, roomy_stack, 2, "", not_an_integer(sevens + "x"));
    expect_words({"x", "=", "x", big}, roomy_stack, 2, "", unexpected(big));
}

TEST(EvaluatorNesting, TwoThousandLevelsEvaluateEveryKindOfPrimary) {
    const size_t depth = 2000;
    expect_words(nested(depth, {"-n", "x"}), 8 * MiB, 0, "", "");
    expect_words(nested(depth, {"-z", "x"}), 8 * MiB, 1, "", "");
    expect_words(nested(depth, {"x", "=", "x"}), 8 * MiB, 0, "", "");
    expect_words(nested(depth, {"x", "y"}), 8 * MiB, 2, "", unknown_operator("y"));
    expect_words(nested(depth, {"-n"}), 8 * MiB, 2, "", argument_expected);
    expect_words(std::vector<std::string>(depth, "("), 8 * MiB, 2, "", argument_expected);
    expect_words(nested(depth, {"1", "x", "1"}), 8 * MiB, 2, "", unknown_operator("x"));
    expect_words(nested(depth, {"-n", "x", "y"}), 8 * MiB, 2, "", paren_expected);

    // "! ( ! ( ... -n x ... ) )": an even number of negations.
    std::vector<std::string> negated;
    for (size_t i = 0; i < depth; ++i) {
        negated.insert(negated.end(), {"!", "("});
    }
    negated.insert(negated.end(), {"-n", "x"});
    negated.insert(negated.end(), depth, ")");
    expect_words(negated, 8 * MiB, 0, "", "");
    negated.insert(negated.begin(), "!");
    expect_words(negated, 8 * MiB, 1, "", "");

    // "x = x -a ( x = x -a ( ... ) ) -o y != y" at every level.
    std::vector<std::string> mixed;
    for (size_t i = 0; i < depth; ++i) {
        mixed.insert(mixed.end(), {"x", "=", "x", "-a", "("});
    }
    mixed.insert(mixed.end(), {"-n", "x"});
    for (size_t i = 0; i < depth; ++i) {
        mixed.insert(mixed.end(), {")", "-o", "y", "!=", "y"});
    }
    expect_words(mixed, 8 * MiB, 0, "", "");
    mixed[depth * 5 + 0] = "-z";
    expect_words(mixed, 8 * MiB, 1, "", "");
}

TEST(EvaluatorNestingSlow, NestingBeyondTheStackEndsWithTheDiagnostic) {
    // Either the guard stops it or, with stack enough, the list runs out.
    const harness::Result r = run_words(std::vector<std::string>(many, "("), roomy_stack);
    EXPECT_TRUE(harness::exited_with_one_of(r, {2}));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err == too_deep || r.err == argument_expected) << r.err;

    // With no limit at all the guard still assumes a bounded stack.
    std::vector<rlim_t> limits = {roomy_stack, 8 * MiB};
    if (harness::is_root()) {
        limits.push_back(RLIM_INFINITY);
    }
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("stack limit " + std::to_string(limit));
        const harness::Result balanced = run_words(nested(many / 2 - 1, {"-n", "x"}), limit);
        EXPECT_TRUE(harness::exited_with_one_of(balanced, {0, 2}));
        if (balanced.status == 0) {
            EXPECT_EQ(balanced.err, "");
        } else {
            EXPECT_EQ(balanced.status, 2);
            EXPECT_EQ(balanced.err, too_deep);
        }
        EXPECT_EQ(balanced.out, "");
    }
}

TEST(EvaluatorNesting, SmallStackLimitsStopDeepNestingButNotShallow) {
    // Argument bytes must fit in what the kernel allows under each limit.
    expect_words(std::vector<std::string>(5000, "("), 256 * KiB, 2, "", too_deep);
    expect_words(nested(3000, {"-n", "x"}), 256 * KiB, 2, "", too_deep);
    expect_words(std::vector<std::string>(20000, "("), 1 * MiB, 2, "", too_deep);
    expect_words(nested(10000, {"-n", "x"}), 1 * MiB, 2, "", too_deep);
    // Shallow nesting still works under a small limit.
    expect_words(nested(1, {"-n", "x"}), 256 * KiB, 0, "", "");
    expect_words(nested(100, {"-n", "x"}), 256 * KiB, 0, "", "");
    expect_words(nested(100, {"-z", "x"}), 256 * KiB, 1, "", "");
    expect_words(nested(1000, {"-n", "x"}), 1 * MiB, 0, "", "");
}

namespace {

// Around the deepest nesting the guard lets through, every inner
// expression must still finish: its own result or the guard's diagnostic,
// never a crash.
void sweep_boundary(rlim_t stack, size_t max_depth, size_t window) {
    const std::vector<std::string> probe = {"-n", "x"};
    size_t low = 0; // evaluates
    size_t high = max_depth + 1;
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        const harness::Result r = run_words(nested(mid, probe), stack);
        ASSERT_EQ(r.signal, 0) << "depth " << mid;
        if (r.exited(0)) {
            low = mid;
        } else {
            ASSERT_TRUE(r.exited(2)) << "depth " << mid;
            ASSERT_EQ(r.err, too_deep) << "depth " << mid;
            high = mid;
        }
    }
    ASSERT_GT(low, 0u) << "not even one level of parentheses evaluates";
    // Deep inside: a diagnostic, the unknown-operator line, system calls.
    const Case inner[] = {
        {{"-n", "x"}, 0},
        {{"-n", "x", "y"}, 2, "", paren_expected},
        {{"1", "x", "1"}, 2, "", unknown_operator("x")},
        {{"-f", "/nonexistent/" + std::string(200, 'p')}, 1},
        {{"-x", "/dev/null", "-o", "-t", "1", "-o", "!", "!", "1", "-gt", "2"}, 1},
    };
    const size_t from = low > window ? low - window : 1;
    for (size_t depth = from; depth <= low + window; ++depth) {
        for (const Case &c : inner) {
            const harness::Result r = run_words(nested(depth, c.args), stack);
            SCOPED_TRACE(describe("depth " + std::to_string(depth), c.args));
            ASSERT_EQ(r.signal, 0);
            ASSERT_FALSE(r.timed_out);
            if (r.err == too_deep) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, "");
            } else {
                expect_result(r, c.status, c.out, c.err);
            }
        }
    }
}

} // namespace

TEST(EvaluatorNestingSlow, TheDeepestLevelTheGuardAllowsFinishesEveryPrimary) {
    // The limit, and a depth beyond what it holds.
    for (const auto &[stack, max_depth] :
         {std::pair{256 * KiB, size_t{5000}}, std::pair{1 * MiB, size_t{10000}}}) {
        SCOPED_TRACE("stack limit " + std::to_string(stack));
        sweep_boundary(stack, max_depth, 2);
    }
}

// Under every stack limit, from one the program barely starts under to the
// usual default, nesting ends with the expression's result or the nesting
// diagnostic, never with a signal. The reference is the same argument
// vector without the nesting: where that runs cleanly, so must the nested
// one.
namespace {

// Each level of nesting costs the kernel two one-byte words: two bytes of
// strings and two pointers.
constexpr size_t level_bytes = 2 * (2 + sizeof(char *));
// Between the argument strings and the pointers to them the kernel leaves a
// random gap of up to 8 KiB, rounded to 16 bytes.
constexpr size_t widest_gap = 8192 + 16;

// What runs inside the parentheses. Each result is the same with or
// without the parentheses and with words left over after it.
struct Probe {
    Case c;
    bool on_terminal = false; // standard output on a pseudo-terminal
    size_t max_depth = static_cast<size_t>(-1);
    std::string setting{}; // an environment entry of its own
};

const std::string long_operand(48000, 'o');

const std::vector<Probe> &probes() {
    static const std::vector<Probe> list = {
        {{{"-n", "x"}, 0}},
        {{{"-z", "x"}, 1}},
        // A diagnostic that names a word, with standard output on a
        // terminal or not.
        {{{"1", "x", "1"}, 2, "", unknown_operator("x")}},
        {{{"1", "x", "1"}, 2, "", unknown_operator("x")}, true},
        {{{"-f", "/nonexistent/" + std::string(200, 'p')}, 1}},
        {{{"-x", "/dev/null", "-o", "-t", "1", "-o", "!", "!", "1", "-gt", "2"}, 1}},
        {{{"-n", long_operand}, 0}, false, 20},
        // The first ordering of strings loads the locale's collation.
        {{{"a", "<", "b", "-a", "b", ">", "a"}, 0},
         false,
         static_cast<size_t>(-1),
         "LC_ALL=C.UTF-8"},
    };
    return list;
}

// The same words without nesting: every parenthesis becomes a "!", and
// the negations cancel in pairs without recursion. Same number of words,
// same lengths, so the kernel lays out the stack exactly as for the
// nested one.
std::vector<std::string> flat_twin(size_t depth, const std::vector<std::string> &inner) {
    std::vector<std::string> words(2 * depth, "!");
    words.insert(words.end(), inner.begin(), inner.end());
    return words;
}

// The terminal turns each newline into a carriage return and a newline.
std::string as_on_terminal(const std::string &text) {
    std::string shown;
    for (const char c : text) {
        shown += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return shown;
}

bool ran_cleanly(const harness::Result &r, const Probe &p) {
    const std::string &out = p.on_terminal ? r.terminal : r.out;
    const std::string expected = p.on_terminal ? as_on_terminal(p.c.out) : p.c.out;
    return r.exited(p.c.status) && out == expected && r.err == p.c.err &&
           (p.on_terminal || r.terminal.empty());
}

struct Tally {
    size_t checked = 0;
    size_t results = 0;
    size_t diagnostics = 0;
};

harness::Spawn spawn_words(const std::vector<std::string> &words, rlim_t stack, size_t pad,
                           const Probe &p) {
    harness::Spawn spawn = spawn_for(plain, words);
    spawn.limits = {{RLIMIT_STACK, stack}};
    if (pad > 0) {
        spawn.env.push_back("PAD=" + std::string(pad, 'p'));
    }
    if (p.on_terminal) {
        spawn.fds[1] = harness::Stream::terminal;
    }
    if (!p.setting.empty()) {
        spawn.env.push_back(p.setting);
    }
    return spawn;
}

std::string how_it_ended(const harness::Result &r) {
    if (r.signal != 0) {
        return "signal " + std::to_string(r.signal);
    }
    if (r.timed_out) {
        return "a timeout";
    }
    return "status " + std::to_string(r.status) + ", out \"" + r.out.substr(0, 200) + "\", err \"" +
           r.err.substr(0, 400) + "\", terminal \"" + r.terminal.substr(0, 200) + "\"";
}

// A nested run must end with the probe's result or the nesting diagnostic.
// Anything else is a fault unless the reference, the same words without
// nesting, cannot run cleanly either: then the limit is too small for this
// vector whatever it holds. The reference runs only when it is needed.
void judge(const harness::Result &r, const Probe &p, const std::function<bool()> &reference_runs,
           Tally &tally) {
    if (ran_cleanly(r, p)) {
        ++tally.checked;
        ++tally.results;
    } else if (r.exited(2) && r.err == too_deep && r.out.empty() && r.terminal.empty()) {
        ++tally.checked;
        ++tally.diagnostics;
    } else if (reference_runs()) {
        ++tally.checked;
        ADD_FAILURE() << "ended with " << how_it_ended(r)
                      << " where the reference, the same words without nesting or a program\n"
                         "that does nothing, ends cleanly";
    }
}

// Runs children without address-space randomisation while it lives, so that
// two runs with the same words and environment get the same stack layout.
struct FixedLayout {
    FixedLayout() : saved(personality(0xffffffff)) {
        fixed =
            saved != -1 && personality(static_cast<unsigned long>(saved) | ADDR_NO_RANDOMIZE) != -1;
    }
    ~FixedLayout() {
        if (saved != -1) {
            personality(static_cast<unsigned long>(saved));
        }
    }
    FixedLayout(const FixedLayout &) = delete;
    FixedLayout &operator=(const FixedLayout &) = delete;
    int saved;
    bool fixed = false;
};

std::vector<size_t> depths_for(rlim_t stack) {
    // The deepest vector the kernel still accepts: strings and pointers
    // within a quarter of the limit, and never less than 128 KiB.
    const size_t arg_room = std::max<size_t>(stack / 4, 128 * KiB) - 8 * KiB;
    return {1, 2, 5, 20, 100, 1000, 5000, arg_room / level_bytes};
}

// One nesting depth in a fixed layout; the reference is the twin with
// identical settings, so both get the same stack layout. Returns whether
// the run evaluated (not the diagnostic, not a failure).
bool check_depth(rlim_t stack, size_t pad, size_t depth, const Probe &p, Tally &tally) {
    SCOPED_TRACE(describe("depth " + std::to_string(depth) + ", padding " + std::to_string(pad) +
                              (p.on_terminal ? ", terminal" : ""),
                          p.c.args));
    const harness::Result r = harness::run(spawn_words(nested(depth, p.c.args), stack, pad, p));
    judge(
        r, p,
        [&] {
            return ran_cleanly(harness::run(spawn_words(flat_twin(depth, p.c.args), stack, pad, p)),
                               p);
        },
        tally);
    return ran_cleanly(r, p);
}

// The deepest nesting of `p` that still evaluates in one fixed layout,
// found by bisection below `deepest`.
size_t bisect_boundary(rlim_t stack, size_t pad, const Probe &p, size_t deepest, Tally &tally) {
    size_t low = 0;
    size_t high = deepest + 1;
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        (check_depth(stack, pad, mid, p, tally) ? low : high) = mid;
    }
    return low;
}

// The same, from a depth known to be close: the probes' words differ
// by a few hundred bytes at most, which moves the boundary by a few
// levels, so stepping from the first probe's boundary is far cheaper than
// a bisection of its own.
size_t step_to_boundary(rlim_t stack, size_t pad, const Probe &p, size_t near, size_t deepest,
                        Tally &tally) {
    size_t low = std::min(near, deepest);
    if (low > 0 && check_depth(stack, pad, low, p, tally)) {
        while (low < deepest && check_depth(stack, pad, low + 1, p, tally)) {
            ++low;
        }
        return low;
    }
    while (low > 0 && !check_depth(stack, pad, --low, p, tally)) {
    }
    return low;
}

// Fixed layouts: an environment string of a few sizes moves everything as
// the random gap would. Every probe at a spread of depths, and around the
// deepest nesting that still evaluates: there the guard has let the last
// level through with the least stack left for the leaf. The spread runs in
// one layout, since well below the boundary the layout changes nothing;
// each layout gets its boundary bisected once and every probe's own found
// from there.
Tally sweep_fixed_layouts(rlim_t stack) {
    Tally tally;
    const std::vector<size_t> depths = depths_for(stack);
    const std::vector<size_t> pads = {0, 1000, 2100, 3300, 4500, 5700, 6900, 8100};
    for (const Probe &p : probes()) {
        for (const size_t depth : depths) {
            if (depth <= p.max_depth) {
                check_depth(stack, pads[0], depth, p, tally);
            }
        }
    }
    // Each run is long under the larger limits.
    const size_t step = stack >= MiB ? 4 : 2;
    for (size_t i = 0; i < pads.size(); i += step) {
        size_t shared = 0;
        for (size_t k = 0; k < probes().size(); ++k) {
            const Probe &p = probes()[k];
            const size_t deepest = std::min(depths.back(), p.max_depth);
            size_t low = 0;
            if (k == 0) {
                low = shared = bisect_boundary(stack, pads[i], p, deepest, tally);
            } else if (p.max_depth < shared) {
                // A probe with a long word has a boundary of its own.
                low = bisect_boundary(stack, pads[i], p, deepest, tally);
            } else {
                low = step_to_boundary(stack, pads[i], p, shared, deepest, tally);
            }
            for (size_t depth = low > 2 ? low - 2 : 1; depth <= std::min(low + 2, deepest);
                 ++depth) {
                check_depth(stack, pads[i], depth, p, tally);
            }
            if (::testing::Test::HasFailure()) {
                return tally;
            }
        }
    }
    return tally;
}

size_t footprint(const harness::Spawn &spawn) {
    size_t bytes = spawn.program.size() + 1;
    for (const std::vector<std::string> *list : {&spawn.argv, &spawn.env}) {
        for (const std::string &s : *list) {
            bytes += s.size() + 1 + sizeof(char *);
        }
    }
    return bytes;
}

// Random layouts, several runs each. The reference is the twin with one
// more environment string as long as the widest gap: if that runs, the
// start-up of the nested vector has its stack in every layout. Only where
// the limit, not the size of the vector, bounds the stack mapping.
Tally sweep_random_layouts(rlim_t stack) {
    Tally tally;
    for (const size_t depth : depths_for(stack)) {
        for (const Probe &p : probes()) {
            if (depth > p.max_depth) {
                continue;
            }
            SCOPED_TRACE(describe("random layouts, depth " + std::to_string(depth) +
                                      (p.on_terminal ? ", terminal" : ""),
                                  p.c.args));
            // The environment string "PAD=pp…" with its pointer.
            const size_t pad = widest_gap - std::string("PAD=").size() - 1 - sizeof(char *);
            const harness::Spawn reference = spawn_words(flat_twin(depth, p.c.args), stack, pad, p);
            if (footprint(reference) + 8 * KiB > stack) {
                continue;
            }
            int reference_clean = -1; // not run yet
            const auto reference_runs = [&] {
                if (reference_clean < 0) {
                    reference_clean = ran_cleanly(harness::run(reference), p) ? 1 : 0;
                }
                return reference_clean == 1;
            };
            const harness::Spawn spawn = spawn_words(nested(depth, p.c.args), stack, 0, p);
            for (int run = 0; run < 3; ++run) {
                judge(harness::run(spawn), p, reference_runs, tally);
            }
            if (::testing::Test::HasFailure()) {
                return tally;
            }
        }
    }
    return tally;
}

// Every layout the kernel may choose under a small limit. Without
// randomisation, a pad of each multiple of 16 bytes puts the stack pointer
// where one of the random gaps would; up to the widest gap and an
// environment of 4 KiB beyond it, the runs meet each such layout in turn,
// each nested vector beside its flat twin. In every layout: the deepest
// nesting that evaluates and the level past it, or one level where none
// does; every probe in every 32nd layout. Under these limits the dynamic
// loader itself may run out of stack before the program starts, with or
// without parentheses; such a layout is only counted.
struct GapSweep {
    Tally tally;
    size_t layouts = 0;
    size_t unstartable = 0; // layouts where not even one flat level starts
};

GapSweep sweep_every_gap(rlim_t stack) {
    GapSweep sweep;
    Tally &tally = sweep.tally;
    const size_t deepest = depths_for(stack).back();
    const Probe &first = probes()[0];
    size_t boundary = 0;
    for (size_t pad = 0; pad <= widest_gap + 4 * KiB; pad += 16) {
        ++sweep.layouts;
        const size_t before = tally.checked;
        if (boundary > 0) {
            // The boundary moves by a level or so from one pad to the next.
            boundary = step_to_boundary(stack, pad, first, boundary, deepest, tally);
        }
        if (boundary == 0) {
            const bool one_level = check_depth(stack, pad, 1, first, tally);
            // Runs that are neither counted nor failed died with their twins.
            if (tally.checked == before) {
                ++sweep.unstartable;
                continue;
            }
            if (one_level) {
                boundary = bisect_boundary(stack, pad, first, deepest, tally);
            }
        }
        for (size_t k = 1; pad % 512 == 0 && k < probes().size(); ++k) {
            const Probe &p = probes()[k];
            if (check_depth(stack, pad, 1, p, tally) && boundary > 0) {
                step_to_boundary(stack, pad, p, boundary, std::min(deepest, p.max_depth), tally);
            }
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return sweep;
}

class EvaluatorStackLimitSlow : public ::testing::TestWithParam<rlim_t> {};

} // namespace

TEST_P(EvaluatorStackLimitSlow, NestingEndsWithTheResultOrTheDiagnostic) {
    const rlim_t stack = GetParam();
    Tally tally;
    {
        const FixedLayout layout;
        if (layout.fixed) {
            tally = sweep_fixed_layouts(stack);
        } else {
            std::printf("address-space randomisation cannot be turned off here; "
                        "only random layouts are tried\n");
        }
    }
    if (HasFailure()) {
        return;
    }
    const Tally random = sweep_random_layouts(stack);
    if (HasFailure()) {
        return;
    }
    tally.checked += random.checked;
    tally.results += random.results;
    tally.diagnostics += random.diagnostics;
    std::printf("%zu nested runs: %zu results, %zu diagnostics\n", tally.checked, tally.results,
                tally.diagnostics);
    if (tally.checked == 0) {
        GTEST_SKIP() << "even the vectors without nesting cannot run under this limit";
    }
    if (stack >= 256 * KiB) {
        // Shallow nesting evaluates and the deepest vector meets the guard.
        EXPECT_GT(tally.results, 0u);
        EXPECT_GT(tally.diagnostics, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, EvaluatorStackLimitSlow,
                         ::testing::Values(16 * KiB, 20 * KiB, 24 * KiB, 32 * KiB, 48 * KiB,
                                           64 * KiB, 128 * KiB, 256 * KiB, 1 * MiB, 8 * MiB),
                         [](const ::testing::TestParamInfo<rlim_t> &info) {
                             return info.param >= MiB ? std::to_string(info.param / MiB) + "MiB"
                                                      : std::to_string(info.param / KiB) + "KiB";
                         });

namespace {

class EvaluatorSmallStackSlow : public ::testing::TestWithParam<rlim_t> {};

} // namespace

TEST_P(EvaluatorSmallStackSlow, EveryGapBelowTheArgumentsEndsCleanly) {
    const rlim_t stack = GetParam();
    GapSweep sweep;
    {
        const FixedLayout layout;
        if (!layout.fixed) {
            GTEST_SKIP() << "address-space randomisation cannot be turned off here";
        }
        sweep = sweep_every_gap(stack);
    }
    std::printf("%zu layouts, %zu where not even the flat vector starts; %zu nested runs: %zu "
                "results, %zu diagnostics\n",
                sweep.layouts, sweep.unstartable, sweep.tally.checked, sweep.tally.results,
                sweep.tally.diagnostics);
    if (sweep.tally.checked == 0) {
        GTEST_SKIP() << "the program cannot start under this limit in any layout";
    }
    // No limit this small holds the deepest vector the kernel accepts.
    EXPECT_GT(sweep.tally.diagnostics, 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, EvaluatorSmallStackSlow,
                         ::testing::Values(8 * KiB, 12 * KiB, 16 * KiB, 20 * KiB, 24 * KiB,
                                           32 * KiB, 48 * KiB, 64 * KiB),
                         [](const ::testing::TestParamInfo<rlim_t> &info) {
                             return std::to_string(info.param / KiB) + "KiB";
                         });

// What the guard promises, whatever its constants: under a stack limit, an
// address-space limit or both, every deep input ends with its result or
// the nesting diagnostic wherever a program that does nothing starts with
// the same words and limits; and the guard gives up only when most of the
// stack is in use, so that a deep expression that fits is evaluated.
namespace {

struct Limits {
    std::string name;
    rlim_t stack;
    rlim_t space; // RLIM_INFINITY: no address-space limit
};

} // namespace

TEST(EvaluatorNestingSlow, EveryDeepInputEndsCleanlyUnderEveryLimit) {
    std::vector<Limits> limits = {
        {"stack 256 KiB", 256 * KiB, RLIM_INFINITY},
        {"stack 1 MiB", 1 * MiB, RLIM_INFINITY},
        {"stack 8 MiB", 8 * MiB, RLIM_INFINITY},
        {"stack 8 MiB, address space 7 MiB", 8 * MiB, 7 * MiB},
        {"stack 1 MiB, address space 8 MiB", 1 * MiB, 8 * MiB},
    };
    if (harness::is_root()) {
        limits.push_back({"no stack limit", RLIM_INFINITY, RLIM_INFINITY});
        limits.push_back({"no stack limit, address space 8 MiB", RLIM_INFINITY, 8 * MiB});
    }
    const std::vector<Probe> inner = {
        {{{"-n", "x"}, 0}},
        {{{"1", "x", "1"}, 2, "", unknown_operator("x")}},
        {{{"-f", "/nonexistent/" + std::string(200, 'p')}, 1}},
        {{{"7", "-eq", "x"}, 2, "", not_an_integer("x")}},
        {{{"-n", "x", "y"}, 2, "", paren_expected}},
        {{{"a", "<", "b"}, 0}, false, static_cast<size_t>(-1), "LC_ALL=C.UTF-8"},
    };
    size_t ran = 0;
    for (const Limits &l : limits) {
        SCOPED_TRACE(l.name);
        // The longest vector the kernel takes under the limit: strings and
        // pointers within a quarter of it, never less than 128 KiB.
        const size_t arg_room =
            std::max<size_t>(std::min<rlim_t>(l.stack, 8 * MiB) / 4, 128 * KiB) - 16 * KiB;
        const auto spawn = [&](const std::string &program, const std::vector<std::string> &words,
                               const Probe &p) {
            harness::Spawn s = spawn_words(words, l.stack, 0, p);
            s.program = program;
            if (l.space != RLIM_INFINITY) {
                s.limits.push_back({RLIMIT_AS, l.space});
            }
            return s;
        };
        for (const Probe &p : inner) {
            for (const size_t depth : {arg_room / level_bytes, arg_room / level_bytes / 4,
                                       arg_room / level_bytes / 16}) {
                const std::vector<std::string> words = nested(depth, p.c.args);
                SCOPED_TRACE(describe("depth " + std::to_string(depth), p.c.args));
                Tally tally;
                judge(
                    harness::run(spawn(program(), words, p)), p,
                    [&] { return harness::run(spawn(IDLE_PROGRAM, words, p)).exited(0); }, tally);
                ran += tally.checked;
            }
        }
        // A run of "(" that never closes: the diagnostic, or the end of the
        // words when the stack holds them all.
        const harness::Result r =
            harness::run(spawn(program(), std::vector<std::string>(arg_room / 2, "("), inner[0]));
        if (!harness::run(
                 spawn(IDLE_PROGRAM, std::vector<std::string>(arg_room / 2, "("), inner[0]))
                 .exited(0)) {
            continue;
        }
        EXPECT_TRUE(r.exited(2)) << how_it_ended(r);
        EXPECT_TRUE(r.err == too_deep || r.err == argument_expected) << how_it_ended(r);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_GT(ran, 0u) << "not one deep input could be run";

    // The stack in use when the guard gives up, at limits where the
    // start-up mapping is small beside it.
    if (access("/proc/self/status", R_OK) != 0) {
        GTEST_SKIP() << "no /proc to see the stack mapping in";
    }
    for (const rlim_t stack : {1 * MiB, 4 * MiB, 8 * MiB}) {
        const size_t most = (stack / 4 - 16 * KiB) / (2 + sizeof(char *));
        const std::vector<std::string> opened(most, "(");
        if (run_words(opened, stack).err != too_deep) {
            continue; // the stack held every level: nothing to give up on
        }
        const BlockedRun deep = run_blocked(plain, opened, stack);
        ASSERT_TRUE(WIFEXITED(deep.status) && WEXITSTATUS(deep.status) == 2) << stack;
        ASSERT_GT(deep.stack_kib, 0) << "the run never blocked in its diagnostic";
        std::printf("%5zu KiB: a stack of %ld KiB at the diagnostic\n",
                    static_cast<size_t>(stack / KiB), deep.stack_kib);
        EXPECT_GE(static_cast<rlim_t>(deep.stack_kib) * KiB, stack / 2)
            << "the guard gave up with half of " << stack << " still free";
    }
}

// Under an address-space limit the stack can grow only into what the
// libraries and the arguments leave free, which may be far less than the
// stack limit allows. Wherever a program that does nothing starts with the
// same words and limits, deep nesting ends with its result or the
// diagnostic, and a shallow one still evaluates.
TEST(EvaluatorAddressSpaceSlow, NestingEndsCleanlyWhereAnIdleProgramStarts) {
    const std::vector<Probe> inner = {
        {{{"-n", "x"}, 0}},
        // A diagnostic that names a word, with standard output on a
        // terminal or not.
        {{{"1", "x", "1"}, 2, "", unknown_operator("x")}},
        {{{"1", "x", "1"}, 2, "", unknown_operator("x")}, true},
        {{{"-f", "/nonexistent/" + std::string(200, 'p')}, 1}},
    };
    size_t limits_tried = 0;
    for (const rlim_t space : {6 * MiB, 7 * MiB, 8 * MiB}) {
        SCOPED_TRACE("address-space limit " + std::to_string(space));
        const auto spawn = [&](const std::string &program, size_t depth, const Probe &p) {
            harness::Spawn s = spawn_words(nested(depth, p.c.args), 8 * MiB, 0, p);
            s.program = program;
            s.limits.push_back({RLIMIT_AS, space});
            return s;
        };
        const auto idle_starts = [&](size_t depth, const Probe &p) {
            return harness::run(spawn(IDLE_PROGRAM, depth, p)).exited(0);
        };
        if (!idle_starts(100000, inner[0])) {
            continue;
        }
        ++limits_tried;
        Tally tally;
        for (const Probe &p : inner) {
            SCOPED_TRACE(describe("100000 levels", p.c.args));
            judge(
                harness::run(spawn(program(), 100000, p)), p,
                [&] { return idle_starts(100000, p); }, tally);
        }
        // The boundary, and every probe around it.
        size_t low = 0;
        size_t high = 100001;
        while (high - low > 1) {
            const size_t mid = low + (high - low) / 2;
            (ran_cleanly(harness::run(spawn(program(), mid, inner[0])), inner[0]) ? low : high) =
                mid;
        }
        EXPECT_GE(low, 1000u) << "the guard gives up at once";
        for (const Probe &p : inner) {
            for (size_t depth = low > 3 ? low - 3 : 1; depth <= low + 3; ++depth) {
                SCOPED_TRACE(describe("depth " + std::to_string(depth), p.c.args));
                judge(
                    harness::run(spawn(program(), depth, p)), p,
                    [&] { return idle_starts(depth, p); }, tally);
            }
        }
        EXPECT_GT(tally.diagnostics, 0u);
    }
    if (limits_tried == 0) {
        GTEST_SKIP() << "a program that does nothing cannot start under these limits";
    }
}

namespace {

// What the preloaded room probe saw: the address space the limit left at
// the guard's probe, and how deep below the evaluation's first frame the
// stack was when the diagnostic went out; -1 when it said nothing of them.
struct Room {
    long long free = -1;
    long long depth = -1;
    std::string diagnostic;
};

// Groups that never close: the run ends with a diagnostic either way.
Room run_with_room_probe(size_t depth, rlim_t space) {
    std::vector<std::string> words(depth, "(");
    words.insert(words.end(), {"-n", "x"});
    harness::Spawn spawn = spawn_for(plain, words);
    spawn.limits.push_back({RLIMIT_AS, space});
    harness::preload_library(spawn, ROOM_PROBE, {});
    const harness::Result r = harness::run(spawn);
    Room room;
    if (!r.exited(2)) {
        return room;
    }
    const size_t end = r.err.find('\n');
    std::sscanf(r.err.substr(0, end).c_str(), "free %lld depth %lld", &room.free, &room.depth);
    room.diagnostic = end == std::string::npos ? "" : r.err.substr(end + 1);
    return room;
}

} // namespace

// Under an address-space limit the guard measures, once, how much the
// limit still leaves, and lets the stack grow by that less what it holds
// back for the deepest leaf and code it does not control (an eighth of an
// 8 MiB stack limit: 256 KiB). It must give up there, to within one level
// of frames: a page more would be growth the limit does not allow.
TEST(EvaluatorAddressSpace, TheGuardGivesUpWhereTheLimitLeavesNoMoreThanItsReserve) {
    constexpr long long page = 4096;
    constexpr long long reserve = 256 * KiB;
    // About 80 bytes of stack a level: far deeper than any room here.
    constexpr size_t deep = 60000;
    // A limit far above the process: the probe is made, and says how
    // large the process is then.
    constexpr rlim_t vast = rlim_t{1} << 40;
    const Room calibration = run_with_room_probe(deep, vast);
    if (calibration.free < 0) {
        GTEST_SKIP() << "the program does not start under an address-space limit here";
    }
    const long long size = static_cast<long long>(vast) - calibration.free;
    for (const long long room : {1 * MiB, 3 * MiB / 2, 2 * MiB}) {
        const auto space = static_cast<rlim_t>((size + room) / page * page);
        SCOPED_TRACE("address-space limit " + std::to_string(space));
        const Room r = run_with_room_probe(deep, space);
        ASSERT_EQ(r.diagnostic, too_deep);
        ASSERT_GT(r.free, reserve);
        // The depth at which it gave up, against the room it could allow.
        const long long beyond = r.depth - (r.free - reserve);
        EXPECT_GE(beyond, -page) << "gave up more than a page early";
        EXPECT_LE(beyond, 2 * KiB) << "let the stack grow past what the limit leaves";
    }
}
