// SPDX-License-Identifier: MIT
// Random argument vectors for the evaluator, drawn from its operator words
// and from odd words, and every short vector over a small vocabulary.
// Whatever the words, the program must end by exiting with 0, 1 or 2,
// writing nothing when it answers 0 or 1 and exactly one documented
// diagnostic when it answers 2.
#include "harness.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace {

// Built once on first call and returned by reference. run_batch picks words by index, so adding,
// removing or reordering an entry changes the vectors a given seed produces.
const std::vector<std::string> &vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = {"(",
                                      ")",
                                      "!",
                                      "-a",
                                      "-o",
                                      "=",
                                      "!=",
                                      "-eq",
                                      "-ne",
                                      "-gt",
                                      "-lt",
                                      "-ge",
                                      "-le",
                                      "-r",
                                      "-w",
                                      "-x",
                                      "-e",
                                      "-S",
                                      "-d",
                                      "-c",
                                      "-b",
                                      "-f",
                                      "-u",
                                      "-g",
                                      "-k",
                                      "-p",
                                      "-h",
                                      "-L",
                                      "-s",
                                      "-t",
                                      "-n",
                                      "-z",
                                      "]",
                                      "[",
                                      "",
                                      " ",
                                      "x",
                                      "0",
                                      "1",
                                      "-1",
                                      "2",
                                      "+",
                                      "-",
                                      "--",
                                      "+-",
                                      "-+",
                                      " -3",
                                      "\t7",
                                      "007",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "-9223372036854775808",
                                      "18446744073709551616",
                                      "99999999999999999999999999999999999999",
                                      "/",
                                      "/dev/null",
                                      "/nonexistent",
                                      "/etc/passwd",
                                      ".",
                                      "\xc3\xa9",
                                      "\xd9\xa3",
                                      "\xff\xfe",
                                      "\xb2",
                                      "-eqx",
                                      "-A",
                                      "-O",
                                      "-G",
                                      "==",
                                      "<",
                                      ">",
                                      "-nt",
                                      "-ot",
                                      "-ef",
                                      "1x",
                                      " 5\t",
                                      "--help",
                                      "--version"};
        // Lengths far beyond ordinary operands: 5000 letters, 300 digits where a signed 64-bit
        // integer needs at most 19, and 201 dashes. A diagnostic that names one of them must still
        // carry the whole word, since names_a_word compares complete lines.
        w.push_back(std::string(5000, 'a'));
        w.push_back(std::string(300, '9'));
        w.push_back("-" + std::string(200, '-'));
        return w;
    }();
    return words;
}

// The run exited 0 or 1 silently, or 2 with one documented line on
// standard error; a diagnostic about a word names a word of the vector.
// The one exception is the bracket form's "--help" or "--version" alone,
// which answers on standard output.
void expect_documented_ending(const harness::Result &r, const std::vector<std::string> &argv) {
    // A fatal failure here returns from this function only; the caller carries on with its own
    // next step, which is why the exhaustive test asks HasFatalFailure after each vector.
    ASSERT_TRUE(harness::exited_with_one_of(r, {0, 1, 2}));
    // The size must be exactly 2: "[ --help ]" has three entries and is held to the ordinary rules
    // below, with nothing on standard output.
    if (argv.size() == 2 && argv[0] == "[" && (argv[1] == "--help" || argv[1] == "--version")) {
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the start of the text, so this is a prefix test;
        // the rest of the help or version text is left open.
        EXPECT_EQ(r.out.rfind(argv[1] == "--help" ? "usage: [ " : "[ (sysutils) ", 0), 0U) << r.out;
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.out, "");
    if (r.status != 2) {
        EXPECT_EQ(r.err, "");
        return;
    }
    // The bracket form is held to the same lines: its diagnostics also begin with "test: ",
    // whatever argv[0] was.
    static const std::set<std::string> diagnostics = {"test: argument expected\n",
                                                      "test: ) expected\n", "test: ] missing\n",
                                                      "test: expression too deeply nested\n"};
    // The text must equal prefix, word and newline as a whole, so a second line or a shortened
    // word fails. The search starts at 1 to leave out the program name. An empty word matches too:
    // the line then ends right after the prefix's trailing space.
    const auto names_a_word = [&](const std::string &text, const std::string &prefix) {
        for (size_t k = 1; k < argv.size(); ++k) {
            if (text == prefix + argv[k] + "\n") {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(diagnostics.count(r.err) == 1 || names_a_word(r.err, "test: unknown operator: ") ||
                names_a_word(r.err, "test: unexpected argument: ") ||
                names_a_word(r.err, "test: not an integer: ") ||
                names_a_word(r.err, "test: out of range: "))
        << r.err;
}

// Each case draws its own vectors from a fixed seed, so a failure names a
// reproducible vector.
void run_batch(unsigned seed, int count, const std::vector<std::string> &env) {
    // One generator feeds every choice in the batch, so vector 12 depends on all the draws made
    // for vectors 0 to 11. An extra draw, or a changed order of draws, gives different vectors
    // from there on. The mapping done by uniform_int_distribution is left to the standard library,
    // so another library may draw other vectors from the same seed.
    std::mt19937 rng(seed);
    const auto &words = vocabulary();
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    // Both ends are included: from no operands at all up to 14, before a closing "]" is added.
    std::uniform_int_distribution<int> length(0, 14);
    const std::string program = harness::bin_dir() + "/test";
    for (int i = 0; i < count; ++i) {
        harness::Spawn spawn;
        spawn.program = program;
        const bool bracket = rng() % 3 == 0;
        spawn.argv.push_back(bracket ? "[" : "test");
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            spawn.argv.push_back(words[pick(rng)]);
        }
        // The second draw happens only for the bracket form, because && stops early. About a
        // quarter of the bracket vectors stay without the added "]", which exercises the
        // missing-bracket diagnostic unless the last random word happens to be "]" itself.
        if (bracket && rng() % 4 != 0) {
            spawn.argv.push_back("]");
        }
        spawn.env = env;
        spawn.timeout_ms = 10000;
        const harness::Result r = harness::run(spawn);

        SCOPED_TRACE(harness::describe(
            "seed " + std::to_string(seed) + " vector " + std::to_string(i), spawn.argv));
        expect_documented_ending(r, spawn.argv);
    }
}

// LC_ALL takes precedence over LANG and the individual LC_ variables, so this one entry settles
// the locale.
std::vector<std::string> utf8_env() {
    std::vector<std::string> env = harness::base_env();
    env.push_back("LC_ALL=C.UTF-8");
    return env;
}

// The seed, and whether the runs have the C.UTF-8 locale.
class EvaluatorRandomSlow : public ::testing::TestWithParam<std::pair<unsigned, bool>> {};

} // namespace

TEST_P(EvaluatorRandomSlow, EveryVectorEndsWithAStatusAndAtMostOneDocumentedLine) {
    const auto [seed, utf8] = GetParam();
    // 700 vectors for each seed. Seeds 1 and 2 run in the base environment, 3 and 4 with UTF-8, so
    // the two environments see different vectors.
    run_batch(seed, 700, utf8 ? utf8_env() : harness::base_env());
}

INSTANTIATE_TEST_SUITE_P(Seeds, EvaluatorRandomSlow,
                         ::testing::Values(std::pair{1u, false}, std::pair{2u, false},
                                           std::pair{3u, true}, std::pair{4u, true}),
                         [](const ::testing::TestParamInfo<std::pair<unsigned, bool>> &info) {
                             // Gives names such as Seed1C and Seed3Utf8; GoogleTest needs them
                             // unique within the suite and made of letters, digits and
                             // underscores.
                             return "Seed" + std::to_string(info.param.first) +
                                    (info.param.second ? "Utf8" : "C");
                         });

// Every vector of up to three words over a small vocabulary, and every one
// of four that starts with "!", in both forms: each ends as documented,
// the bracket form answers exactly as the plain one, and the answers hang
// together as the rules by operand count say.
namespace {

// The cost grows with the cube of this list: 14 words make 2744 vectors of three, each run in at
// least two forms. "]", "--help" and "--version" are absent, and the one-word check in
// check_vector depends on that, because it expects "[" with any single word to report a missing
// "]".
const std::vector<std::string> small_vocabulary = {
    "", "x", "!", "(", ")", "=", "-a", "-o", "-n", "-z", "-eq", "1", "<", "-f",
};

// "-a" and "-o" count as binary here, so the two-operand check leaves out vectors with them in
// second place. With three operands they and "=" are handled before this is asked.
bool is_binary(const std::string &w) {
    static const std::set<std::string> words = {"=",   "==",  "!=",  "<",   ">",   "-eq",
                                                "-ne", "-gt", "-ge", "-lt", "-le", "-nt",
                                                "-ot", "-ef", "-a",  "-o"};
    return words.count(w) == 1;
}

bool is_unary(const std::string &w) {
    static const std::set<std::string> words = {"-r", "-w", "-x", "-e", "-S", "-d", "-c",
                                                "-b", "-f", "-u", "-g", "-k", "-p", "-h",
                                                "-L", "-s", "-t", "-n", "-z", "-O", "-G"};
    return words.count(w) == 1;
}

// The runs of one case, in an empty directory ("-f" is false on every
// word), and the plain form's results, once per vector.
struct ShortRuns {
    std::string program = harness::bin_dir() + "/test";
    harness::TempDir dir;
    // Keyed by the operands without the program name. A map keeps references to its elements valid
    // when others are inserted; check_vector relies on this, holding one result while it looks up
    // shorter vectors.
    std::map<std::vector<std::string>, harness::Result> plain;
};

// The same binary serves both forms; argv0 alone selects "test" or "[".
harness::Result run_short(const ShortRuns &runs, const std::string &argv0,
                          const std::vector<std::string> &words) {
    harness::Spawn spawn = harness::spawn_of(runs.program, argv0, words);
    spawn.cwd = runs.dir.path;
    return harness::run(spawn);
}

const harness::Result &plain_result(ShortRuns &runs, const std::vector<std::string> &words) {
    auto found = runs.plain.find(words);
    if (found == runs.plain.end()) {
        // The program runs only on a miss, so a shorter vector consulted by many longer ones costs
        // a single run.
        found = runs.plain.emplace(words, run_short(runs, "test", words)).first;
    }
    return found->second;
}

bool silent(const harness::Result &r) {
    return r.out.empty() && r.err.empty();
}

// The status of a clean answer, or -1 for a diagnostic.
int answer(const harness::Result &r) {
    // A signal, a timeout, another status or any output gives -1, so callers can compare results
    // without mistaking a crash for "false". The value is an exit status: 0 means true, 1 means
    // false.
    return r.signal == 0 && !r.timed_out && (r.status == 0 || r.status == 1) && silent(r) ? r.status
                                                                                          : -1;
}

// Applies the general rules first, then compares the bracket form, then checks the answer by
// operand count. Vectors that no branch of the switch covers are still held to the first two.
void check_vector(ShortRuns &runs, const std::vector<std::string> &w) {
    const harness::Result &r = plain_result(runs, w);
    std::vector<std::string> argv = {"test"};
    argv.insert(argv.end(), w.begin(), w.end());
    SCOPED_TRACE(harness::describe(argv));
    expect_documented_ending(r, argv);

    std::vector<std::string> closed = w;
    closed.push_back("]");
    const harness::Result b = run_short(runs, "[", closed);
    EXPECT_EQ(b.status, r.status) << "in the bracket form";
    EXPECT_EQ(b.out, r.out) << "in the bracket form";
    // Diagnostics must match as well, not just statuses: the added "]" may not show up in the
    // message.
    EXPECT_EQ(b.err, r.err) << "in the bracket form";
    if (w.size() == 1) {
        // Without its closing word only "--help" and "--version" answer.
        const harness::Result open = run_short(runs, "[", w);
        harness::expect_result(open, 2, "", "test: ] missing\n");
    }

    // Returns int rather than bool so that the cases below can use 1 - x, & and | on it and
    // compare the outcome with value.
    const auto nonempty = [](const std::string &s) { return s.empty() ? 0 : 1; };
    // Turns the exit status round into a truth value: status 0 becomes 1, status 1 becomes 0, and
    // -1 stays -1, which matches no expected truth value.
    const int value = answer(r) < 0 ? -1 : 1 - answer(r); // 1 true, 0 false
    switch (w.size()) {
    case 0:
        EXPECT_EQ(value, 0);
        break;
    case 1:
        // A lone word is only a string, even when it looks like an operator: "!" and "-f" are
        // true, and only "" is false.
        EXPECT_EQ(value, nonempty(w[0]));
        break;
    case 2:
        if (w[0] == "!") {
            // Negation wins over any operator meaning of the second word: "! =" negates the
            // non-empty string "=", so value is 0 and the exit status 1.
            EXPECT_EQ(value, 1 - nonempty(w[1]));
        } else if (w[0] != "(" && !is_unary(w[0]) && !is_binary(w[1])) {
            // A string and a word that is no operator: that word is named.
            EXPECT_EQ(r.err, "test: unknown operator: " + w[1] + "\n");
        }
        break;
    case 3:
        if (w[1] == "-a") {
            // The middle word is looked at before the outer ones, so "! -a x" is the conjunction
            // of two non-empty strings, not a negation, and "( -a )" is true.
            EXPECT_EQ(value, nonempty(w[0]) & nonempty(w[2]));
        } else if (w[1] == "-o") {
            EXPECT_EQ(value, nonempty(w[0]) | nonempty(w[2]));
        } else if (w[1] == "=") {
            // Plain string comparison, also for words that look like syntax: "( = )" compares "("
            // with ")" and is false.
            EXPECT_EQ(value, w[0] == w[2] ? 1 : 0);
        } else if (is_binary(w[1])) {
            // With the small vocabulary only "-eq" and "<" arrive here. "x -eq 1" may fail with
            // "not an integer"; an out-of-range number in the vocabulary would break this check,
            // as that diagnostic lacks the word "integer".
            EXPECT_TRUE(value >= 0 || r.err.find("integer") != std::string::npos) << r.err;
        } else if (w[0] == "!" && answer(plain_result(runs, {w[1], w[2]})) >= 0) {
            // Both sides are exit statuses, and 1 - status swaps true and false. For "! ! \"\""
            // the pair answers 0, so the whole must answer 1. When the pair ends in a diagnostic,
            // nothing more is asked of the three.
            EXPECT_EQ(answer(r), 1 - answer(plain_result(runs, {w[1], w[2]})));
        } else if (w[0] == "(" && w[2] == ")") {
            EXPECT_EQ(answer(r), answer(plain_result(runs, {w[1]})));
        }
        break;
    default:
        // "!" and three words: the negation of their answer.
        if (answer(plain_result(runs, {w[1], w[2], w[3]})) >= 0) {
            // w[0] is not tested here: the caller puts "!" in front of each four-word vector.
            EXPECT_EQ(answer(r), 1 - answer(plain_result(runs, {w[1], w[2], w[3]})));
        }
        break;
    }
}

// The operand count; 4 stands for the vectors of four that start with "!".
class EvaluatorExhaustiveSlow : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(EvaluatorExhaustiveSlow, EveryShortVectorEndsAsTheRulesSay) {
    const int count = GetParam();
    const size_t n = small_vocabulary.size();
    const int free_words = count == 4 ? 3 : count;
    // Starts at 1 so that a count of 0 still checks one vector, the empty one. Otherwise it
    // becomes 14, 196 or 2744.
    size_t total = 1;
    for (int i = 0; i < free_words; ++i) {
        total *= n;
    }
    ShortRuns runs;
    for (size_t index = 0; index < total; ++index) {
        std::vector<std::string> words;
        if (count == 4) {
            words.push_back("!");
        }
        // Reads index as a number in base n, lowest digit first, so each index gives a different
        // vector. With two words, index 17 gives 17 % 14 = 3, "(", then 17 / 14 = 1, "x".
        for (size_t rest = index, i = 0; i < static_cast<size_t>(free_words); ++i, rest /= n) {
            words.push_back(small_vocabulary[rest % n]);
        }
        check_vector(runs, words);
        // Stops after an undocumented ending instead of repeating it for thousands of vectors;
        // EXPECT failures are not fatal and let the loop go on.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, EvaluatorExhaustiveSlow, ::testing::Values(0, 1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 4 ? std::string("FourAfterNegation")
                                                    : std::to_string(info.param) + "Words";
                         });
