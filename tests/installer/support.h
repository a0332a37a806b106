// SPDX-License-Identifier: MIT
// Helpers shared by the install program's tests: how to start it, the
// diagnostics it writes, a table runner for its cases, and fixtures.
#pragma once

#include "harness.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace install_test {

using harness::expect_result;
using harness::expect_run;
using harness::make_dir;
using harness::make_symlink;
using harness::other_command;
using harness::preload_faults;
using harness::preload_hostile;
using harness::set_env;
using harness::snapshot;
using harness::unprivileged_id;

std::string program();

// The program run as "install" with these operands, in `cwd` (the case's
// own directory when empty, see check_cases), with the clean environment
// and a creation mask of 022.
harness::Spawn command(const std::string &cwd = "", const std::vector<std::string> &args = {});

// The same started under another argv[0].
harness::Spawn command_as(const std::string &argv0);

// The diagnostics, built from their parts, in the order of the manual
// page's DIAGNOSTICS and of installer/messages.cpp. `name` is the
// program's name as its lines give it (the last component of argv[0]).
std::string usage(const std::string &name = "install");
// A usage error: its line, then the usage text.
std::string usage_error(const std::string &line, const std::string &name = "install");
// The letter as the line shows it ("x", or "\\033" for a control byte);
// both come with the usage text.
std::string illegal_option(const std::string &letter, const std::string &name = "install");
inline std::string illegal_option(char letter, const std::string &name = "install") {
    return illegal_option(std::string(1, letter), name);
}
std::string missing_argument(char letter, const std::string &name = "install");
// A long option refused: "illegal option", "ambiguous option", "option
// requires an argument" or "option takes no argument", then --OPTION and
// the usage text.
std::string long_option_error(const std::string &fault, const std::string &option);
std::string unknown_user(const std::string &argument, const std::string &name = "install");
std::string unknown_group(const std::string &argument);
std::string invalid_mode(const std::string &text, const std::string &name = "install");
inline const std::string out_of_memory = "no memory\n";
std::string error_text(int err); // the system's text, as the program reports it
// A failed system call: "install: path: text", as for a source that
// cannot be examined or a destination that cannot be created.
std::string path_error(const std::string &path, int err, const std::string &name = "install");
std::string not_regular(const std::string &path);
std::string replaced(const std::string &path);
std::string same_file(const std::string &source, const std::string &destination);
// A failed step: "install: step: path: text".
std::string step_error(const std::string &step, const std::string &path, int err);
std::string open_error(const std::string &path, int err);
std::string read_error(const std::string &path, int err);
std::string write_error(const std::string &path, int err);
// `operand` refused at its prefix `link`.
std::string refused_link(const std::string &operand, const std::string &link);
// strip, or --strip-program's `program`, could not be started.
std::string strip_error(int err);
std::string strip_error(const std::string &program, int err);
std::string chown_error(const std::string &path, int err);
std::string chmod_error(const std::string &path, int err);
std::string stat_error(const std::string &path, int err);
std::string not_a_directory(const std::string &path);
std::string mkdir_error(const std::string &path, int err);
std::string times_error(const std::string &path, int err);
// Mode bits that did not take: "set-group-ID bit", or "mode bits 0070".
std::string dropped_bits(const std::string &path, const std::string &bits);
// A backup method word or suffix refused: from the command line, or from
// the environment variable `variable` when it is given.
std::string invalid_backup_method(const std::string &word, const std::string &variable = "");
std::string invalid_backup_suffix(const std::string &suffix, const std::string &variable = "");
inline const std::string empty_backup_suffix = "install: empty backup suffix\n";
// The backup `path` (or the destination, before a name was chosen) could
// not be made.
std::string backup_error(const std::string &path, int err);
// A simple backup name that another user holds, left alone.
std::string foreign_backup(const std::string &path);
// Standard output could not take -v's lines.
std::string output_error(int err);
// -v's lines on standard output.
std::string installed_line(const std::string &source, const std::string &destination);
std::string kept_line(const std::string &source, const std::string &destination);
std::string made_line(const std::string &path);

// What one path holds after a run, relative to the directory it ran in.
struct Left {
    enum class Kind { absent, file, directory, link, fifo };
    Kind kind;
    std::string path;
    std::string contents; // a file's contents, a link's target
    unsigned mode = 0;    // the low 12 bits of what is not a link
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // The same with an owner and group to check as well (a link's own).
    Left owned(uid_t owner, gid_t group) const;
};
// A regular file (not a link to one) with exactly these contents and mode;
// its contents are read even where its mode keeps its owner out.
Left file(const std::string &path, const std::string &contents, unsigned mode = 0755);
Left directory(const std::string &path, unsigned mode);
Left link_to(const std::string &path, const std::string &target);
Left fifo(const std::string &path, unsigned mode);
Left absent(const std::string &path);

// Checks what is at `dir`/`entry.path`; failures name the path.
void expect_left(const std::string &dir, const Left &entry);

// The program gives its temporaries hidden names (a leading '.'); none may
// outlive a run. Fails for any hidden entry directly in `dir`.
void expect_no_temporaries(const std::string &dir);

// A replacement of `name` in `dir` that ended by a kill, and what the
// page promises it leaves. The name holds the old file, untouched, or the
// complete new one with its final owner and mode. Beside it is at most
// one hidden entry, ".install-" and ten characters: the complete new file;
// with -s the private directory, empty or holding the new file before or
// after strip; or the old file (with -s in the private directory), never a
// set-user-ID or set-group-ID one unless -b was to keep it as the backup.
// Entries named in `others` (a backup) are the caller's to check; any
// other entry fails.
struct Killed {
    struct stat old; // the old file as it was before the run
    std::string old_contents;
    std::string unstripped; // the new file as strip got it
    std::string contents;   // the complete new file, after strip
    unsigned mode;          // its final mode, owner and group
    uid_t uid;
    gid_t gid;
    bool strip = false;
    bool backup = false;
    std::vector<std::string> others = {};
};
struct KillLeft {
    bool replaced;      // the name holds the new file
    std::string hidden; // the hidden entry's name, empty when there is none
    bool hidden_old;    // it is, or holds, the old file
};
KillLeft expect_kill_promise(const std::string &dir, const std::string &name, const Killed &run);

// One run: the arguments after the program name, its exit status, exact
// standard error (standard output must stay empty), and what it leaves.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<Left> left = {};
    // Nothing in the case's directory is left created, removed or changed.
    // A directory's times may have moved: a temporary may have come and
    // gone there.
    bool touches_nothing = false;
};

// A refusal: this status and message, and the directory as it was.
Case refused(std::vector<std::string> args, int status, std::string err);

// Fills the fresh directory that a case runs in.
using Fixture = std::function<void(const harness::TempDir &)>;

// Runs each case in a fresh directory that `fixture` has filled, with the
// settings of `base` (program, argv[0] and any arguments before the
// case's, environment, mask, limits, user); a base without a working
// directory runs in the case's directory.
void check_cases(const std::vector<Case> &cases, const Fixture &fixture = {},
                 const harness::Spawn &base = command());

struct stat lstat_of(const std::string &path); // fails the test when missing
unsigned mode_bits(const std::string &path);   // low 12 bits, links followed
bool is_regular(const std::string &path);      // lstat: a regular file
bool is_symlink(const std::string &path);      // lstat: a symbolic link
std::string link_target(const std::string &path);

// Contents that are not text: every byte value, NULs included.
std::string pattern(size_t size, unsigned seed = 1);

// One write(2) as the fault library's FAULT_WRITE_LOG records it.
struct WriteRecord {
    long long asked;
    long long result;
    int err;
};
// The records in a write log, none when there is no log.
std::vector<WriteRecord> read_write_log(const std::string &path);

// The steps (see tests/fixtures/fault-inject.c) that one run of `spawn`
// makes, in order, logged to `log`, a file made for it that any user may
// write; the run is expected to exit with status 0.
std::vector<std::string> steps_of(harness::Spawn spawn, const std::string &log);
// The 1-based number of the `nth` step (1 for the first) whose line begins
// with `start`, such as "renameat" or "openat .install-", or 0 when there
// are fewer.
size_t step_number(const std::vector<std::string> &steps, const std::string &start, size_t nth = 1);

// chown to the unprivileged id, so that Spawn::unprivileged may write it
// (nothing to do for an ordinary user, whose runs are that user).
void give_away(const std::string &path);

// Whether each run of a case is unprivileged: false alone for an ordinary
// user, who has no other to be; for the super-user false, then true.
std::vector<bool> users();

// The preferred I/O block size of the file system holding `path`.
size_t block_size(const std::string &path);

// `script` as tmp/bin/strip, first on the spawn's PATH (before the
// system's directories).
void use_strip(const harness::TempDir &tmp, harness::Spawn &spawn, const std::string &script);

// Fills the empty directory `root` for chroot(2): `program` as /`name`,
// the shared libraries ldd lists for it at their own paths, and nothing
// else, no /proc, /dev or /etc. A program built with the address sanitizer
// gets a stand-in /proc/self that holds only `environ` and `exe`, where its
// runtime looks for its options and its name; /proc/self/fd stays absent.
void make_bare_root(const std::string &root, const std::string &program, const std::string &name);

// /install of such a root run through chroot(8) with these arguments,
// after `chroot_options`.
harness::Spawn in_bare_root(const std::string &root, const std::vector<std::string> &args,
                            const std::vector<std::string> &chroot_options = {});

// Skips the rest of a test that needs root and chroot(8).
#define REQUIRE_CHROOT()                                                                           \
    do {                                                                                           \
        REQUIRE_ROOT();                                                                            \
        if (!install_test::have_chroot()) {                                                        \
            GTEST_SKIP() << "needs /usr/sbin/chroot";                                              \
        }                                                                                          \
    } while (0)
bool have_chroot();

// The test process in a mount namespace of its own while this lives, so
// that the mounts it makes are seen by this process and the programs it
// starts, and by nobody else; at the end it returns to the namespace it
// came from and to its working directory. Root only.
struct PrivateMounts {
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts &) = delete;
    PrivateMounts &operator=(const PrivateMounts &) = delete;
    // A tmpfs at the existing directory `path`, with mount(8)'s data
    // options such as "size=8m,huge=always".
    void tmpfs(const std::string &path, const std::string &options);
    // `file` shows at `path` instead of what is there.
    void bind(const std::string &file, const std::string &path);
    int original = -1; // the namespace it came from
    int cwd = -1;
    std::vector<std::string> mounted;
};

} // namespace install_test
