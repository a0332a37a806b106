// The argument cursor and the fatal syntax diagnostic.
#include "evaluator.h"

#include <cstdio>
#include <cstdlib>

char **arg_list;
int arg_limit;
int arg_pos;

const char *next_arg(Fetch mode) {
    if (arg_pos < arg_limit) {
        return arg_list[arg_pos++];
    }
    if (mode == Fetch::required) {
        fail("argument expected");
    }
    ++arg_pos;
    return nullptr;
}

void put_back() {
    --arg_pos;
}

void fail(const char *message) {
    // The diagnostic always names "test", whatever argv[0] was.
    std::fprintf(stderr, "%s: %s\n", "test", message);
    std::exit(2);
}
