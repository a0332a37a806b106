// Very long argument lists: chains of connectives and negations at any
// length, and nesting of parentheses up to and past what the stack holds.
#include "cases.h"

#include <gtest/gtest.h>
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
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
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
        EXPECT_EQ(balanced.signal, 0);
        EXPECT_FALSE(balanced.timed_out);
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
        {plain, {"-n", "x"}, 0},
        {plain, {"-n", "x", "y"}, 2, "", paren_expected},
        {plain, {"1", "x", "1"}, 2, unknown_operator("x"), ""},
        {plain, {"-f", "/nonexistent/" + std::string(200, 'p')}, 1},
        {plain, {"-x", "/dev/null", "-o", "-t", "1", "-o", "!", "!", "1", "-gt", "2"}, 1},
    };
    const size_t from = low > window ? low - window : 1;
    for (size_t depth = from; depth <= low + window; ++depth) {
        for (const Case &c : inner) {
            const harness::Result r = run_words(nested(depth, c.args), stack);
            SCOPED_TRACE("depth " + std::to_string(depth) + ": " + describe(c.args));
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
