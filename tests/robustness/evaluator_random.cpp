// SPDX-License-Identifier: MIT
// Random argument vectors for the evaluator, drawn from its operator words
// and from odd words. Whatever the words, the program must end by exiting
// with 0, 1 or 2, writing nothing when it answers 0 or 1 and exactly one
// documented diagnostic when it answers 2.
#include "harness.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <utility>

namespace {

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
                                      "=="};
        w.push_back(std::string(5000, 'a'));
        w.push_back(std::string(300, '9'));
        w.push_back("-" + std::string(200, '-'));
        return w;
    }();
    return words;
}

// Each case draws its own vectors from a fixed seed, so a failure names a
// reproducible vector.
void run_batch(unsigned seed, int count, const std::vector<std::string> &env) {
    std::mt19937 rng(seed);
    const auto &words = vocabulary();
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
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
        if (bracket && rng() % 4 != 0) {
            spawn.argv.push_back("]");
        }
        spawn.env = env;
        spawn.timeout_ms = 10000;
        const harness::Result r = harness::run(spawn);

        SCOPED_TRACE(harness::describe(
            "seed " + std::to_string(seed) + " vector " + std::to_string(i), spawn.argv));
        ASSERT_TRUE(harness::exited_with_one_of(r, {0, 1, 2}));
        if (r.status != 2) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            continue;
        }
        static const std::set<std::string> diagnostics = {"test: argument expected\n",
                                                          "test: ) expected\n", "test: ] missing\n",
                                                          "test: expression too deeply nested\n"};
        if (r.out.empty()) {
            EXPECT_EQ(diagnostics.count(r.err), 1u) << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "");
        bool known = false;
        for (size_t k = 1; k < spawn.argv.size(); ++k) {
            known = known || r.out == "test: test: unknown operator " + spawn.argv[k] + "\n";
        }
        EXPECT_TRUE(known) << r.out;
    }
}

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
    run_batch(seed, 700, utf8 ? utf8_env() : harness::base_env());
}

INSTANTIATE_TEST_SUITE_P(Seeds, EvaluatorRandomSlow,
                         ::testing::Values(std::pair{1u, false}, std::pair{2u, false},
                                           std::pair{3u, true}, std::pair{4u, true}),
                         [](const ::testing::TestParamInfo<std::pair<unsigned, bool>> &info) {
                             return "Seed" + std::to_string(info.param.first) +
                                    (info.param.second ? "Utf8" : "C");
                         });
