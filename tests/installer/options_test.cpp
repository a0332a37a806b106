// SPDX-License-Identifier: MIT
// -p, -C and -v: the source's times on the new file, a destination that is
// already what the run would make left alone, and the lines that tell
// what was done.
#include "support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace install_test;

namespace {

// Times no run could stumble on, to the nanosecond; the access time is
// the earlier, so that a read under relatime would move it.
constexpr struct timespec source_atime = {1000000000, 123456789};
constexpr struct timespec source_mtime = {1234567890, 987654321};

void set_times(const std::string &path, struct timespec atime, struct timespec mtime) {
    const struct timespec times[2] = {atime, mtime};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("cannot set the times of " + path);
    }
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A strip that changes the file, as the real one does, so its time moves.
const std::string appending_strip = "#!/bin/sh\nprintf 'stripped\\n' >>\"$1\"\n";
// One whose result is known whatever it is given.
const std::string replacing_strip = "#!/bin/sh\nprintf 'stripped\\n' >\"$1\"\n";

// The runs of a test: as the user running it, and, for root, as someone
// without privilege in a directory of theirs.
std::vector<bool> privileges() {
    return harness::is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

harness::Spawn run_in(const harness::TempDir &tmp, const std::vector<std::string> &args,
                      bool unprivileged) {
    harness::Spawn spawn = command(tmp.path, args);
    spawn.unprivileged = unprivileged;
    if (unprivileged) {
        give_away(tmp.path);
    }
    return spawn;
}

// src, with the source times, and dir/.
void source_and_dir(const harness::TempDir &tmp, const std::string &contents) {
    harness::write_file(tmp / "src", contents, 0644);
    set_times(tmp / "src", source_atime, source_mtime);
    make_dir(tmp / "dir");
}

TEST(InstallerOptions, PreserveGivesTheSourcesTimesToTheNanosecond) {
    struct Row {
        std::vector<std::string> args;
        const char *dest;
        std::string contents;
        bool kept; // the times are the source's
    };
    const std::string data = pattern(100000);
    const std::vector<Row> rows = {
        {{"-p", "src", "dest"}, "dest", data, true},
        {{"-p", "src", "dir"}, "dir/src", data, true},
        {{"-p", "-m", "600", "src", "old"}, "old", data, true},
        // After strip, which changed the file.
        {{"-p", "-s", "src", "dest"}, "dest", data + "stripped\n", true},
        {{"-ps", "src", "dir"}, "dir/src", data + "stripped\n", true},
        // What differs under -C is installed with the times too.
        {{"-p", "-C", "src", "old"}, "old", data, true},
        {{"src", "dest"}, "dest", data, false},
        {{"-s", "src", "dest"}, "dest", data + "stripped\n", false},
    };
    for (const bool unprivileged : privileges()) {
        for (const Row &row : rows) {
            harness::TempDir tmp;
            source_and_dir(tmp, data);
            harness::write_file(tmp / "old", "old contents", 0755);
            harness::Spawn spawn = run_in(tmp, row.args, unprivileged);
            SCOPED_TRACE(harness::describe(unprivileged ? "unprivileged" : "as it is", spawn.argv));
            if (unprivileged) {
                give_away(tmp / "dir");
                give_away(tmp / "old");
            }
            use_strip(tmp, spawn, appending_strip);
            expect_run(spawn, 0, "", "");
            // Looked at before the contents are read, which moves the access time.
            const struct stat st = lstat_of(tmp / row.dest);
            const unsigned mode = row.args[1] == "-m" ? 0600 : 0755;
            expect_left(tmp.path, file(row.dest, row.contents, mode));
            expect_no_temporaries(tmp.path);
            EXPECT_EQ(same_time(st.st_mtim, source_mtime), row.kept);
            EXPECT_EQ(same_time(st.st_atim, source_atime), row.kept);
        }
    }
}

// An ordinary user without /proc cannot name an unnamed file, so its
// contents go to a named copy, whose writes give it times of its own: -p
// gives it the source's all the same.
TEST(InstallerOptions, PreserveKeepsTheTimesOnANamedCopy) {
    REQUIRE_CHROOT();
#ifdef SYSUTILS_COVERAGE
    // Inside the bare root the unprivileged user has nowhere to write its
    // coverage counters, and the runtime says so on standard error.
    GTEST_SKIP() << "a coverage build cannot run as 65534 in a root of its own";
#endif
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    harness::write_file(root / "src", pattern(10000));
    set_times(root / "src", source_atime, source_mtime);
    make_dir(root / "out");
    give_away(root / "out");
    expect_run(in_bare_root(root.path, {"-p", "/src", "/out"}, {"--userspec=65534:65534"}), 0, "",
               "");
    // Looked at before the contents are read, which moves the access time.
    const struct stat st = lstat_of(root / "out/src");
    expect_left(root.path, file("out/src", pattern(10000)));
    EXPECT_TRUE(same_time(st.st_mtim, source_mtime));
    EXPECT_TRUE(same_time(st.st_atim, source_atime));
    expect_no_temporaries(root / "out");
}

// Times that cannot be set are reported; the file is installed all the
// same, complete, with its mode.
TEST(InstallerOptions, TimesThatCannotBeSetAreReported) {
    for (const bool strip : {false, true}) {
        harness::TempDir tmp;
        source_and_dir(tmp, "data");
        harness::Spawn spawn = command(tmp.path, {"-p", "-m", "640", "src", "dest"});
        if (strip) {
            spawn.argv.insert(spawn.argv.begin() + 1, "-s");
        }
        use_strip(tmp, spawn, appending_strip);
        preload_faults(spawn,
                       {{"FAULT_CALL", "futimens"}, {"FAULT_CALL_ERRNO", std::to_string(EPERM)}});
        SCOPED_TRACE(harness::describe(spawn.argv));
        expect_run(spawn, 1, "", times_error("dest", EPERM));
        expect_left(tmp.path, file("dest", strip ? "datastripped\n" : "data", 0640));
        expect_no_temporaries(tmp.path);
    }
}

// No source, no times: -d -p makes the directory as -d does.
TEST(InstallerOptions, PreserveIsAcceptedAndIgnoredWithDirectories) {
    check_cases(
        {{{"-d", "-p", "made/sub"}, 0, "", {directory("made", 0755), directory("made/sub", 0755)}},
         {{"-dp", "-m", "700", "made"}, 0, "", {directory("made", 0700)}}});
}

// What a destination looked like: the same inode with the same times
// means nothing was written to it, nor to its name.
struct Seen {
    ino_t ino;
    struct timespec atime, mtime, ctime;
};

Seen seen(const std::string &path) {
    const struct stat st = lstat_of(path);
    return {st.st_ino, st.st_atim, st.st_mtim, st.st_ctim};
}

void expect_untouched(const Seen &before, const std::string &path) {
    const Seen after = seen(path);
    EXPECT_EQ(after.ino, before.ino) << path << " was replaced";
    EXPECT_TRUE(same_time(after.mtime, before.mtime)) << path << ": modification time moved";
    EXPECT_TRUE(same_time(after.ctime, before.ctime)) << path << ": status change time moved";
    EXPECT_TRUE(same_time(after.atime, before.atime)) << path << ": access time moved";
}

TEST(InstallerOptions, CompareLeavesADestinationThatIsAlreadyTheSameAlone) {
    struct Row {
        std::vector<std::string> args;
        const char *dest;
        std::string contents; // of the destination, as it stays
        unsigned mode;
        // Root only: the destination's owner and group, as the options ask.
        std::optional<std::pair<uid_t, gid_t>> owned = {};
    };
    const std::string data = pattern(3 * 65536 + 5000);
    constexpr uid_t other = harness::unprivileged_id;
    const std::string own = std::to_string(other);
    const std::vector<Row> rows = {
        {{"-C", "src", "dest"}, "dest", data, 0755},
        {{"-C", "src", "dir"}, "dir/src", data, 0755},
        {{"-C", "-m", "4751", "src", "dest"}, "dest", data, 04751},
        {{"-C", "-m", "u=rw,go=r", "src", "dest"}, "dest", data, 0644},
        // Compared after strip with what strip left.
        {{"-C", "-s", "src", "dest"}, "dest", "stripped\n", 0755},
        // -p does not make a difference of times.
        {{"-C", "-p", "src", "dest"}, "dest", data, 0755},
        {{"-C", "-o", own, "-g", own, "src", "dest"}, "dest", data, 0755, {{other, other}}},
        {{"-C", "-g", own, "-m", "640", "src", "dest"}, "dest", data, 0640, {{0, other}}},
    };
    for (const bool unprivileged : privileges()) {
        for (const Row &row : rows) {
            if (row.owned && (!harness::is_root() || unprivileged)) {
                continue;
            }
            harness::TempDir tmp;
            source_and_dir(tmp, data);
            const std::string dest = tmp / row.dest;
            harness::write_file(dest, row.contents, row.mode);
            harness::Spawn spawn = run_in(tmp, row.args, unprivileged);
            SCOPED_TRACE(harness::describe(unprivileged ? "unprivileged" : "as it is", spawn.argv));
            if (unprivileged) {
                give_away(dest);
                give_away(tmp / "dir");
            }
            if (row.owned) {
                ASSERT_EQ(lchown(dest.c_str(), row.owned->first, row.owned->second), 0);
            }
            // A chown clears set-ID bits.
            ASSERT_EQ(chmod(dest.c_str(), row.mode), 0);
            set_times(dest, source_atime, source_mtime);
            use_strip(tmp, spawn, replacing_strip);
            const Seen before = seen(dest);
            expect_run(spawn, 0, "", "");
            expect_untouched(before, dest);
            expect_left(tmp.path, file(row.dest, row.contents, row.mode));
            expect_no_temporaries(tmp.path);
            expect_no_temporaries(tmp / "dir");
        }
    }
}

TEST(InstallerOptions, CompareReplacesWhatDiffers) {
    const std::string data = pattern(3 * 65536 + 5000);
    std::string late = data;
    late.back() = static_cast<char>(late.back() ^ 1);
    std::string early = data;
    early.front() = static_cast<char>(early.front() ^ 1);
    const std::string own = std::to_string(harness::unprivileged_id);
    const auto same_file = [&data](const std::string &path) {
        harness::write_file(path, data, 0755);
    };
    struct Row {
        const char *label;
        std::function<void(const std::string &)> make; // the destination
        std::vector<std::string> options = {};
        bool needs_root = false;
    };
    const std::vector<Row> rows = {
        {"contents, first byte",
         [&early](const std::string &p) { harness::write_file(p, early, 0755); }},
        {"contents, last byte",
         [&late](const std::string &p) { harness::write_file(p, late, 0755); }},
        {"a byte more",
         [&data](const std::string &p) { harness::write_file(p, data + "x", 0755); }},
        {"a byte less",
         [&data](const std::string &p) { harness::write_file(p, data.substr(1), 0755); }},
        {"mode", [&data](const std::string &p) { harness::write_file(p, data, 0775); }},
        {"-m", same_file, {"-m", "700"}},
        {"set-user-ID bit asked for", same_file, {"-m", "4755"}},
        {"owner",
         [&data](const std::string &p) {
             harness::write_file(p, data, 0755);
             lchown(p.c_str(), harness::unprivileged_id, static_cast<gid_t>(-1));
         },
         {},
         true},
        {"-o", same_file, {"-o", own}, true},
        {"-g", same_file, {"-g", own}, true},
        // Never identical, whatever it leads to or holds.
        {"a link to the same file",
         [&same_file](const std::string &p) {
             same_file(p + ".twin");
             make_symlink(p.substr(p.rfind('/') + 1) + ".twin", p);
         }},
        {"a FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0755); }},
        {"a device",
         [](const std::string &p) { mknod(p.c_str(), S_IFCHR | 0755, makedev(1, 3)); },
         {},
         true},
    };
    for (const bool unprivileged : privileges()) {
        for (const Row &row : rows) {
            if (row.needs_root && (!harness::is_root() || unprivileged)) {
                continue;
            }
            SCOPED_TRACE(std::string(row.label) + (unprivileged ? ", unprivileged" : ""));
            harness::TempDir tmp;
            source_and_dir(tmp, data);
            const std::string dest = tmp / "dir/src";
            row.make(dest);
            std::vector<std::string> args = {"-C"};
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {"src", "dir"});
            harness::Spawn spawn = run_in(tmp, args, unprivileged);
            if (unprivileged) {
                give_away(tmp / "dir");
                lchown(dest.c_str(), harness::unprivileged_id, harness::unprivileged_id);
            }
            const ino_t before = lstat_of(dest).st_ino;
            expect_run(spawn, 0, "", "");
            const struct stat after = lstat_of(dest);
            EXPECT_NE(after.st_ino, before) << "the destination was not replaced";
            unsigned mode = 0755;
            if (row.options.size() == 2 && row.options[0] == "-m") {
                mode = row.options[1] == "700" ? 0700 : 04755;
            }
            expect_left(tmp.path, file("dir/src", data, mode));
            if (harness::exists(dest + ".twin")) {
                expect_left(tmp.path, file("dir/src.twin", data));
            }
            expect_no_temporaries(tmp / "dir");
        }
    }
}

// An identical destination that another user changes as -C looks at it
// (the hostile shim acts on "dest" right before or right after its open)
// is no longer what was examined: the file is installed, and the name
// then holds the new one.
TEST(InstallerOptions, CompareInstallsWhatChangesWhileItIsCompared) {
    struct Row {
        const char *label;
        std::vector<std::pair<std::string, std::string>> attack;
        bool needs_root = false;
    };
    const std::vector<Row> rows = {
        {"mode before the open", {{"HOSTILE_BEFORE_OPEN", "dest"}, {"HOSTILE_OPEN_AS", "chmod"}}},
        {"mode while compared", {{"HOSTILE_AT_READ", "dest"}, {"HOSTILE_AT_READ_AS", "chmod"}}},
        {"owner before the open",
         {{"HOSTILE_BEFORE_OPEN", "dest"}, {"HOSTILE_OPEN_AS", "chown"}},
         true},
        {"owner while compared",
         {{"HOSTILE_AT_READ", "dest"}, {"HOSTILE_AT_READ_AS", "chown"}},
         true},
        // Another file of the same contents, mode and owner at the name.
        {"swapped for a twin", {{"HOSTILE_BEFORE_OPEN", "dest"}, {"HOSTILE_OPEN_AS", "file"}}},
        // A link to another name of the very file examined.
        {"swapped for a link to it",
         {{"HOSTILE_BEFORE_OPEN", "dest"},
          {"HOSTILE_OPEN_AS", "device"},
          {"HOSTILE_DEVICE", "twin"}}},
    };
    for (const Row &row : rows) {
        if (row.needs_root && !harness::is_root()) {
            continue;
        }
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        // What the shim plants, so that only the swap can tell them apart.
        harness::write_file(tmp / "src", "planted\n", 0644);
        harness::write_file(tmp / "dest", "planted\n", 0644);
        ASSERT_EQ(link((tmp / "dest").c_str(), (tmp / "twin").c_str()), 0);
        harness::Spawn spawn = command(tmp.path, {"-C", "-v", "-m", "644", "src", "dest"});
        std::vector<std::pair<std::string, std::string>> settings = row.attack;
        settings.emplace_back("HOSTILE_MODE", "0600");
        settings.emplace_back("HOSTILE_LOG", tmp / "attack.log");
        preload_hostile(spawn, settings);
        expect_run(spawn, 0, installed_line("src", "dest"), "");
        const std::string log = harness::read_file(tmp / "attack.log");
        EXPECT_TRUE(log == "open dest\n" || log == "read dest\n") << log;
        expect_left(tmp.path, file("dest", "planted\n", 0644).owned(geteuid(), getegid()));
        EXPECT_NE(lstat_of(tmp / "dest").st_ino, lstat_of(tmp / "twin").st_ino);
        expect_no_temporaries(tmp.path);
    }
}

// With -s the destination is compared with what strip left: one that
// holds the source as it was before strip is replaced.
TEST(InstallerOptions, CompareWithStripComparesWhatStripLeft) {
    harness::TempDir tmp;
    source_and_dir(tmp, "data\n");
    harness::write_file(tmp / "dest", "data\n", 0755);
    harness::Spawn spawn = command(tmp.path, {"-C", "-v", "-s", "src", "dest"});
    use_strip(tmp, spawn, appending_strip);
    expect_run(spawn, 0, installed_line("src", "dest"), "");
    expect_left(tmp.path, file("dest", "data\nstripped\n", 0755));
    expect_no_temporaries(tmp.path);
}

// A large destination that differs in its first byte is not read to its
// end: files of a terabyte, all holes but the first byte, would take far
// longer than the time allowed. The copy that follows stops at the file
// size limit, so that nothing large is written.
TEST(InstallerOptions, CompareStopsAtTheFirstDifference) {
    harness::TempDir tmp;
    constexpr off_t size = off_t{1} << 40U;
    for (const char *name : {"src", "dest"}) {
        harness::write_file(tmp / name, name[0] == 's' ? "s" : "d", 0755);
        if (truncate((tmp / name).c_str(), size) != 0) {
            GTEST_SKIP() << "no sparse files of a terabyte here: " << std::strerror(errno);
        }
    }
    harness::Spawn spawn = command(tmp.path, {"-C", "src", "dest"});
    spawn.limits.push_back({RLIMIT_FSIZE, 1 << 20});
    spawn.timeout_ms = 10000;
    const harness::IgnoreFileSizeSignal ignore;
    expect_run(spawn, 1, "", write_error("dest", EFBIG));
    EXPECT_EQ(lstat_of(tmp / "dest").st_size, size);
    expect_no_temporaries(tmp.path);
}

// One case with what it writes on standard output.
struct Told {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err = {};
};

void check_told(const std::vector<Told> &cases, const Fixture &fixture) {
    for (const Told &c : cases) {
        harness::TempDir tmp;
        fixture(tmp);
        harness::Spawn spawn = command(tmp.path, c.args);
        use_strip(tmp, spawn, appending_strip);
        SCOPED_TRACE(harness::describe(spawn.argv));
        expect_run(spawn, c.status, c.out, c.err);
        expect_no_temporaries(tmp.path);
        expect_no_temporaries(tmp / "dir");
    }
}

TEST(InstallerOptions, VerboseWritesALineForEachThingDone) {
    const auto fixture = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "a", "a", 0644);
        harness::write_file(tmp / "b", "b", 0644);
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/same", "a", 0755);
        make_dir(tmp / "there");
    };
    check_told(
        {
            {{"-v", "a", "dest"}, 0, installed_line("a", "dest")},
            {{"-v", "a", "b", "dir"},
             0,
             installed_line("a", "dir/a") + installed_line("b", "dir/b")},
            {{"-v", "-s", "a", "dir/"}, 0, installed_line("a", "dir/a")},
            // A failed file gets its diagnostic and no line; the rest go on.
            {{"-v", "a", "missing", "b", "dir"},
             1,
             installed_line("a", "dir/a") + installed_line("b", "dir/b"),
             path_error("missing", ENOENT)},
            {{"-v", "-C", "a", "dir/same"}, 0, kept_line("a", "dir/same")},
            {{"-v", "-C", "b", "dir/same"}, 0, installed_line("b", "dir/same")},
            // Only the directories made; those that existed say nothing.
            {{"-v", "-d", "new/sub", "there", "there/x/"},
             0,
             made_line("new") + made_line("new/sub") + made_line("there/x")},
            {{"-dv", "dir"}, 0, ""},
            {{"-d", "-v", "a/b", "c"}, 1, made_line("c"), not_a_directory("a")},
            // Nothing without -v.
            {{"a", "b", "dir"}, 0, ""},
            {{"-d", "new/sub"}, 0, ""},
        },
        fixture);
}

// The root directory exists, so it gets no line either. In a root of the
// test's own: no test touches the machine's root.
TEST(InstallerOptions, VerboseHasNoLineForTheRootDirectory) {
    REQUIRE_CHROOT();
    harness::TempDir root;
    make_bare_root(root.path, program(), "install");
    ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
    expect_run(in_bare_root(root.path, {"-dv", "/", "//"}), 0, "", "");
    expect_run(in_bare_root(root.path, {"-dv", "/new", "/"}), 0, made_line("/new"), "");
    expect_left(root.path, directory(".", 0755).owned(0, 0));
    expect_left(root.path, directory("new", 0755).owned(0, 0));
}

// The lines go out as they happen, in order with the diagnostics, even
// where standard output is a pipe (here the same one as standard error);
// a file that failed gets no line, at whatever step it failed.
TEST(InstallerOptions, VerboseLinesComeInOrderWithTheDiagnostics) {
    struct Row {
        const char *label;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> faults;
        std::string out;
    };
    const std::string eio = std::to_string(EIO);
    const std::vector<Row> rows = {
        {"a missing source",
         {},
         {},
         installed_line("a", "dir/a") + path_error("missing", ENOENT) +
             installed_line("b", "dir/b")},
        // The exchange with dir/b's old file fails: the last step of all.
        {"a failed move",
         {},
         {{"FAULT_EXCHANGE_ERRNO", eio}},
         installed_line("a", "dir/a") + path_error("missing", ENOENT) + path_error("dir/b", EIO)},
        {"a failed move, -s",
         {"-s"},
         {{"FAULT_EXCHANGE_ERRNO", eio}},
         installed_line("a", "dir/a") + path_error("missing", ENOENT) + path_error("dir/b", EIO)},
        {"a failed copy",
         {},
         {{"FAULT_COPY_ERRNO", eio}, {"FAULT_COPY_AT", "3"}},
         installed_line("a", "dir/a") + path_error("missing", ENOENT) + write_error("dir/b", EIO)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "a", "a", 0644);
        harness::write_file(tmp / "b", "b", 0644);
        make_dir(tmp / "dir");
        harness::write_file(tmp / "dir/b", "old", 0644);
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", program(), "-v"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        argv.insert(argv.end(), {"a", "missing", "b", "dir"});
        harness::Spawn spawn = command(tmp.path);
        spawn.program = "/bin/sh";
        spawn.argv = argv;
        use_strip(tmp, spawn, "#!/bin/sh\nexit 0\n");
        preload_faults(spawn, row.faults);
        expect_run(spawn, 1, row.out, "");
        expect_left(tmp.path, file("dir/a", "a"));
        expect_no_temporaries(tmp / "dir");
    }
}

// After a line that could not be written nothing more is tried there, and
// that line's error is the one reported: the fault library fails the
// second line, and the third with another error, which must not be met.
TEST(InstallerOptions, VerboseStopsAtTheFirstLineThatFails) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    for (const char *name : {"a", "b", "c", "d"}) {
        harness::write_file(tmp / name, name, 0644);
    }
    harness::Spawn spawn = command(tmp.path, {"-v", "a", "b", "c", "d", "dir"});
    preload_faults(spawn, {{"FAULT_PRINTF_AT", "2"}});
    expect_run(spawn, 1, installed_line("a", "dir/a"), output_error(ENOSPC));
    for (const char *name : {"a", "b", "c", "d"}) {
        expect_left(tmp.path, file(std::string("dir/") + name, name));
    }
}

// Lines that cannot be written do not stop the run: the files are still
// installed, and one diagnostic at the end says why the lines are missing.
TEST(InstallerOptions, VerboseOutputThatCannotBeWrittenIsReportedOnceAtTheEnd) {
    struct Row {
        const char *label;
        harness::Stream out; // with pipe: /dev/full
        int err;
    };
    const std::vector<Row> rows = {
        {"a full device", harness::Stream::pipe, ENOSPC},
        {"a pipe nobody reads", harness::Stream::broken_pipe, EPIPE},
        {"a closed descriptor", harness::Stream::closed, EBADF},
    };
    for (const Row &row : rows) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-v", "a", "b", "dir"},
              std::vector<std::string>{"-v", "-d", "new/sub", "other"}}) {
            harness::TempDir tmp;
            harness::write_file(tmp / "a", "a", 0644);
            harness::write_file(tmp / "b", "b", 0644);
            make_dir(tmp / "dir");
            harness::Spawn spawn = command(tmp.path, args);
            if (row.out == harness::Stream::pipe) {
                // Through a shell, which only points the output at the device.
                std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                                 program()};
                argv.insert(argv.end(), args.begin(), args.end());
                spawn.program = "/bin/sh";
                spawn.argv = argv;
            }
            spawn.fds[1] = row.out;
            SCOPED_TRACE(harness::describe(row.label, spawn.argv));
            expect_run(spawn, 1, "", output_error(row.err));
            if (args[1] == "-d") {
                expect_left(tmp.path, directory("new/sub", 0755));
                expect_left(tmp.path, directory("other", 0755));
            } else {
                expect_left(tmp.path, file("dir/a", "a"));
                expect_left(tmp.path, file("dir/b", "b"));
            }
        }
    }
    // Without -v nothing is written there, and nothing fails.
    harness::TempDir tmp;
    harness::write_file(tmp / "a", "a", 0644);
    harness::Spawn spawn = command(tmp.path, {"a", "dest"});
    spawn.fds[1] = harness::Stream::broken_pipe;
    expect_run(spawn, 0, "", "");
}

} // namespace
