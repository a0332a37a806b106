// SPDX-License-Identifier: MIT
// Entry of a fuzzing build: one input on standard input is one run of the
// program, whose own main is compiled under the name program_main.
//
// Input format:
//   byte 0     the identity: an even byte runs as root, an odd one as
//              uid and gid 65534 ('0' and '1' in the seeds)
//   the rest   the argument vector, argv[0] included: each word ends with
//              a NUL byte, which may be left off after the last word. Only
//              the identity byte, or nothing at all, gives argc 0.
//
// Every word gets an allocation of exactly its own size, and so does the
// vector, so that a read past either is caught by the address sanitizer.
#include "sandbox.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int program_main(int argc, char **argv);

// Set by the build: whether the program can change the tree.
#ifndef FUZZ_PROGRAM_WRITES
#error "FUZZ_PROGRAM_WRITES must be 0 or 1"
#endif

namespace {

// Longer inputs are cut here. The kernel takes far longer vectors, but
// longer ones mostly make longer runs, which slow the fuzzer down.
constexpr size_t input_limit = 16384;

unsigned char input[input_limit];

size_t read_input() {
    size_t size = 0;
    while (size < input_limit) {
        const ssize_t got = read(STDIN_FILENO, input + size, input_limit - size);
        if (got <= 0) {
            break;
        }
        size += static_cast<size_t>(got);
    }
    return size;
}

char *copy_word(const unsigned char *start, size_t length) {
    auto *word = static_cast<char *>(std::malloc(length + 1));
    if (word == nullptr) {
        std::abort();
    }
    std::memcpy(word, start, length);
    word[length] = '\0';
    return word;
}

// Splits input[from, size) into words; returns the count.
int split_words(size_t from, size_t size, char ***words) {
    int count = 0;
    for (size_t i = from; i < size; ++i) {
        if (input[i] == '\0' || i + 1 == size) {
            ++count;
        }
    }
    auto *vector =
        static_cast<char **>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
    if (vector == nullptr) {
        std::abort();
    }
    int index = 0;
    size_t start = from;
    for (size_t i = from; i < size; ++i) {
        if (input[i] == '\0') {
            vector[index++] = copy_word(input + start, i - start);
            start = i + 1;
        } else if (i + 1 == size) {
            vector[index++] = copy_word(input + start, size - start);
        }
    }
    vector[count] = nullptr;
    *words = vector;
    return count;
}

} // namespace

int main() {
    enter_sandbox();
    // A program that only reads can share one tree among all its runs.
    if (!FUZZ_PROGRAM_WRITES) {
        build_tree();
    }
    // The fork server starts here: each run is a child forked inside.
#ifdef __AFL_HAVE_MANUAL_CONTROL
    __AFL_INIT();
#endif
    const size_t size = read_input();
    const bool unprivileged = size > 0 && (input[0] & 1U) != 0;
    char **words = nullptr;
    const int count = split_words(size > 0 ? 1 : 0, size, &words);
    if (FUZZ_PROGRAM_WRITES) {
        build_tree();
    }
    start_run(unprivileged);
    return program_main(count, words);
}
