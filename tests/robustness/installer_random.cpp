// SPDX-License-Identifier: MIT
// Random command lines for the installer, run as an unprivileged user in a
// scratch directory whose names the operands are drawn from. The program
// must end by exiting with a documented status, write only documented
// diagnostics, and leave everything outside the scratch directory alone.
#include "harness.h"

#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::vector<std::string> options = {"-c",          "-s",          "-d",
                                          "-m",          "-o",          "-g",
                                          "-x",          "--",          "-",
                                          "-sc",         "-cs",         "-m755",
                                          "-dm",         "-mo",         "-:",
                                          "-sd",         "-og",         "-m4755",
                                          "-ds",         "-C",          "-p",
                                          "-v",          "-Cpv",        "-dv",
                                          "-D",          "-T",          "-t",
                                          "-Dt",         "-DT",         "--mode",
                                          "--mode=644",  "--verbose",   "--target-directory",
                                          "--ver",       "--bogus",     "--strip-program=true",
                                          "--directory", "--no-target", "--version"};
const std::vector<std::string> option_args = {"755",     "4755",         "2755",
                                              "0",       "777",          "644",
                                              "abc",     "-1",           "99999999999999999999",
                                              "+7",      "75x",          "nobody",
                                              "65534",   "root",         "",
                                              "+5",      "-5",           "4294967296",
                                              "nogroup", "no-such-name", " 1"};
const std::vector<std::string> names = {
    "a",      "b",           "empty",     "d",          "d/",
    "d//",    "link-d",      "dangling",  "ro",         "fifo",
    "new",    "new/sub/dir", "d/a",       "d/new",      "null-link",
    "./",     ".",           "",          "\xc3\xa9",   "x y",
    "'q\"$;", "a/",          "self-link", "unreadable", std::string(200, 'n')};

void give_to_nobody(const std::string &path) {
    if (harness::is_root()) {
        ASSERT_EQ(lchown(path.c_str(), harness::unprivileged_id, harness::unprivileged_id), 0)
            << path;
    }
}

bool documented_line(const std::string &line) {
    static const std::regex patterns[] = {
        std::regex("install: unknown (user|group) .*\\."),
        std::regex("install: invalid mode: .*"),
        std::regex("install: .* isn't a regular file\\."),
        std::regex("install: .* and .* are the same file\\."),
        std::regex("install: .* is not a directory"),
        // The usage errors' lines.
        std::regex("install: no (file to install|directory to make)"),
        std::regex("install: no destination for .*"),
        std::regex("install: several files, but .* is not a directory"),
        std::regex("install: -T takes one file and its destination: .* is one operand too many"),
        std::regex("install: -t is given twice: .*"),
        std::regex("install: -t .* cannot go with -[dT]"),
        std::regex(
            "install: (illegal option|option requires an argument) -- ([^\\\\]|\\\\[0-7]{3})"),
        std::regex("install: (illegal|ambiguous) option --.*"),
        std::regex("install: option (requires an argument|takes no argument) --.*"),
        std::regex("usage: install \\[-CcDpsTv\\] \\[-g group\\] \\[-m mode\\] \\[-o owner\\] file "
                   "destination"),
        std::regex("       install \\[-CcDpsv\\] \\[-g group\\] \\[-m mode\\] \\[-o owner\\] "
                   "(file \\.\\.\\. directory|-t directory file \\.\\.\\.)"),
        std::regex(
            "       install -d \\[-v\\] \\[-g group\\] \\[-m mode\\] \\[-o owner\\] dir \\.\\.\\."),
    };
    if (line == "no memory") {
        return true;
    }
    for (const std::regex &re : patterns) {
        if (std::regex_match(line, re)) {
            return true;
        }
    }
    // A failed system call: "install: [what: ]path: <the system's text>".
    if (line.rfind("install: ", 0) != 0) {
        return false;
    }
    for (int e = 1; e < 134; ++e) {
        const std::string tail = std::string(": ") + std::strerror(e);
        if (line.size() >= tail.size() + 9 &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// What -v writes on standard output.
bool documented_output(const std::string &line) {
    static const std::regex pattern("installed .* as .*|kept .*: already the same as .*|"
                                    "made directory .*|install " SYSUTILS_VERSION);
    return std::regex_match(line, pattern);
}

void run_batch(unsigned seed, int count) {
    harness::TempDir root;
    const std::string work = root / "work";
    const std::string outside = root / "outside";
    const std::string bin = root / "bin";
    for (const std::string &dir : {work, outside, bin, work + "/d"}) {
        harness::make_dir(dir);
        give_to_nobody(dir);
    }
    harness::write_file(outside + "/keep", "outside\n");
    harness::write_file(work + "/a", "contents of a\n");
    harness::write_file(work + "/b", std::string(70000, 'b'));
    harness::write_file(work + "/empty", "");
    harness::write_file(work + "/d/a", "inner a\n");
    harness::write_file(work + "/ro", "read only\n", 0444);
    harness::write_file(work + "/unreadable", "secret\n", 0200);
    harness::write_file(bin + "/strip", "#!/bin/sh\nexit 0\n", 0755);
    harness::make_symlink("d", work + "/link-d");
    harness::make_symlink("missing", work + "/dangling");
    harness::make_symlink("self-link", work + "/self-link");
    // The null device by a link of the tree's own: no vector names a path
    // of the machine itself.
    harness::make_symlink("/dev/null", work + "/null-link");
    ASSERT_EQ(mkfifo((work + "/fifo").c_str(), 0644), 0);
    for (const char *name : {"a", "b", "empty", "d/a", "ro", "unreadable", "link-d", "dangling",
                             "self-link", "fifo", "null-link"}) {
        give_to_nobody(work + "/" + name);
    }
    const auto outside_before = harness::snapshot(outside);
    const auto bin_before = harness::snapshot(bin);

    std::mt19937 rng(seed);
    auto pick = [&rng](const std::vector<std::string> &from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    const std::string program = harness::bin_dir() + "/install";
    for (int i = 0; i < count; ++i) {
        harness::Spawn spawn;
        spawn.program = program;
        // Every line names the program by the last component.
        const std::string argv0 = rng() % 2 ? "install" : "/usr/local/bin/install";
        spawn.argv.push_back(argv0);
        const int option_count = static_cast<int>(rng() % 4);
        for (int k = 0; k < option_count; ++k) {
            spawn.argv.push_back(pick(options));
            if (rng() % 2) {
                spawn.argv.push_back(pick(option_args));
            }
        }
        const int operand_count = static_cast<int>(rng() % 5);
        for (int k = 0; k < operand_count; ++k) {
            spawn.argv.push_back(rng() % 12 ? pick(names) : pick(options));
        }
        spawn.env = harness::base_env();
        spawn.env[0] = "PATH=" + bin;
        spawn.cwd = work;
        spawn.umask = rng() % 2 ? 022 : 077;
        spawn.unprivileged = harness::is_root();
        spawn.timeout_ms = 10000;
        const harness::Result r = harness::run(spawn);
        // A vector may give the scratch directory itself a mode (-d -m 0 .);
        // the next one must still be able to start in it.
        ASSERT_EQ(chmod(work.c_str(), 0755), 0);

        SCOPED_TRACE(harness::describe(
            "seed " + std::to_string(seed) + " vector " + std::to_string(i), spawn.argv));
        ASSERT_TRUE(harness::exited_with_one_of(r, {0, 1, 2, 63}));
        std::istringstream told(r.out);
        for (std::string line; std::getline(told, line);) {
            EXPECT_TRUE(documented_output(line)) << line;
        }
        EXPECT_EQ(r.status == 0, r.err.empty()) << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(documented_line(line)) << line;
        }
        if (r.status == 2) {
            EXPECT_NE(r.err.find("usage: install "), std::string::npos) << r.err;
        }
        if (i % 50 == 49 || i == count - 1) {
            ASSERT_EQ(harness::snapshot(outside), outside_before);
            ASSERT_EQ(harness::snapshot(bin), bin_before);
            std::vector<std::string> top;
            DIR *dir = opendir(root.path.c_str());
            ASSERT_NE(dir, nullptr);
            while (const dirent *entry = readdir(dir)) {
                top.emplace_back(entry->d_name);
            }
            closedir(dir);
            std::sort(top.begin(), top.end());
            ASSERT_EQ(top, (std::vector<std::string>{".", "..", "bin", "outside", "work"}));
        }
    }
}

} // namespace

// Four seeds of 600 vectors each, one case per seed.
class InstallerRandomSlow : public ::testing::TestWithParam<unsigned> {};

TEST_P(InstallerRandomSlow, EveryVectorEndsDocumentedAndTouchesNothingOutside) {
    run_batch(GetParam(), 600);
}

INSTANTIATE_TEST_SUITE_P(Seeds, InstallerRandomSlow, ::testing::Values(11u, 12u, 13u, 14u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "Seed" + std::to_string(info.param);
                         });
