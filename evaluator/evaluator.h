// SPDX-License-Identifier: MIT
// Shared state and entry points of the condition evaluator.
#pragma once

#include <cstdint>
#include <sys/uio.h>

// The argument cursor: words are handed out only below arg_limit.
extern char **arg_list;
extern int arg_limit;
extern int arg_pos;

enum class Fetch { required, optional };

// Returns the next word, or nullptr for an optional fetch past the end.
// Either way arg_pos advances; put_back() undoes one step.
const char *next_arg(Fetch mode);
void put_back();
// True when the word is exactly `op` (same bytes, same length); also the
// string equality of "=" and "!=". Byte by byte rather than strcmp:
// operator words are a few bytes, and a run is so short that binding
// strcmp would cost more than all the comparisons.
inline bool is_word(const char *word, const char *op) {
    if (word == nullptr) {
        return false;
    }
    while (*op != '\0' && *word == *op) {
        ++word;
        ++op;
    }
    return *word == *op;
}

// Writes "test: MESSAGE" and, when given, the word the message is about,
// then ends the run with status 2.
[[noreturn]] void fail(const char *message, const char *word = nullptr);
// Writes all of `parts` to `fd`, continuing short writes; false when a
// write fails (errno says why).
bool write_whole(int fd, iovec *parts, int count);
// Makes a write to a pipe without a reader fail with EPIPE instead of
// ending the process; called only on the paths that write a diagnostic.
void ignore_broken_pipe();

int run_test(int argc, char **argv);

// The rules by operand count: the value of the `count` words, 1 or 0, or
// `undecided` when they leave the words to the grammar.
constexpr int undecided = -1;
int by_operand_count(char *const *words, int count);

int eval_or();
int eval_and();
int eval_primary();

// Records where the evaluation's stack begins, for the nesting guard.
void note_stack_origin(const void *frame);
// Ends the run with a diagnostic when the stack below `frame` is used up.
void check_nesting(const void *frame);

// File and terminal predicates, the system calls of the primaries. `bit`
// is the owner's permission bit (0400, 0200 or 0100); the type tests take
// an S_IF* value.
int check_access(const char *path, unsigned bit);
int file_exists(const char *path);
int file_has_type(const char *path, unsigned type);
int link_has_type(const char *path, unsigned type);
int file_has_mode_bit(const char *path, unsigned bit);
int file_not_empty(const char *path);
int file_owned_by_euid(const char *path);
int file_group_is_egid(const char *path);
int is_terminal(int fd);

// Comparisons of two files by status: which is newer, which older, and
// whether they are the same file.
int file_newer(const char *left, const char *right);
int file_older(const char *left, const char *right);
int same_file(const char *left, const char *right);

// Whether `left` collates before (negative), with (zero) or after
// (positive) `right` in the collation order of the environment's locale.
int collate(const char *left, const char *right);

// The integer a word denotes; a word that is not one ends the run.
int64_t parse_number(const char *word);
