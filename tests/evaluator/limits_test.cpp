// SPDX-License-Identifier: MIT
// Very long argument lists: chains of connectives and negations at any
// length, and nesting of parentheses up to and past what the stack holds.
#include "cases.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/personality.h>
#include <sys/resource.h>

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

TEST(EvaluatorLongChains, Or) {
    const size_t n = many / 2;
    expect_words(chain(n, "-o", "", "", none), roomy_stack, 1, "", "");
    expect_words(chain(n, "-o", "", "x", n - 1), roomy_stack, 0, "", "");
    expect_words(chain(n, "-o", "", "x", 0), roomy_stack, 0, "", "");
    expect_words(chain(n, "-o", "", "x", n / 2), roomy_stack, 0, "", "");
}

TEST(EvaluatorLongChains, And) {
    const size_t n = many / 2;
    expect_words(chain(n, "-a", "x", "", none), roomy_stack, 0, "", "");
    expect_words(chain(n, "-a", "x", "", n - 1), roomy_stack, 1, "", "");
    expect_words(chain(n, "-a", "x", "", 0), roomy_stack, 1, "", "");
    expect_words(chain(n, "-a", "x", "", n / 2), roomy_stack, 1, "", "");
}

TEST(EvaluatorLongChains, Negation) {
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

TEST(EvaluatorLongChains, Mixed) {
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

TEST(EvaluatorLongChains, SyntaxErrorAtTheEnd) {
    std::vector<std::string> words = chain(many / 2, "-o", "x", "", none);
    words.push_back("-o");
    expect_words(words, roomy_stack, 2, "", argument_expected);
    words.back() = "-a";
    expect_words(words, roomy_stack, 2, "", argument_expected);
    words.insert(words.end(), {"x", "y", "z"});
    expect_words(words, roomy_stack, 2, unknown_operator("y"), "");
    words = chain(many / 2, "-a", "", "", none);
    words.insert(words.end(), {"-a", "!", "!"});
    expect_words(words, roomy_stack, 2, "", argument_expected);
}

TEST(EvaluatorLongChains, InsideParentheses) {
    // A bare string cannot stand before ")", so the chain ends in "-n x".
    std::vector<std::string> words = chain(many / 2 - 4, "-a", "x", "", none);
    words.insert(words.begin(), "(");
    words.insert(words.end(), {"-a", "-n", "x", ")", "-o", "-n", ""});
    expect_words(words, roomy_stack, 0, "", "");
    words[1 + 2 * (many / 8)] = "";
    expect_words(words, roomy_stack, 1, "", "");
}

TEST(EvaluatorLongChains, LongWords) {
    const std::string big(100000, 'w');
    const std::string other = big.substr(1) + "v";
    expect_words({big, "=", big}, roomy_stack, 0, "", "");
    expect_words({big, "=", other}, roomy_stack, 1, "", "");
    expect_words({big, "!=", other, "-a", "-n", big}, roomy_stack, 0, "", "");
    expect_words({"x", big, "y"}, roomy_stack, 2, unknown_operator(big), "");
    expect_words({std::string(50000, '7'), "-eq", std::string(50000, '7')}, roomy_stack, 0, "", "");
}

TEST(EvaluatorNesting, ModeratelyDeep) {
    const size_t depth = 2000;
    expect_words(nested(depth, {"-n", "x"}), 8 * MiB, 0, "", "");
    expect_words(nested(depth, {"-z", "x"}), 8 * MiB, 1, "", "");
    expect_words(nested(depth, {"x", "=", "x"}), 8 * MiB, 0, "", "");
    expect_words(nested(depth, {"x", "y"}), 8 * MiB, 2, unknown_operator("y"), "");
    expect_words(nested(depth, {"-n"}), 8 * MiB, 2, "", argument_expected);
    expect_words(std::vector<std::string>(depth, "("), 8 * MiB, 2, "", argument_expected);
    expect_words(nested(depth, {"1", "x", "1"}), 8 * MiB, 2, unknown_operator("x"), "");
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

TEST(EvaluatorNesting, DeeperThanTheStackHolds) {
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

TEST(EvaluatorNesting, SmallStackLimits) {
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
        {{"1", "x", "1"}, 2, unknown_operator("x"), ""},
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

TEST(EvaluatorNesting, GuardLeavesEnoughStack256KiB) {
    sweep_boundary(256 * KiB, 5000, 2);
}

TEST(EvaluatorNesting, GuardLeavesEnoughStack1MiB) {
    sweep_boundary(1 * MiB, 10000, 2);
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
};

const std::string long_operand(48000, 'o');

const std::vector<Probe> &probes() {
    static const std::vector<Probe> list = {
        {{{"-n", "x"}, 0}},
        {{{"-z", "x"}, 1}},
        // The first write to standard output allocates its buffer.
        {{{"1", "x", "1"}, 2, unknown_operator("x"), ""}},
        {{{"1", "x", "1"}, 2, unknown_operator("x"), ""}, true},
        {{{"-f", "/nonexistent/" + std::string(200, 'p')}, 1}},
        {{{"-x", "/dev/null", "-o", "-t", "1", "-o", "!", "!", "1", "-gt", "2"}, 1}},
        {{{"-n", long_operand}, 0}, false, 20},
    };
    return list;
}

// The same words without nesting: every parenthesis becomes a one-letter
// word after the expression, which ignores it. Same number of words, same
// lengths, so the kernel lays out the stack exactly as for the nested one.
std::vector<std::string> flat_twin(size_t depth, const std::vector<std::string> &inner) {
    std::vector<std::string> words = inner;
    words.insert(words.end(), 2 * depth, "w");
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
                      << " where the same words without nesting run cleanly";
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

// Fixed layouts: an environment string of a few sizes moves everything as
// the random gap would. Every probe at a spread of depths, and around the
// deepest nesting that still evaluates: there the guard has let the last
// level through with the least stack left for the leaf.
Tally sweep_fixed_layouts(rlim_t stack) {
    Tally tally;
    const std::vector<size_t> depths = depths_for(stack);
    const std::vector<size_t> pads = {0, 1000, 2100, 3300, 4500, 5700, 6900, 8100};
    // Each run is long under the larger limits.
    const size_t step = stack >= MiB ? 4 : 2;
    for (size_t i = 0; i < pads.size(); i += step) {
        for (const Probe &p : probes()) {
            for (const size_t depth : depths) {
                if (depth <= p.max_depth) {
                    check_depth(stack, pads[i], depth, p, tally);
                }
            }
            const size_t deepest = std::min(depths.back(), p.max_depth);
            size_t low = 0;
            size_t high = deepest + 1;
            while (high - low > 1) {
                const size_t mid = low + (high - low) / 2;
                (check_depth(stack, pads[i], mid, p, tally) ? low : high) = mid;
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
// more word as long as the widest gap: if that runs, the start-up of the
// nested vector has its stack in every layout. Only where the limit, not
// the size of the vector, bounds the stack mapping.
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
            std::vector<std::string> twin = flat_twin(depth, p.c.args);
            twin.push_back(std::string(widest_gap - 1 - sizeof(char *), 'w'));
            const harness::Spawn reference = spawn_words(twin, stack, 0, p);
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

class EvaluatorStackLimit : public ::testing::TestWithParam<rlim_t> {};

} // namespace

TEST_P(EvaluatorStackLimit, NestingNeverCrashes) {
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

INSTANTIATE_TEST_SUITE_P(Limits, EvaluatorStackLimit,
                         ::testing::Values(16 * KiB, 20 * KiB, 24 * KiB, 32 * KiB, 48 * KiB,
                                           64 * KiB, 128 * KiB, 256 * KiB, 1 * MiB, 8 * MiB),
                         [](const ::testing::TestParamInfo<rlim_t> &info) {
                             return info.param >= MiB ? std::to_string(info.param / MiB) + "MiB"
                                                      : std::to_string(info.param / KiB) + "KiB";
                         });
