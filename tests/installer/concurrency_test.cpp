// SPDX-License-Identifier: MIT
// Several runs installing onto one name at once, as a parallel build's
// install step does: every run succeeds, and what is left is one run's
// complete file with that same run's mode.
#include "support.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace install_test;

namespace {

// The count is also fixed in the script's "$5", the expected "0 0 0 0" and both lists of sources,
// so changing it means changing those and the modes below.
constexpr int runs = 4;
constexpr int rounds = 200;
// All different, so that a mode identifies the run it came from.
constexpr unsigned modes[runs] = {0751, 0700, 0644, 0555};

std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
}

// One shell starts the four runs together and reports their statuses.
harness::Spawn round_of(const harness::TempDir &tmp, const std::vector<std::string> &sources,
                        const std::string &target) {
    std::string script;
    for (int i = 0; i < runs; ++i) {
        // After "sh -c script", the next argument becomes $0, here the installer, then $1 to $4
        // are the sources and $5 the target. Run 0 becomes: "$0" -m 751 "$1" "$5" & p0=$!
        script += "\"$0\" -m " + octal(modes[i]) + " \"$" + std::to_string(i + 1) +
                  "\" \"$5\" & p" + std::to_string(i) + "=$!\n";
    }
    script += "s=\n";
    // Each process is waited for by its own number, since a bare wait would lose the separate
    // statuses.
    for (int i = 0; i < runs; ++i) {
        script += "wait $p" + std::to_string(i) + "; s=\"$s $?\"\n";
    }
    // Left unquoted so that word splitting drops the leading space that s has gathered.
    script += "echo $s\n";
    harness::Spawn spawn = command(tmp.path);
    spawn.program = "/bin/sh";
    spawn.argv = {"sh", "-c", script, program()};
    spawn.argv.insert(spawn.argv.end(), sources.begin(), sources.end());
    spawn.argv.push_back(target);
    return spawn;
}

// Returns void because ASSERT_TRUE needs that. The result is not removed between rounds, so later
// rounds replace an existing file where the first creates it.
void expect_rounds(const harness::TempDir &tmp, const std::vector<std::string> &sources,
                   const std::string &target, const std::string &result) {
    std::vector<std::string> contents;
    // Sizes differ by 100 bytes from run to run, so no two sources are equal and at most one can
    // match the result.
    for (int i = 0; i < runs; ++i) {
        // Several buffers each, so that the copies overlap in time.
        contents.push_back(pattern(3 * block_size(tmp.path) + 100 * static_cast<size_t>(i),
                                   static_cast<unsigned>(i + 1)));
        harness::write_file(tmp / sources[static_cast<size_t>(i)], contents.back());
    }
    const harness::Spawn spawn = round_of(tmp, sources, target);
    int mismatched = 0;
    // Three bad rounds are evidence enough; stopping there keeps the output short.
    for (int round = 0; round < rounds && mismatched < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The script waits for all four runs, so nothing is still writing when the result is read
        // below.
        ASSERT_TRUE(expect_run(spawn, 0, "0 0 0 0\n", "").exited(0));
        const std::string left = harness::read_file(tmp / result);
        const unsigned mode = mode_bits(tmp / result);
        int owner = -1;
        for (int i = 0; i < runs; ++i) {
            if (left == contents[static_cast<size_t>(i)]) {
                owner = i;
            }
        }
        if (owner < 0) {
            ADD_FAILURE() << "round " << round << ": contents of no single run, " << left.size()
                          << " bytes";
            ++mismatched;
            continue;
        }
        // Whole contents are not enough: one run's data under another run's mode is a failure too.
        if (mode != modes[owner]) {
            ADD_FAILURE() << "round " << round << ": contents of run " << owner << " with mode "
                          << octal(mode);
            ++mismatched;
        }
        EXPECT_TRUE(is_regular(tmp / result));
    }
    expect_no_temporaries(tmp / "dir");
}

TEST(InstallerConcurrencySlow, FourRunsOntoOneFileNameAllSucceed) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    expect_rounds(tmp, {"src0", "src1", "src2", "src3"}, "dir/file", "dir/file");
}

// The sources share the last component "prog", so naming only the directory still brings all four
// runs onto dir/prog.
TEST(InstallerConcurrencySlow, FourRunsIntoOneDirectoryAllSucceed) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    for (int i = 0; i < runs; ++i) {
        make_dir(tmp / ("s" + std::to_string(i)));
    }
    expect_rounds(tmp, {"s0/prog", "s1/prog", "s2/prog", "s3/prog"}, "dir", "dir/prog");
}

} // namespace
