// SPDX-License-Identifier: MIT
// Random command lines for the installer, run as an unprivileged user in a
// scratch directory whose names the operands are drawn from. The program
// must end by exiting with a documented status, write only documented
// diagnostics, and leave everything outside the scratch directory alone.
#include "harness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <set>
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
    "a", "b", "empty", "d", "d/", "d//", "link-d", "dangling", "ro", "fifo", "new", "new/sub/dir",
    "d/a", "d/new", "null-link", "./", ".", "", "\xc3\xa9", "x y", "'q\"$;", "a/", "self-link",
    "unreadable", std::string(200, 'n'),
    // Control bytes, which every line shows in octal: one a file, one that
    // would forge a line of -v's of its own if shown raw.
    "c\033[2J", "f\nmade directory /etc"};

// Does nothing unless run as root. lchown changes a link itself, where chown would follow it and
// fail on "dangling" and "self-link".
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
                                    "made directory .*|install \\(" SYSUTILS_PACKAGE
                                    "\\) " SYSUTILS_VERSION);
    return std::regex_match(line, pattern);
}

// A name as the lines show it: a control byte as a backslash and three
// octal digits.
std::string shown(const std::string &name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6U)),
                                   static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                   static_cast<char>('0' + (byte & 7U)), '\0'};
            out += digits;
        } else {
            out += c;
        }
    }
    return out;
}

// The last component that a file goes into a directory under.
std::string last_component(const std::string &path) {
    if (path.empty()) {
        return ".";
    }
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return "/";
    }
    const size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       slash == std::string::npos ? end + 1 : end - slash);
}

// A directory and a name, with one slash between them however many the
// directory ends in.
std::string joined(std::string dir, const std::string &name) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir + name;
}

// What a run's lines may name, as they show it: the words of its command
// line, each prefix of one that ends where a component ends, each word's
// last component joined to a word that may be the directory, and the
// directories that a temporary name may follow.
struct Named {
    std::set<std::string> paths;
    std::set<std::string> temporary_dirs;

    bool has(const std::string &path) const {
        if (paths.count(path) != 0) {
            return true;
        }
        const size_t at = path.find(".install-");
        return at != std::string::npos && temporary_dirs.count(path.substr(0, at)) != 0;
    }
};

Named named_by(const std::vector<std::string> &argv) {
    Named named;
    named.paths = {"standard output", "strip"};
    const auto add_dir_of = [&named](const std::string &path) {
        const size_t slash = path.rfind('/');
        named.temporary_dirs.insert(
            shown(slash == std::string::npos ? "" : path.substr(0, slash + 1)));
    };
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string &word = argv[i];
        const std::string program = "--strip-program=";
        if (word.rfind(program, 0) == 0) {
            named.paths.insert(shown(word.substr(program.size())));
        }
        named.paths.insert(shown(word));
        add_dir_of(word);
        for (size_t end = word.find('/'); end != std::string::npos; end = word.find('/', end + 1)) {
            named.paths.insert(shown(word.substr(0, end)));
        }
        for (size_t k = 1; k < argv.size(); ++k) {
            const std::string path = joined(word, last_component(argv[k]));
            named.paths.insert(shown(path));
            add_dir_of(path);
        }
    }
    return named;
}

// The names that a diagnostic or a -v line gives are among those of its
// run. A line that gives none, or that another check judges, passes.
bool names_known(const std::string &line, const Named &named) {
    static const std::regex installed("installed (.*) as (.*)");
    static const std::regex kept("kept (.*): already the same as (.*)");
    static const std::regex made("made directory (.*)");
    static const std::regex same("install: (.*) and (.*) are the same file\\.");
    static const std::regex single("install: (.*) (isn't a regular file\\.|is not a directory|"
                                   "was replaced by another file\\.)");
    // The usage errors' lines name their operand in words of their own.
    static const std::regex usage_error(
        "install: (several files, but|no destination for|-t |-T ).*");
    std::smatch m;
    if (std::regex_match(line, usage_error)) {
        return true;
    }
    if (std::regex_match(line, m, installed) || std::regex_match(line, m, kept) ||
        std::regex_match(line, m, same)) {
        return named.has(m[1]) && named.has(m[2]);
    }
    if (std::regex_match(line, m, made) || std::regex_match(line, m, single)) {
        return named.has(m[1]);
    }
    // A failed system call: "install: [step: ]path: <the system's text>".
    if (line.rfind("install: ", 0) != 0) {
        return true;
    }
    for (int e = 1; e < 134; ++e) {
        const std::string tail = std::string(": ") + std::strerror(e);
        if (line.size() < tail.size() + 9 ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        const std::string middle = line.substr(9, line.size() - 9 - tail.size());
        if (named.has(middle)) {
            return true;
        }
        const size_t colon = middle.find(": ");
        return colon != std::string::npos && named.has(middle.substr(colon + 2));
    }
    return true;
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
    harness::write_file(work + "/c\033[2J", "contents of c\n");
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
    for (const char *name : {"a", "c\033[2J", "b", "empty", "d/a", "ro", "unreadable", "link-d",
                             "dangling", "self-link", "fifo", "null-link"}) {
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
        const Named named = named_by(spawn.argv);
        std::istringstream told(r.out);
        for (std::string line; std::getline(told, line);) {
            EXPECT_TRUE(documented_output(line)) << line;
            EXPECT_TRUE(names_known(line, named)) << line;
        }
        EXPECT_EQ(r.status == 0, r.err.empty()) << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(documented_line(line)) << line;
            EXPECT_TRUE(names_known(line, named)) << line;
        }
        if (r.status == 2) {
            EXPECT_NE(r.err.find("usage: install "), std::string::npos) << r.err;
        }
        if (i % 50 == 49 || i == count - 1) {
            ASSERT_EQ(harness::snapshot(outside), outside_before);
            ASSERT_EQ(harness::snapshot(bin), bin_before);
            ASSERT_EQ(harness::list_dir(root.path),
                      (std::vector<std::string>{"bin", "outside", "work"}));
        }
    }
}

} // namespace

// Four seeds of 600 vectors each, one case per seed.
class InstallerRandomSlow : public ::testing::TestWithParam<unsigned> {};

TEST_P(InstallerRandomSlow, EveryVectorEndsDocumentedAndTouchesNothingOutside) {
    // Each seed builds its own tree inside run_batch, so the cases share no files and can run
    // alone or in any order.
    run_batch(GetParam(), 600);
}

INSTANTIATE_TEST_SUITE_P(Seeds, InstallerRandomSlow, ::testing::Values(11u, 12u, 13u, 14u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "Seed" + std::to_string(info.param);
                         });
