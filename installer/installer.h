// SPDX-License-Identifier: MIT
// The installer's run-wide settings and the operations its files share.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Written while the options are scanned; exit_status only ever becomes 1.
extern const char *prog_name;
extern int exit_status;
extern mode_t install_mode;
extern uid_t owner_uid;
extern gid_t group_gid;
extern bool have_owner;
extern bool have_group;
extern bool have_mode;
extern bool strip_flag;

[[noreturn]] void usage();
// Writes "no memory" with one raw write and leaves through _exit(63).
[[noreturn]] void no_memory();

// `size` bytes, or the end of the run. With `old`, that block is resized
// instead, its contents kept.
inline char *allocate(size_t size, char *old = nullptr) {
    void *block = old == nullptr ? std::malloc(size) : std::realloc(old, size);
    if (block == nullptr) {
        no_memory();
    }
    return static_cast<char *>(block);
}

// The two kinds of diagnostic line, each one formatted output call that
// begins with prog_name; both set exit_status. A failed system call:
// "prog_name: step: path: the system's text", without the step when it is
// nullptr.
void report_error(const char *step, const char *path, int error);
// Any other failure: "prog_name: " followed by the pieces, then a newline.
void report(const char *subject, const char *text, const char *more = "", const char *end = "");

// The last path component, trailing '/' ignored: "/" for a path of only
// slashes, "." for the empty path. Points into `path` (or at a literal), so
// it is not NUL-terminated where trailing slashes were dropped.
std::string_view last_component(const char *path);

// Settles the process for installing files: call once before the first.
void begin_file_mode();
void install_operands(int count, char **operands);
// `dest_status` is what was at the destination beforehand, or nullptr.
void install_file(const char *source, const char *destination, const struct stat *dest_status);

// Both end the run with status 1 when the text names nothing usable.
uid_t lookup_user(const char *name);
gid_t lookup_group(const char *name);
// Owner and group of the object open on `fd`, which may be a path-only
// descriptor; `status` is that object's, and gives the id that was not
// asked for. `path` only names it in the diagnostics. Reports its failures.
bool apply_owner(int fd, const char *path, const struct stat *status);

void make_dirs(const char *path);
