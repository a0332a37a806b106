// Helpers shared by the install program's tests: how to start it, what its
// usage text is, and how to look at what it left on disk.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#define REQUIRE_ROOT()                                                                             \
    do {                                                                                           \
        if (!harness::is_root()) {                                                                 \
            GTEST_SKIP() << "needs root";                                                          \
        }                                                                                          \
    } while (0)

namespace install_test {

// The id Spawn::unprivileged runs as.
constexpr uid_t unprivileged_id = 65534;

std::string program();

// The usage text as the program writes it, with `name` for its name.
std::string usage(const std::string &name);

// The system's text for an error number, as the program reports it.
std::string error_text(int err);

// The program run as "install" with these operands, in `cwd`, with the
// clean environment and a creation mask of 022.
harness::Spawn command(const std::string &cwd, const std::vector<std::string> &args);

// Adds or replaces NAME=value in a spawn's environment.
void set_env(harness::Spawn &spawn, const std::string &name, const std::string &value);

// The spawn with the fault library preloaded and the fault settings given.
void preload_faults(harness::Spawn &spawn,
                    const std::vector<std::pair<std::string, std::string>> &settings);

// The spawn with the hostile-user library (hostile.c) preloaded as well,
// and its HOSTILE_* settings given.
void preload_hostile(harness::Spawn &spawn,
                     const std::vector<std::pair<std::string, std::string>> &settings);

// Exit status, standard error and an empty standard output, in one check.
void expect_run(const harness::Result &r, int status, const std::string &err);

struct stat lstat_of(const std::string &path); // fails the test when missing
unsigned mode_bits(const std::string &path);   // low 12 bits, links followed
bool is_regular(const std::string &path);      // lstat: a regular file
bool is_directory(const std::string &path);    // lstat: a directory
bool is_symlink(const std::string &path);      // lstat: a symbolic link
std::string link_target(const std::string &path);

// Contents that are not text: every byte value, NULs included.
std::string pattern(size_t size, unsigned seed = 1);

// Everything under `dir`, keyed by relative path: type, mode, owner,
// group, inode and contents or link target. Two equal snapshots mean
// nothing was created, removed or changed.
std::map<std::string, std::string> snapshot(const std::string &dir);

// chown to the unprivileged id, so that Spawn::unprivileged may write it.
void give_away(const std::string &path);

void make_dir(const std::string &path, unsigned mode = 0755);
void make_symlink(const std::string &target, const std::string &path);

// The preferred I/O block size of the file system holding `path`.
size_t block_size(const std::string &path);

// Fills the empty directory `root` for chroot(2): `program` as /`name`,
// the shared libraries ldd lists for it at their own paths, and nothing
// else, no /proc, /dev or /etc. A program built with the address sanitizer
// gets a stand-in /proc/self that holds only `environ` and `exe`, where its
// runtime looks for its options and its name; /proc/self/fd stays absent.
void make_bare_root(const std::string &root, const std::string &program, const std::string &name);

} // namespace install_test
