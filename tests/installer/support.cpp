// SPDX-License-Identifier: MIT
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace install_test {

std::string program() {
    return harness::bin_dir() + "/install";
}

harness::Spawn command(const std::string &cwd, const std::vector<std::string> &args) {
    return other_command(cwd, program(), "install", args);
}

// Only argv[0] is overwritten; everything else stays as command() sets it, so the same binary runs
// and sees another name for itself.
harness::Spawn command_as(const std::string &argv0) {
    harness::Spawn spawn = command();
    spawn.argv[0] = argv0;
    return spawn;
}

// The three continuation lines start with seven spaces, the width of "usage: ", so the name stands
// in one column. The text is compared exactly, so spacing and line ends count.
std::string usage(const std::string &name) {
    return "usage: " + name +
           " [-CcDpsTv] [-g group] [-m mode] [-o owner] file destination\n"
           "       " +
           name +
           " [-CcDpsv] [-g group] [-m mode] [-o owner] file ... directory\n"
           "       " +
           name +
           " [-CcDpsv] [-g group] [-m mode] [-o owner] -t directory file ...\n"
           "       " +
           name + " -d [-v] [-g group] [-m mode] [-o owner] dir ...\n";
}

std::string usage_error(const std::string &line, const std::string &name) {
    return name + ": " + line + "\n" + usage(name);
}

std::string illegal_option(const std::string &letter, const std::string &name) {
    return usage_error("illegal option -- " + letter, name);
}

std::string missing_argument(char letter, const std::string &name) {
    // The first literal has to be a std::string: adding a char to a plain literal would move the
    // pointer instead of appending the letter.
    return usage_error(std::string("option requires an argument -- ") + letter, name);
}

std::string long_option_error(const std::string &fault, const std::string &option) {
    return usage_error(fault + " --" + option);
}

std::string unknown_user(const std::string &argument, const std::string &name) {
    return name + ": unknown user " + argument + ".\n";
}

std::string unknown_group(const std::string &argument) {
    return "install: unknown group " + argument + ".\n";
}

std::string invalid_mode(const std::string &text, const std::string &name) {
    return name + ": invalid mode: " + text + "\n";
}

std::string error_text(int err) {
    // Returning a std::string copies the text, which a later strerror call could otherwise
    // overwrite.
    return std::strerror(err);
}

std::string path_error(const std::string &path, int err, const std::string &name) {
    return name + ": " + path + ": " + error_text(err) + "\n";
}

std::string not_regular(const std::string &path) {
    return "install: " + path + " isn't a regular file.\n";
}

std::string replaced(const std::string &path) {
    return "install: " + path + " was replaced by another file.\n";
}

std::string same_file(const std::string &source, const std::string &destination) {
    return "install: " + source + " and " + destination + " are the same file.\n";
}

// The common form behind the one-step builders below. For example, step "open", path "a" and
// ENOENT give "install: open: a: " followed by the system's text and a newline.
std::string step_error(const std::string &step, const std::string &path, int err) {
    return "install: " + step + ": " + path + ": " + error_text(err) + "\n";
}

std::string open_error(const std::string &path, int err) {
    return step_error("open", path, err);
}

std::string read_error(const std::string &path, int err) {
    return step_error("read", path, err);
}

std::string write_error(const std::string &path, int err) {
    return step_error("write", path, err);
}

std::string refused_link(const std::string &operand, const std::string &link) {
    return "install: " + operand + ": refusing to follow " + link +
           ": it leads through another user's symbolic link to what that user does not own\n";
}

std::string strip_error(int err) {
    // Two arguments select the other overload, so the default program name "strip" goes through
    // the same format as a named one.
    return strip_error("strip", err);
}

std::string strip_error(const std::string &program, int err) {
    return "install: " + program + ": " + error_text(err) + "\n";
}

std::string chown_error(const std::string &path, int err) {
    return step_error("chown", path, err);
}

std::string chmod_error(const std::string &path, int err) {
    return step_error("chmod", path, err);
}

std::string stat_error(const std::string &path, int err) {
    return step_error("stat", path, err);
}

std::string not_a_directory(const std::string &path) {
    return "install: " + path + " is not a directory\n";
}

std::string mkdir_error(const std::string &path, int err) {
    return step_error("mkdir", path, err);
}

std::string times_error(const std::string &path, int err) {
    return step_error("times", path, err);
}

std::string dropped_bits(const std::string &path, const std::string &bits) {
    return "install: " + path + ": the " + bits + " did not take\n";
}

std::string invalid_backup_method(const std::string &word, const std::string &variable) {
    // With variable "V" and word "x" the line reads "install: invalid backup method in V: x"; with
    // an empty variable the " in V" part drops out.
    return "install: invalid backup method" + (variable.empty() ? "" : " in " + variable) + ": " +
           word + "\n";
}

std::string invalid_backup_suffix(const std::string &suffix, const std::string &variable) {
    return "install: invalid backup suffix" + (variable.empty() ? "" : " in " + variable) + ": " +
           suffix + "\n";
}

std::string backup_error(const std::string &path, int err) {
    return step_error("backup", path, err);
}

std::string foreign_backup(const std::string &path) {
    return "install: backup: " + path + ": another user's entry, left as it is\n";
}

std::string output_error(int err) {
    // The words "standard output" take the place of a path, as there is no file name to report.
    return step_error("write", "standard output", err);
}

std::string installed_line(const std::string &source, const std::string &destination) {
    return "installed " + source + " as " + destination + "\n";
}

std::string kept_line(const std::string &source, const std::string &destination) {
    return "kept " + destination + ": already the same as " + source + "\n";
}

std::string made_line(const std::string &path) {
    return "made directory " + path + "\n";
}

// Works on a copy, so it can be chained onto a temporary such as file(...).owned(...). Setting
// both optionals is what makes expect_left compare the owner and group.
Left Left::owned(uid_t owner, gid_t group) const {
    Left entry = *this;
    entry.uid = owner;
    entry.gid = group;
    return entry;
}

Left file(const std::string &path, const std::string &contents, unsigned mode) {
    // The initializers follow the field order of Left. The two empty ones leave owner and group
    // unset, and expect_left then does not compare them.
    return {Left::Kind::file, path, contents, mode, {}, {}};
}

Left directory(const std::string &path, unsigned mode) {
    return {Left::Kind::directory, path, "", mode, {}, {}};
}

Left link_to(const std::string &path, const std::string &target) {
    // The target travels in the contents field. The mode of 0 is a filler: expect_left skips the
    // mode check for links.
    return {Left::Kind::link, path, target, 0, {}, {}};
}

Left fifo(const std::string &path, unsigned mode) {
    return {Left::Kind::fifo, path, "", mode, {}, {}};
}

Left absent(const std::string &path) {
    return {Left::Kind::absent, path, "", 0, {}, {}};
}

namespace {

// An owner may open up a file that its mode keeps even the owner out of;
// the mode is put back after the read.
std::string read_anyway(const std::string &path) {
    // Where a plain read is permitted, as it is for the super-user, the mode is never touched.
    if (access(path.c_str(), R_OK) == 0) {
        return harness::read_file(path);
    }
    struct stat st {};
    // Only the owner's read bit is added, so 0200 becomes 0600 for the moment. The file type bits
    // are masked off because chmod takes the low 12 bits alone.
    if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), (st.st_mode & 07777) | 0400) != 0) {
        throw std::runtime_error("cannot open up " + path);
    }
    const std::string contents = harness::read_file(path);
    chmod(path.c_str(), st.st_mode & 07777);
    return contents;
}

// Large or binary contents are not printed whole in a failure.
void expect_contents(const std::string &path, const std::string &got, const std::string &want) {
    if (got == want) {
        return;
    }
    // Text counts as printable up to 200 bytes when it holds no control byte below 0x20 other than
    // newline and tab. One unprintable side is enough to report sizes only.
    const auto printable = [](const std::string &text) {
        if (text.size() > 200) {
            return false;
        }
        for (const char c : text) {
            // Without the cast, bytes from 0x80 up could be negative where char is signed and
            // would be taken for control bytes.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                return false;
            }
        }
        return true;
    };
    if (printable(got) && printable(want)) {
        ADD_FAILURE() << path << " holds \"" << got << "\", expected \"" << want << "\"";
    } else {
        ADD_FAILURE() << path << ": contents differ, " << got.size() << " bytes, expected "
                      << want.size();
    }
}

} // namespace

// Examines the path once with lstat, dispatches on the expected kind, then compares mode and
// ownership from that same result. The later read_anyway may change the mode for a moment, but the
// checks use the values from before it.
void expect_left(const std::string &dir, const Left &entry) {
    SCOPED_TRACE(entry.path);
    const std::string path = dir + "/" + entry.path;
    struct stat st {};
    const bool there = lstat(path.c_str(), &st) == 0;
    switch (entry.kind) {
    case Left::Kind::absent:
        // As lstat does not follow links, a dangling symbolic link still counts as existing here.
        EXPECT_FALSE(there) << entry.path << " exists";
        return;
    case Left::Kind::file:
        // An ASSERT returns from the function, so a missing entry or one of the wrong type is
        // reported once, without follow-on mismatches in mode and owner.
        ASSERT_TRUE(there && S_ISREG(st.st_mode)) << entry.path << " is no regular file";
        expect_contents(entry.path, read_anyway(path), entry.contents);
        break;
    case Left::Kind::directory:
        ASSERT_TRUE(there && S_ISDIR(st.st_mode)) << entry.path << " is no directory";
        break;
    case Left::Kind::fifo:
        ASSERT_TRUE(there && S_ISFIFO(st.st_mode)) << entry.path << " is no FIFO";
        break;
    case Left::Kind::link:
        ASSERT_TRUE(there && S_ISLNK(st.st_mode)) << entry.path << " is no symbolic link";
        EXPECT_EQ(link_target(path), entry.contents);
        break;
    }
    if (entry.kind != Left::Kind::link) {
        EXPECT_EQ(st.st_mode & 07777, entry.mode)
            << std::oct << "mode 0" << (st.st_mode & 07777) << ", expected 0" << entry.mode;
    }
    // For a link these are the link's own owner and group, because st came from lstat.
    if (entry.uid) {
        EXPECT_EQ(st.st_uid, *entry.uid);
    }
    if (entry.gid) {
        EXPECT_EQ(st.st_gid, *entry.gid);
    }
}

void expect_no_temporaries(const std::string &dir) {
    const std::optional<std::vector<std::string>> names = harness::list_dir(dir);
    // Returns at once when the directory cannot be listed, since the loop below dereferences the
    // optional.
    ASSERT_TRUE(names) << dir << ": " << std::strerror(errno);
    for (const std::string &name : *names) {
        if (name[0] == '.') {
            ADD_FAILURE() << dir << "/" << name << " was left behind";
        }
    }
}

namespace {

bool is_set_id(const struct stat &st) {
    return (st.st_mode & (S_ISUID | S_ISGID)) != 0;
}

// The hidden entry's file `path` (the entry itself or what its directory
// holds): the old file or, with `complete` false, the new one before or
// after strip. True for the old file.
bool expect_old_or_new(const std::string &path, const Killed &run, bool complete) {
    const struct stat st = lstat_of(path);
    // EXPECT is used because the ASSERT macros need a function returning void, and this one
    // returns whether it met the old file.
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is no regular file";
    // A rename keeps the inode, so the old file is recognised under any name. The device is
    // compared too, because inode numbers are unique only within one file system.
    if (st.st_ino == run.old.st_ino && st.st_dev == run.old.st_dev) {
        EXPECT_EQ(harness::read_file(path), run.old_contents) << path;
        EXPECT_EQ(st.st_mode & 07777, run.old.st_mode & 07777) << path;
        // A set-ID old file under a hidden name is accepted only when the run was to keep a
        // backup.
        EXPECT_TRUE(run.backup || !is_set_id(st)) << path << " is the set-ID old file";
        return true;
    }
    const std::string contents = harness::read_file(path);
    // A complete file must match in contents, mode and owner. An unfinished one in the private
    // directory may hold the stripped or the unstripped contents, and its mode and owner are not
    // judged.
    if (complete) {
        EXPECT_EQ(contents, run.contents) << path << " is not the complete new file";
        EXPECT_EQ(st.st_mode & 07777, run.mode) << path;
        EXPECT_EQ(st.st_uid, run.uid) << path;
        EXPECT_EQ(st.st_gid, run.gid) << path;
    } else {
        EXPECT_TRUE(contents == run.contents || contents == run.unstripped)
            << path << " holds neither the new file nor the old one";
    }
    return false;
}

} // namespace

// Decides first by inode and device whether the name still holds the old file, and checks that
// file in full. It then walks the directory, allowing at most one entry that is neither the name
// nor in run.others, and reports what it found so that callers can tell at which stage the kill
// fell.
KillLeft expect_kill_promise(const std::string &dir, const std::string &name, const Killed &run) {
    // Zeroed at the start, so hidden_old is false on the early return, when nothing hidden is
    // found and when the private directory is empty.
    KillLeft left{};
    const struct stat now = lstat_of(dir + "/" + name);
    left.replaced = now.st_ino != run.old.st_ino || now.st_dev != run.old.st_dev;
    if (left.replaced) {
        expect_left(dir, file(name, run.contents, run.mode).owned(run.uid, run.gid));
    } else {
        expect_left(dir, file(name, run.old_contents, run.old.st_mode & 07777)
                             .owned(run.old.st_uid, run.old.st_gid));
    }
    const std::optional<std::vector<std::string>> names = harness::list_dir(dir);
    if (!names) {
        ADD_FAILURE() << dir << " cannot be listed";
        return left;
    }
    for (const std::string &entry : *names) {
        if (entry == name ||
            std::find(run.others.begin(), run.others.end(), entry) != run.others.end()) {
            continue;
        }
        // The first unexpected entry is kept in left.hidden; each further one is a failure and is
        // not examined.
        if (!left.hidden.empty()) {
            ADD_FAILURE() << left.hidden << " and " << entry << " both left beside " << name;
            continue;
        }
        left.hidden = entry;
        static const std::string prefix = ".install-";
        // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
        // has 9 characters, which makes a valid name 19 long; which ten characters follow is not
        // checked.
        EXPECT_TRUE(entry.rfind(prefix, 0) == 0 && entry.size() == prefix.size() + 10)
            << entry << " is no temporary name";
        const std::string path = dir + "/" + entry;
        const struct stat st = lstat_of(path);
        if (!S_ISDIR(st.st_mode)) {
            // Outside a private directory the entry must be finished: either the old file or the
            // complete new one.
            left.hidden_old = expect_old_or_new(path, run, true);
            continue;
        }
        // Only a run with strip may leave a directory behind.
        EXPECT_TRUE(run.strip) << entry << " is a directory";
        const std::optional<std::vector<std::string>> inside = harness::list_dir(path);
        if (!inside) {
            ADD_FAILURE() << path << " cannot be listed";
            continue;
        }
        EXPECT_LE(inside->size(), 1U) << path << " holds more than one file";
        // An empty directory is allowed, as the kill may come before the file is made in it. With
        // more than one file the failure above is enough and none is opened.
        if (inside->size() == 1) {
            left.hidden_old = expect_old_or_new(path + "/" + inside->front(), run, false);
        }
    }
    return left;
}

namespace {

// A snapshot without the directories' times, which a temporary that came
// and went may have moved.
std::map<std::string, std::string> entries_of(const std::string &dir) {
    std::map<std::string, std::string> entries = snapshot(dir);
    for (auto &[path, state] : entries) {
        // The type and mode in octal: a directory's begin with 4.
        if (state[0] == '4') {
            const size_t at = state.find(" mtime ");
            const size_t end = state.find(" inode ");
            if (at != std::string::npos && end != std::string::npos) {
                // Cuts from " mtime " up to but not including " inode ", so " mtime 5 inode 9"
                // leaves " inode 9". Entries other than directories keep their times, so rewriting
                // a file with the same contents can still show.
                state.erase(at, end - at);
            }
        }
    }
    return entries;
}

} // namespace

Case refused(std::vector<std::string> args, int status, std::string err) {
    // The empty list means no single entries are checked; the final true makes check_cases compare
    // the whole directory instead.
    return {std::move(args), status, std::move(err), {}, true};
}

// For each case: fill a new directory, take a snapshot if the case must change nothing, run, then
// compare the result, the listed entries and the snapshot. The expected standard output is fixed
// as empty, so runs that print there need a check of their own.
void check_cases(const std::vector<Case> &cases, const Fixture &fixture,
                 const harness::Spawn &base) {
    for (const Case &c : cases) {
        harness::TempDir tmp;
        // An empty std::function tests false, and the case then starts in an empty directory.
        if (fixture) {
            fixture(tmp);
        }
        std::map<std::string, std::string> before;
        // Taken after the fixture and before the run, so the fixture's own files are part of the
        // expected state.
        if (c.touches_nothing) {
            before = entries_of(tmp.path);
        }
        // A copy for each case; otherwise the arguments and directory of one case would carry over
        // into the next.
        harness::Spawn spawn = base;
        spawn.argv.insert(spawn.argv.end(), c.args.begin(), c.args.end());
        if (spawn.cwd.empty()) {
            spawn.cwd = tmp.path;
        }
        SCOPED_TRACE(harness::describe(spawn.argv));
        expect_result(harness::run(spawn), c.status, "", c.err);
        for (const Left &entry : c.left) {
            expect_left(tmp.path, entry);
        }
        if (c.touches_nothing) {
            EXPECT_EQ(entries_of(tmp.path), before) << "the run changed its directory";
        }
    }
}

// A missing path is recorded as a failure but does not stop the caller, which gets the zeroed
// struct. Type tests such as S_ISREG are false for it.
struct stat lstat_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return st;
}

unsigned mode_bits(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return 0;
    }
    return st.st_mode & 07777;
}

namespace {

bool has_type(const std::string &path, mode_t type) {
    struct stat st {};
    // The type is a value within S_IFMT, not a single bit, so the whole field is compared. A path
    // that cannot be examined gives false without failing the test.
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

} // namespace

bool is_regular(const std::string &path) {
    return has_type(path, S_IFREG);
}

bool is_symlink(const std::string &path) {
    return has_type(path, S_IFLNK);
}

std::string link_target(const std::string &path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminating NUL, so the string is built from the returned length. An error,
    // such as a path that is no link, gives an empty string.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// A linear congruential generator, so equal seeds give equal bytes and a longer pattern begins
// with the shorter one. Unsigned arithmetic wraps by definition, which keeps the sequence the same
// on each run.
std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned value = seed * 2654435761U;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245U + 12345U;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after short
        // periods. With seed 0 the first value is 12345, whose byte here is 0.
        data[i] = static_cast<char>(value >> 16);
    }
    return data;
}

std::vector<WriteRecord> read_write_log(const std::string &path) {
    std::vector<WriteRecord> records;
    if (!harness::exists(path)) {
        return records;
    }
    std::istringstream in(harness::read_file(path));
    WriteRecord w{};
    // A record is stored only once all three numbers have been read, so reading ends at the first
    // incomplete or malformed one and drops it.
    while (in >> w.asked >> w.result >> w.err) {
        records.push_back(w);
    }
    return records;
}

// The spawn is taken by value, so the fault library's settings do not reach the caller's copy. The
// log is created first, because an unprivileged run may not be able to create it.
std::vector<std::string> steps_of(harness::Spawn spawn, const std::string &log) {
    harness::write_file(log, "", 0666);
    preload_faults(spawn, {{"FAULT_STEP_LOG", log}});
    const harness::Result r = harness::run(spawn);
    EXPECT_TRUE(harness::exited_with_one_of(r, {0})) << harness::describe(spawn.argv);
    std::vector<std::string> steps;
    const std::string text = harness::read_file(log);
    size_t start = 0;
    // Splits at newlines: for "open\nread\n" the ends are 4 and 9 and the starts 0, 5 and 10,
    // where the search fails and the loop stops. A last line without a newline is not counted.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        steps.push_back(text.substr(start, end - start));
    }
    return steps;
}

size_t step_number(const std::vector<std::string> &steps, const std::string &start, size_t nth) {
    for (size_t i = 0; i < steps.size(); ++i) {
        // The counter falls only when the line matches, as && skips the decrement otherwise. For
        // lines "openat a", "renameat b", "renameat c" with start "renameat" and nth 2, the result
        // is 3. The match is by prefix, so "rename" would count "renameat" as well; nth must be at
        // least 1.
        if (steps[i].compare(0, start.size(), start) == 0 && --nth == 0) {
            return i + 1;
        }
    }
    return 0;
}

void give_away(const std::string &path) {
    // An ordinary user's unprivileged runs are that user, who owns it.
    if (!harness::is_root()) {
        return;
    }
    // lchown changes a symbolic link itself and leaves its target's owner alone.
    if (lchown(path.c_str(), unprivileged_id, unprivileged_id) != 0) {
        throw std::runtime_error("cannot chown " + path);
    }
}

std::vector<bool> users() {
    return harness::is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

size_t block_size(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return static_cast<size_t>(st.st_blksize);
}

void use_strip(const harness::TempDir &tmp, harness::Spawn &spawn, const std::string &script) {
    // The directory may be there from an earlier call on the same tmp; the script is then written
    // anew.
    if (!harness::exists(tmp / "bin")) {
        make_dir(tmp / "bin");
    }
    harness::write_file(tmp / "bin/strip", script, 0755);
    // Replaces the whole PATH. The system directories stay behind the script's, so the script can
    // still call ordinary tools by name.
    set_env(spawn, "PATH", tmp / "bin" + ":/usr/bin:/bin");
}

namespace {

// Every directory above `path` (absolute), made below `root`.
void make_parents(const std::string &root, const std::string &path) {
    // The search starts at 1 to pass over the leading slash. For root "/r" and path
    // "/lib/x/libc.so" it makes "/r/lib" and "/r/lib/x"; the last component is left to the caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = root + path.substr(0, slash);
        // Libraries often share directories, so one that already exists is no error.
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make directory " + dir);
        }
    }
}

} // namespace

// Copies the program and the libraries that ldd names, then adds the /proc/self entries if one of
// them is the address sanitizer's. Any failure to run ldd throws, since the root would be
// unusable.
void make_bare_root(const std::string &root, const std::string &program, const std::string &name) {
    harness::Spawn ldd;
    ldd.program = "/usr/bin/ldd";
    ldd.argv = {"ldd", program};
    ldd.env = harness::base_env();
    const harness::Result listed = harness::run(ldd);
    if (!listed.exited(0)) {
        throw std::runtime_error("ldd " + program + " failed: " + listed.err);
    }
    // Each library shows up as an absolute path: after "=>", or alone for
    // the loader. Load addresses are in parentheses.
    std::istringstream words(listed.out);
    std::string word;
    bool sanitized = false;
    while (words >> word) {
        // In "libc.so.6 => /lib/libc.so.6 (0x7f00)" only the third word starts with a slash. The
        // kernel's own vDSO has no path in the listing and so is passed over.
        if (word[0] != '/') {
            continue;
        }
        make_parents(root, word);
        // Mode 0755 matters for the loader, which the kernel opens as an executable when it starts
        // the program.
        harness::write_file(root + word, harness::read_file(word), 0755);
        sanitized = sanitized || word.find("/libasan.") != std::string::npos;
    }
    harness::write_file(root + "/" + name, harness::read_file(program), 0755);
    if (!sanitized) {
        return;
    }
    // The leak checker needs the real /proc, so it is turned off here.
    std::string environ;
    for (const std::string variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *value = std::getenv(variable.c_str());
        std::string setting = value != nullptr ? value : "";
        if (variable == "ASAN_OPTIONS") {
            // Options are separated by colons and a later one overrides an earlier, so this goes
            // at the end: "a=1" becomes "a=1:detect_leaks=0", and the caller's other options stay
            // in force.
            setting += setting.empty() ? "detect_leaks=0" : ":detect_leaks=0";
        }
        environ += variable + "=" + setting;
        // Entries in /proc/self/environ end with a NUL. It is added as a char, because appending
        // the literal "\0" would add nothing.
        environ += '\0';
    }
    make_parents(root, "/proc/self/environ");
    harness::write_file(root + "/proc/self/environ", environ);
    // The absolute target is resolved inside the new root once chroot has taken effect, so it
    // leads to the copied program. The directory for it was made by make_parents above.
    make_symlink("/" + name, root + "/proc/self/exe");
}

// Builds "chroot [options] root /install args". The options must come before the root, as chroot
// takes what follows the root as the command. The path is fixed, so make_bare_root has to be given
// the name "install".
harness::Spawn in_bare_root(const std::string &root, const std::vector<std::string> &args,
                            const std::vector<std::string> &chroot_options) {
    harness::Spawn spawn;
    spawn.program = "/usr/sbin/chroot";
    spawn.argv = {"chroot"};
    spawn.argv.insert(spawn.argv.end(), chroot_options.begin(), chroot_options.end());
    spawn.argv.push_back(root);
    spawn.argv.push_back("/install");
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = harness::base_env();
    spawn.umask = 022;
    return spawn;
}

bool have_chroot() {
    return access("/usr/sbin/chroot", X_OK) == 0;
}

namespace {

// Reads errno, so it must be called directly after the failed call.
[[noreturn]] void mount_fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PrivateMounts::PrivateMounts() {
    // Both descriptors are opened before unshare: afterwards this /proc path would name the new
    // namespace. Close-on-exec keeps them out of the programs that the test starts.
    original = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (original < 0 || cwd < 0) {
        mount_fail("cannot keep the mount namespace");
    }
    if (unshare(CLONE_NEWNS) != 0) {
        mount_fail("unshare");
    }
    // Without this, mounts below a shared mount would show outside too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        mount_fail("private /");
    }
}

PrivateMounts::~PrivateMounts() {
    // Last mounted goes first, so a mount lying on or below another is gone before the one beneath
    // it. MNT_DETACH takes it out of the tree even while something still uses it.
    for (auto path = mounted.rbegin(); path != mounted.rend(); ++path) {
        umount2(path->c_str(), MNT_DETACH);
    }
    // Entering a namespace moves to its root: back to where the test was.
    if (setns(original, CLONE_NEWNS) != 0 || fchdir(cwd) != 0) {
        ADD_FAILURE() << "cannot return to the original mount namespace: " << std::strerror(errno);
    }
    close(original);
    close(cwd);
}

void PrivateMounts::tmpfs(const std::string &path, const std::string &options) {
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        mount_fail("mount tmpfs " + options + " at " + path);
    }
    // Noted only after the mount succeeded, so the destructor unmounts nothing that this object
    // did not mount.
    mounted.push_back(path);
}

void PrivateMounts::bind(const std::string &file, const std::string &path) {
    // Binding needs an existing target of the same sort, file on file or directory on directory.
    // What was at the path is hidden, not changed, and shows again after the unmount.
    if (mount(file.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        mount_fail("bind " + file + " to " + path);
    }
    mounted.push_back(path);
}

} // namespace install_test
