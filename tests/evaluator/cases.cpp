#include "cases.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace evaluator {

std::string program() {
    return harness::bin_dir() + "/test";
}

harness::Spawn spawn_for(const std::string &argv0, const std::vector<std::string> &args) {
    harness::Spawn spawn;
    spawn.program = program();
    spawn.argv.push_back(argv0);
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = harness::base_env();
    spawn.limits = {{RLIMIT_STACK, rlim_t{8} << 20}};
    return spawn;
}

std::string describe(const std::vector<std::string> &argv) {
    std::string shown;
    const size_t limit = 24;
    for (size_t i = 0; i < argv.size() && i < limit; ++i) {
        shown += i == 0 ? "\"" : " \"";
        const std::string word = argv[i].size() > 60 ? argv[i].substr(0, 60) : argv[i];
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                shown += hex;
            } else {
                shown += c;
            }
        }
        shown += argv[i].size() > 60 ? "...\"" : "\"";
    }
    if (argv.size() > limit) {
        shown += " ... (" + std::to_string(argv.size()) + " words)";
    }
    return shown.empty() ? "(empty argument vector)" : shown;
}

void expect_result(const harness::Result &result, int status, const std::string &out,
                   const std::string &err) {
    EXPECT_EQ(result.signal, 0) << "killed by a signal";
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.terminal, "");
}

void check_cases(const std::vector<Case> &cases, const harness::Spawn &base) {
    for (const Case &c : cases) {
        harness::Spawn spawn = base;
        spawn.program = program();
        spawn.argv = {c.argv0};
        spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe(spawn.argv));
        expect_result(harness::run(spawn), c.status, c.out, c.err);
    }
}

void check_cases(const std::vector<Case> &cases) {
    check_cases(cases, spawn_for(plain, {}));
}

} // namespace evaluator
