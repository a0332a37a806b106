// SPDX-License-Identifier: MIT
#include "cases.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace evaluator {

std::string program() {
    return harness::bin_dir() + "/test";
}

harness::Spawn spawn_for(const std::string &argv0, const std::vector<std::string> &args) {
    harness::Spawn spawn = harness::spawn_of(program(), argv0, args);
    spawn.limits = {{RLIMIT_STACK, rlim_t{8} << 20}};
    return spawn;
}

void check_cases(const std::vector<Case> &cases, const harness::Spawn &base) {
    for (const Case &c : cases) {
        harness::Spawn spawn = base;
        spawn.argv = {c.argv0};
        spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
        harness::expect_run(spawn, c.status, c.out, c.err);
    }
}

} // namespace evaluator
