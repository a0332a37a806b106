// SPDX-License-Identifier: MIT
// The source that is copied is the one that was examined: a source swapped
// between its examination and its open is refused, whatever it is swapped
// for, and the open never hands the run a controlling terminal. A
// destination that leads back to the source is the source.
#include "support.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace install_test;

namespace {

// What a refused source leaves at the destination: nothing, an empty
// file, or what was there before, never anything copied from what the
// source was swapped for.
void expect_nothing_copied(const std::string &path, const std::string &old = "") {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    ASSERT_TRUE(S_ISREG(st.st_mode)) << path << " is no regular file";
    const std::string contents = harness::read_file(path);
    EXPECT_TRUE(contents.empty() || contents == old) << path << " holds \"" << contents << "\"";
}

// Right before the source's open, `source` becomes a symbolic link to
// `target`. The log shows that the swap happened.
harness::Spawn swapping_source(const harness::TempDir &tmp, const std::vector<std::string> &args,
                               const std::string &source, const std::string &target) {
    harness::Spawn spawn = command(tmp.path, args);
    spawn.timeout_ms = 5000;
    // Should a device get through, it fills no disk.
    spawn.limits.push_back({RLIMIT_FSIZE, 1 << 20});
    preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", source},
                            {"HOSTILE_OPEN_AS", "device"},
                            {"HOSTILE_DEVICE", target},
                            {"HOSTILE_LOG", tmp / "hostile.log"}});
    return spawn;
}

std::string hostile_log(const harness::TempDir &tmp) {
    return harness::exists(tmp / "hostile.log") ? harness::read_file(tmp / "hostile.log") : "";
}

// The owner of the source tree swaps the checked source for a FIFO (whose
// open would wait for a writer for ever), a link to an endless device, or
// a link to a file only the super-user may read, right before the open.
TEST(InstallerIdentity, ASourceSwappedBeforeItsOpenIsRefusedUncopied) {
    struct Row {
        const char *label;
        const char *as;     // HOSTILE_OPEN_AS
        std::string device; // HOSTILE_DEVICE, relative to the directory when not absolute
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a FIFO", "fifo", "", not_regular("src")},
        {"a link to /dev/zero", "device", "/dev/zero", not_regular("src")},
        {"a link to /dev/urandom", "device", "/dev/urandom", not_regular("src")},
        {"a link to another file", "device", "secret", replaced("src")},
    };
    for (const Row &c : rows) {
        for (const std::string target : {"copy", "pub"}) {
            SCOPED_TRACE(std::string(c.label) + " into " + target);
            harness::TempDir tmp;
            make_dir(tmp / "pub", 0777);
            harness::write_file(tmp / "src", "new program\n", 0644);
            harness::write_file(tmp / "secret", "secret\n", 0600);
            harness::Spawn spawn = command(tmp.path, {"-m", "644", "src", target});
            spawn.timeout_ms = 5000;
            // Should the guard fail, an endless device fills no disk.
            spawn.limits.push_back({RLIMIT_FSIZE, 1 << 20});
            const std::string device =
                c.device.empty() || c.device[0] == '/' ? c.device : tmp / c.device;
            preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "src"},
                                    {"HOSTILE_OPEN_AS", c.as},
                                    {"HOSTILE_DEVICE", device},
                                    {"HOSTILE_LOG", tmp / "hostile.log"}});
            expect_run(spawn, 1, "", c.message);
            EXPECT_EQ(hostile_log(tmp), "open src\n") << "no attack";
            // As with a source that cannot be opened: nothing is made.
            const std::string dest = target == "pub" ? "pub/src" : target;
            expect_left(tmp.path, absent(dest));
            expect_left(tmp.path, file("secret", "secret\n", 0600));
            expect_no_temporaries(tmp / "pub");
        }
    }
}

// Inode numbers are only unique within one file system: a swapped-in file
// with the number the examined source had, on another file system, is
// another file. Two fresh tmpfs mounts number their inodes alike.
TEST(InstallerIdentity, ASourceSwappedForTheSameInodeNumberElsewhereIsRefused) {
    REQUIRE_ROOT();
    for (const std::string target : {"dest", "dir"}) {
        SCOPED_TRACE(target);
        harness::TempDir tmp;
        make_dir(tmp / "one");
        make_dir(tmp / "two");
        make_dir(tmp / "dir");
        PrivateMounts mounts;
        mounts.tmpfs(tmp / "one", "size=1m");
        mounts.tmpfs(tmp / "two", "size=1m");
        harness::write_file(tmp / "one/src", "examined\n", 0644);
        const struct stat examined = lstat_of(tmp / "one/src");
        std::string twin;
        for (int i = 0; i < 64 && twin.empty(); ++i) {
            const std::string candidate = "two/file" + std::to_string(i);
            harness::write_file(tmp / candidate, "swapped in\n", 0644);
            if (lstat_of(tmp / candidate).st_ino == examined.st_ino) {
                twin = candidate;
            }
        }
        if (twin.empty()) {
            GTEST_SKIP() << "this kernel numbers the inodes of tmpfs mounts from one counter";
        }
        ASSERT_NE(lstat_of(tmp / twin).st_dev, examined.st_dev);
        expect_run(swapping_source(tmp, {"one/src", target}, "one/src", tmp / twin), 1, "",
                   replaced("one/src"));
        EXPECT_EQ(hostile_log(tmp), "open one/src\n") << "no swap";
        expect_nothing_copied(target == "dir" ? tmp / "dir/src" : tmp / target);
        expect_left(tmp.path, file(twin, "swapped in\n", 0644));
    }
}

// A session leader without a controlling terminal that opens a terminal
// acquires it, unless the open says otherwise. The program runs as such a
// leader; its source is swapped for a pseudo-terminal's slave, and the
// strip of the next file reports whether the session has a terminal.
TEST(InstallerIdentity, ASourceSwappedForATerminalDoesNotBecomeTheControllingTerminal) {
    if (access("/usr/bin/setsid", X_OK) != 0 || access("/usr/bin/env", X_OK) != 0) {
        GTEST_SKIP() << "needs /usr/bin/setsid and /usr/bin/env";
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "examined\n", 0644);
    harness::write_file(tmp / "next", "next\n", 0644);
    make_dir(tmp / "dir");
    // Spelled so that no other path the run uses is the same text.
    harness::Spawn spawn = swapping_source(tmp, {"-s", "./src", "next", "dir"}, "./src", slave);
    // setsid(1) starts the program in a session of its own, as its leader.
    // The attack's settings reach the program through env(1) alone: the
    // library would consume them in every process it is loaded into.
    std::vector<std::string> argv = {"setsid", "-w", "/usr/bin/env"};
    std::vector<std::string> env;
    for (const std::string &entry : spawn.env) {
        const bool attack = entry.rfind("HOSTILE_", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0;
        (attack ? argv : env).push_back(entry);
    }
    argv.push_back(program());
    argv.insert(argv.end(), spawn.argv.begin() + 1, spawn.argv.end());
    spawn.program = "/usr/bin/setsid";
    spawn.argv = argv;
    spawn.env = env;
    // Fields 6 and 7 of the process's stat line: its session and its
    // controlling terminal's device number, 0 for none.
    use_strip(tmp, spawn,
              "#!/bin/sh\n"
              "set -- $(cut -d' ' -f6,7 /proc/$$/stat)\n"
              "echo \"$PPID $1 $2\" >>\"$TTY_LOG\"\n");
    set_env(spawn, "TTY_LOG", tmp / "tty.log");
    expect_run(spawn, 1, "", not_regular("./src"));
    close(master);
    EXPECT_EQ(hostile_log(tmp), "open ./src\n") << "no swap";
    expect_nothing_copied(tmp / "dir/src");
    expect_left(tmp.path, file("dir/next", "next\n"));
    ASSERT_TRUE(harness::exists(tmp / "tty.log")) << "strip never ran";
    const std::string log = harness::read_file(tmp / "tty.log");
    unsigned long parent = 0;
    unsigned long session = 0;
    unsigned long terminal = 0;
    ASSERT_EQ(std::sscanf(log.c_str(), "%lu %lu %lu", &parent, &session, &terminal), 3) << log;
    EXPECT_EQ(session, parent) << "the program did not lead its own session";
    EXPECT_EQ(terminal, 0UL) << "the session acquired terminal " << major(terminal) << ","
                             << minor(terminal);
}

// "/dev/null" is accepted by name whatever it is when examined; if what is
// opened is something else by then, the run says that the source was
// replaced. The system's /dev is hidden by a tmpfs of this test's own.
TEST(InstallerIdentity, ANullDeviceSwappedBeforeItsOpenWasReplaced) {
    REQUIRE_ROOT();
    struct Row {
        const char *label;
        const char *as;
    };
    for (const Row &row :
         {Row{"a FIFO", "fifo"}, Row{"another device", "device"}, Row{"a regular file", "file"}}) {
        SCOPED_TRACE(row.label);
        harness::TempDir tmp;
        harness::write_file(tmp / "dest", "old\n", 0644);
        PrivateMounts mounts;
        mounts.tmpfs("/dev", "size=64k,mode=755");
        ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)), 0);
        harness::Spawn spawn = command(tmp.path, {"/dev/null", "dest"});
        spawn.timeout_ms = 5000;
        spawn.limits.push_back({RLIMIT_FSIZE, 1 << 20});
        preload_hostile(spawn, {{"HOSTILE_BEFORE_OPEN", "/dev/null"},
                                {"HOSTILE_OPEN_AS", row.as},
                                {"HOSTILE_DEVICE", "/dev/zero"},
                                {"HOSTILE_LOG", tmp / "hostile.log"}});
        expect_run(spawn, 1, "", replaced("/dev/null"));
        EXPECT_EQ(hostile_log(tmp), "open /dev/null\n") << "no swap";
        expect_nothing_copied(tmp / "dest", "old\n");
    }
}

// In the directory form the destination path is built, and what is found
// there is followed: a link back to the source is the source.
TEST(InstallerIdentity, ADestinationEntryThatLinksBackToTheSourceIsTheSameFile) {
    check_cases(
        {
            refused({"src", "dir"}, 1, same_file("src", "dir/src")),
            refused({"src", "absolute"}, 1, same_file("src", "absolute/src")),
            refused({"src", "chain"}, 1, same_file("src", "chain/src")),
            refused({"-m", "600", "-s", "src", "dir"}, 1, same_file("src", "dir/src")),
            refused({"src", "dirlink"}, 1, same_file("src", "dirlink/src")),
            // The other sources are still installed.
            {{"other", "src", "dir"},
             1,
             same_file("src", "dir/src"),
             {file("dir/other", "other\n"), link_to("dir/src", "../src"),
              file("src", "source\n", 0640)}},
        },
        [](const harness::TempDir &tmp) {
            harness::write_file(tmp / "src", "source\n", 0640);
            harness::write_file(tmp / "other", "other\n", 0644);
            make_dir(tmp / "dir");
            make_symlink("../src", tmp / "dir/src");
            make_symlink("dir", tmp / "dirlink");
            make_dir(tmp / "absolute");
            make_symlink(tmp / "src", tmp / "absolute/src");
            make_dir(tmp / "chain");
            make_symlink("../alias", tmp / "chain/src");
            make_symlink("src", tmp / "alias");
        });
}

} // namespace
