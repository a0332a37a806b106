// SPDX-License-Identifier: MIT
// File primaries on real fixtures: types, special bits, sizes, links and
// permissions, as the super-user and as an unprivileged user.
#include "cases.h"

#include <cctype>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace evaluator;

namespace {

using harness::make_dir;
using harness::make_symlink;
using harness::unprivileged_id;

// chmod rather than the creation mode, so the umask cannot strip bits;
// the mode is checked because a file system may refuse a special bit.
void set_mode(const std::string &path, mode_t mode) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    ASSERT_EQ(st.st_mode & 07777, mode) << path;
}

void make_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    close(fd);
    ASSERT_EQ(bound, 0) << path;
}

// The words of the type, bit and size arms, in the column order of the
// expectation strings below.
const std::vector<std::string> type_words = {"-e", "-f", "-d", "-c", "-b", "-p", "-S",
                                             "-h", "-L", "-u", "-g", "-k", "-s"};

struct TypeRow {
    std::string fixture;
    // One letter per word: T true, F false, . not checked (the size of a
    // directory is the file system's business).
    std::string expect;
};

// Columns: -e -f -d -c -b -p -S -h -L -u -g -k -s.
const std::vector<TypeRow> type_rows = {
    {"regular", "TTFFFFFFFFFFT"},
    {"empty", "TTFFFFFFFFFFF"},
    {"directory", "TFTFFFFFFFFF."},
    {"directory/", "TFTFFFFFFFFF."},
    {"fifo", "TFFFFTFFFFFFF"},
    {"socket", "TFFFFFTFFFFFF"},
    {"/dev/null", "TFFTFFFFFFFFF"},
    {"block", "TFFFTFFFFFFFF"},
    {"link-regular", "TTFFFFFTTFFFT"},
    {"link-link", "TTFFFFFTTFFFT"},
    {"link-directory", "TFTFFFFTTFFF."},
    {"link-fifo", "TFFFFTFTTFFFF"},
    {"link-char", "TFFTFFFTTFFFF"},
    {"link-socket", "TFFFFFTTTFFFF"},
    {"link-setuid", "TTFFFFFTTTFFT"},
    {"dangling", "FFFFFFFTTFFFF"},
    {"setuid", "TTFFFFFFFTFFT"},
    {"setgid", "TTFFFFFFFFTFT"},
    {"sticky", "TTFFFFFFFFFTT"},
    {"all-bits", "TTFFFFFFFTTTT"},
    {"sticky-directory", "TFTFFFFFFFFT."},
    {"setgid-directory", "TFTFFFFFFFTF."},
    {"missing", "FFFFFFFFFFFFF"},
    {"", "FFFFFFFFFFFFF"},
    {"regular/", "FFFFFFFFFFFFF"},
    {"regular/x", "FFFFFFFFFFFFF"},
    {"long-name", "FFFFFFFFFFFFF"},
};

// Every fixture of the table in a fresh directory; returns false when a
// block device cannot be made here.
bool make_type_fixtures(const harness::TempDir &dir) {
    harness::write_file(dir / "regular", "x");
    harness::write_file(dir / "empty", "");
    make_dir(dir / "directory", 0755);
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    make_socket(dir / "socket");
    const bool block = mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
    make_symlink(dir / "regular", dir / "link-regular");
    make_symlink("link-regular", dir / "link-link");
    make_symlink("directory", dir / "link-directory");
    make_symlink(dir / "fifo", dir / "link-fifo");
    make_symlink("/dev/null", dir / "link-char");
    make_symlink("socket", dir / "link-socket");
    make_symlink("missing", dir / "dangling");
    for (const auto &[name, mode] : {std::pair{"setuid", 04644}, std::pair{"setgid", 02644},
                                     std::pair{"sticky", 01644}, std::pair{"all-bits", 07644}}) {
        harness::write_file(dir / name, "#");
        set_mode(dir / name, static_cast<mode_t>(mode));
    }
    make_symlink("setuid", dir / "link-setuid");
    make_dir(dir / "sticky-directory", 01777);
    make_dir(dir / "setgid-directory", 02755);
    return block;
}

std::string fixture_path(const harness::TempDir &dir, const std::string &name) {
    if (name.empty() || name[0] == '/') {
        return name;
    }
    if (name == "long-name") {
        return dir / std::string(300, 'n');
    }
    return dir / name;
}

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const TypeRow &row, std::ostream *os) {
    *os << '"' << row.fixture << '"';
}

class EvaluatorFileTypes : public ::testing::TestWithParam<TypeRow> {};

// Whether a sanitized program refuses to run as `base` describes: its leak
// checker cannot inspect a process whose ids differ. A run that fails for
// any other reason fails the test.
bool sanitizer_refuses(const harness::Spawn &base) {
    harness::Spawn probe = base;
    probe.argv.insert(probe.argv.end(), {"-n", "x"});
    const harness::Result r = harness::run(probe);
    if (!r.exited(0) && r.err.find("Sanitizer") != std::string::npos) {
        return true;
    }
    EXPECT_TRUE(r.exited(0)) << r.err;
    return false;
}

} // namespace

TEST_P(EvaluatorFileTypes, EachTypeBitAndSizeTestAnswersForTheFixture) {
    const TypeRow &row = GetParam();
    ASSERT_EQ(row.expect.size(), type_words.size());
    harness::TempDir dir;
    const bool have_block = make_type_fixtures(dir);
    if (row.fixture == "block" && !have_block) {
        GTEST_SKIP() << "cannot make a block device here";
    }
    const std::string path = fixture_path(dir, row.fixture);
    std::vector<Case> cases;
    for (size_t i = 0; i < type_words.size(); ++i) {
        if (row.expect[i] == '.') {
            continue;
        }
        const int yes = row.expect[i] == 'T' ? 0 : 1;
        const std::string &w = type_words[i];
        cases.push_back({{w, path}, yes});
        cases.push_back({{"!", w, path}, 1 - yes});
        cases.push_back({{"-n", "x", "-a", w, path, "-o", "-z", "x"}, yes});
    }
    check_cases(cases);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EvaluatorFileTypes, ::testing::ValuesIn(type_rows),
                         [](const ::testing::TestParamInfo<TypeRow> &info) {
                             std::string name;
                             for (const char c : info.param.fixture) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return std::to_string(info.index) + "_" + name;
                         });

TEST(EvaluatorFileArms, OneByteIsAboveZeroAndNeedsNoReadPermission) {
    harness::TempDir dir;
    harness::write_file(dir / "one", "a");
    harness::write_file(dir / "none", "");
    harness::write_file(dir / "unreadable", "ab", 0000);
    check_cases({
        {{"-s", dir / "one"}, 0},
        {{"-s", dir / "none"}, 1},
        {{"-s", dir / "none", "-o", "-s", dir / "one"}, 0},
        {{"-s", dir / "none", "-a", "-s", dir / "one"}, 1},
    });
    // Size needs no read permission, only a path that can be followed.
    harness::Spawn as_nobody = spawn_for();
    as_nobody.unprivileged = true;
    check_cases({{{"-s", dir / "unreadable"}, 0}, {{"-r", dir / "unreadable"}, 1}}, as_nobody);
}

TEST(EvaluatorFileArms, EveryFileTestRequiresAnOperand) {
    // Alone, or after "!" with nothing else, the word is a string.
    std::vector<Case> cases;
    for (const std::string w : {"-r", "-w", "-x", "-e", "-S", "-d", "-c", "-b", "-f", "-u", "-g",
                                "-k", "-p", "-h", "-L", "-s", "-O", "-G"}) {
        cases.push_back({{w}, 0});
        cases.push_back({{"!", w}, 1});
        cases.push_back({{"x", "-a", "!", w}, 2, "", argument_expected});
        cases.push_back({{"(", w}, 2, "", argument_expected});
    }
    check_cases(in_both_forms(cases));
}

TEST(EvaluatorFileArms, AnOperandThatLooksLikeAnOperatorIsAPath) {
    // The arm takes the next word whatever it is; paths are relative to
    // the working directory.
    harness::TempDir dir;
    harness::write_file(dir / "-a", "");
    harness::write_file(dir / ")", "");
    harness::write_file(dir / "=", "");
    make_dir(dir / "(", 0755);
    harness::Spawn base = spawn_for();
    base.cwd = dir.path;
    check_cases(
        {
            {{"-f", "-a"}, 0},
            {{"-f", ")"}, 0},
            {{"-d", "("}, 0},
            {{"-f", "("}, 1},
            {{"-f", "-a", "-a", "-d", "("}, 0},
            {{"(", "-f", ")", ")"}, 0},
            {{"!", "-e", "-o"}, 0},
            // With two operands, or three after "!", any second word is
            // the path; before "=" with a third word "-f" is a string.
            {{"-f", "="}, 0},
            {{"!", "-f", "="}, 1},
            {{"-f", "=", "-a"}, 1},
            {{"x", "-a", "-f", "=", "-a"}, 1},
            {{"-e", "!=", "-e"}, 1},
        },
        base);
}

TEST(EvaluatorFileArms, OwnerAndGroupTestsAskForTheEffectiveIds) {
    harness::TempDir dir;
    const std::string own = dir / "own";
    harness::write_file(own, "x");
    ASSERT_EQ(chown(own.c_str(), harness::unprivileged_uid(), harness::unprivileged_gid()), 0);
    make_symlink("own", dir / "link-own");
    make_symlink("/", dir / "link-root");
    make_symlink("missing", dir / "dangling");
    harness::Spawn as_nobody = spawn_for();
    as_nobody.unprivileged = true;
    std::vector<Case> cases = {
        {{"-O", own}, 0},
        {{"-G", own}, 0},
        {{"-O", dir / "link-own"}, 0},
        {{"-G", dir / "link-own", "-a", "-O", own}, 0},
        {{"-O", dir / "missing"}, 1},
        {{"-G", dir / "dangling"}, 1},
        {{"-O", ""}, 1},
    };
    // The root directory belongs to the super-user and group 0.
    if (harness::unprivileged_uid() != 0) {
        cases.push_back({{"-O", "/"}, 1});
        cases.push_back({{"-O", dir / "link-root"}, 1});
        cases.push_back({{"!", "-O", "/"}, 0});
    }
    if (harness::unprivileged_gid() != 0) {
        cases.push_back({{"-G", "/"}, 1});
    }
    check_cases(in_both_forms(cases), as_nobody);
    if (harness::is_root()) {
        check_cases({{{"-O", own}, 1}, {{"-G", own}, 1}, {{"-O", "/", "-a", "-G", "/"}, 0}});
    }
}

// "-O" compares the file's owner, and "-G" its group, with the effective
// ids, never one for the other: each file here has the user's id in one of
// the two places and another number in the other.
TEST(EvaluatorFileArms, OwnerIsComparedWithTheUserAndGroupWithTheGroup) {
    REQUIRE_ROOT();
    const uid_t uid = harness::unprivileged_uid();
    const gid_t gid = harness::unprivileged_gid();
    ASSERT_NE(uid, 0U);
    ASSERT_NE(gid, 0U);
    harness::TempDir dir;
    // The user's id as the owner, group 0; the owner 0, the user's id as
    // the group; and the user's group number as the owner, and the other
    // way round, for ids that differ from each other.
    const struct {
        const char *name;
        uid_t owner;
        gid_t group;
    } files[] = {
        {"user-root", uid, 0},
        {"root-user", 0, static_cast<gid_t>(uid)},
        {"root-group", 0, gid},
        {"group-root", static_cast<uid_t>(gid), 0},
    };
    for (const auto &f : files) {
        harness::write_file(dir / f.name, "x");
        ASSERT_EQ(chown((dir / f.name).c_str(), f.owner, f.group), 0) << f.name;
    }
    harness::Spawn as_nobody = spawn_for();
    as_nobody.unprivileged = true;
    check_cases(in_both_forms({
                    {{"-O", dir / "user-root"}, 0},
                    {{"-G", dir / "user-root"}, 1},
                    {{"-O", dir / "root-user"}, 1},
                    {{"-O", dir / "root-group"}, 1},
                    {{"-G", dir / "root-group"}, 0},
                    {{"-G", dir / "group-root"}, 1},
                    {{"x", "-a", "-O", dir / "user-root", "-a", "!", "-G", dir / "user-root"}, 0},
                }),
                as_nobody);
}

TEST(EvaluatorFileArms, LinksAreFollowedExceptByLinkTests) {
    harness::TempDir dir;
    harness::write_file(dir / "target", "data");
    make_symlink("target", dir / "link");
    make_symlink("loop", dir / "loop");
    // A dangling link is a row of the type table.
    check_cases({
        {{"-h", dir / "loop"}, 0},
        {{"-e", dir / "loop"}, 1},
        {{"-r", dir / "loop"}, 1},
        {{"-h", dir / "target"}, 1},
        {{"-L", dir / "link", "-a", "-f", dir / "link", "-a", "-s", dir / "link"}, 0},
        {{"-h", dir / "link/"}, 1},
    });
}

TEST(EvaluatorPermissions, TheSuperUserNeedsAnExecuteBitOnlyOnRegularFiles) {
    REQUIRE_ROOT();
    harness::TempDir dir;
    // name, mode, then -r -w -x as T/F.
    const std::vector<std::tuple<std::string, mode_t, std::string>> files = {
        {"f0000", 0000, "TTF"}, {"f0644", 0644, "TTF"},  {"f0400", 0400, "TTF"},
        {"f0100", 0100, "TTT"}, {"f0010", 0010, "TTT"},  {"f0001", 0001, "TTT"},
        {"f0755", 0755, "TTT"}, {"f6666", 06666, "TTF"},
    };
    const std::vector<std::tuple<std::string, mode_t, std::string>> dirs = {
        {"d0000", 0000, "TTT"},
        {"d0644", 0644, "TTT"},
        {"d0755", 0755, "TTT"},
    };
    std::vector<Case> cases;
    const std::string words[3] = {"-r", "-w", "-x"};
    for (const auto &[name, mode, expect] : files) {
        harness::write_file(dir / name, "#!/bin/sh\n");
        set_mode(dir / name, mode);
    }
    for (const auto &[name, mode, expect] : dirs) {
        make_dir(dir / name, mode);
    }
    for (const auto *table : {&files, &dirs}) {
        for (const auto &[name, mode, expect] : *table) {
            for (int i = 0; i < 3; ++i) {
                cases.push_back({{words[i], dir / name}, expect[i] == 'T' ? 0 : 1});
            }
        }
    }
    for (const std::string &w : words) {
        cases.push_back({{w, dir / "missing"}, 1});
        cases.push_back({{w, ""}, 1});
    }
    make_symlink("f0001", dir / "link-x");
    make_symlink("f0644", dir / "link-nox");
    cases.push_back({{"-x", dir / "link-x"}, 0});
    cases.push_back({{"-x", dir / "link-nox"}, 1});
    // The first permission test fails on a missing path, the later ones
    // still judge by the super-user rule.
    cases.push_back({{"-x", dir / "missing", "-o", "-x", dir / "f0644"}, 1});
    cases.push_back({{"-x", dir / "missing", "-o", "-x", dir / "f0001"}, 0});
    check_cases(cases);
}

TEST(EvaluatorPermissions, AnOrdinaryUserIsJudgedByTheModeBits) {
    REQUIRE_ROOT();
    harness::TempDir dir;
    // name, mode, owner, group, then -r -w -x as T/F for uid/gid 65534.
    struct Entry {
        std::string name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool directory;
        std::string expect;
    };
    const std::vector<Entry> entries = {
        {"f0644", 0644, 0, 0, false, "TFF"},
        {"f0666", 0666, 0, 0, false, "TTF"},
        {"f0755", 0755, 0, 0, false, "TFT"},
        {"f0700", 0700, 0, 0, false, "FFF"},
        {"f0000", 0000, 0, 0, false, "FFF"},
        {"f0001", 0001, 0, 0, false, "FFT"},
        {"f0004", 0004, 0, 0, false, "TFF"},
        {"f0002", 0002, 0, 0, false, "FTF"},
        {"own0400", 0400, unprivileged_id, 0, false, "TFF"},
        {"own0200", 0200, unprivileged_id, 0, false, "FTF"},
        {"own0100", 0100, unprivileged_id, 0, false, "FFT"},
        // The owner's bits decide for the owner, the group's for the group.
        {"own0077", 0077, unprivileged_id, 0, false, "FFF"},
        {"group0040", 0040, 0, unprivileged_id, false, "TFF"},
        {"group0407", 0407, 0, unprivileged_id, false, "FFF"},
        {"d0755", 0755, 0, 0, true, "TFT"},
        {"d0777", 0777, 0, 0, true, "TTT"},
        {"d0700", 0700, 0, 0, true, "FFF"},
        {"d0711", 0711, 0, 0, true, "FFT"},
        {"d0000", 0000, 0, 0, true, "FFF"},
    };
    for (const Entry &e : entries) {
        if (e.directory) {
            make_dir(dir / e.name, 0700);
        } else {
            harness::write_file(dir / e.name, "#!/bin/sh\n");
        }
        ASSERT_EQ(chown((dir / e.name).c_str(), e.owner, e.group), 0);
        set_mode(dir / e.name, e.mode);
    }
    harness::write_file(dir / "d0700/inside", "x", 0666);
    harness::write_file(dir / "d0711/inside", "x", 0666);
    std::vector<Case> cases;
    const std::string words[3] = {"-r", "-w", "-x"};
    for (const Entry &e : entries) {
        for (int i = 0; i < 3; ++i) {
            cases.push_back({{words[i], dir / e.name}, e.expect[i] == 'T' ? 0 : 1});
        }
    }
    // A path through a directory without search permission leads nowhere.
    for (const std::string w : {"-e", "-f", "-r", "-w", "-s"}) {
        cases.push_back({{w, dir / "d0700/inside"}, 1});
        cases.push_back({{w, dir / "d0711/inside"}, 0});
    }
    cases.push_back({{"-x", dir / "missing"}, 1});
    harness::Spawn base = spawn_for();
    base.unprivileged = true;
    check_cases(cases, base);

    // The super-user sees the same fixtures differently.
    check_cases({
        {{"-r", dir / "d0700/inside"}, 0},
        {{"-x", dir / "own0077"}, 0},
        {{"-x", dir / "f0666"}, 1},
    });
}

TEST(EvaluatorPermissions, ASetUserIdRunIsJudgedByTheRealUser) {
    REQUIRE_ROOT();
    // A copy of the program that runs with effective user 65534 while the
    // real user stays the super-user.
    harness::TempDir dir;
    const std::string copy = dir / "test";
    harness::write_file(copy, harness::read_file(program()), 0755);
    ASSERT_EQ(chown(copy.c_str(), unprivileged_id, unprivileged_id), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    harness::write_file(dir / "secret", "x", 0600);
    harness::write_file(dir / "plain", "x", 0644);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path.c_str(), &fs), 0);
    if ((fs.f_flag & ST_NOSUID) != 0 || prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) {
        GTEST_SKIP() << "set-user-ID programs have no effect here";
    }
    harness::Spawn base = spawn_for();
    base.program = copy;
    if (sanitizer_refuses(base)) {
        GTEST_SKIP() << "sanitizer runtime refuses a set-user-ID run";
    }
    ASSERT_FALSE(HasFailure());
    check_cases(
        {
            {{"-r", dir / "secret"}, 0},
            {{"-w", dir / "secret"}, 0},
            {{"-x", dir / "secret"}, 1},
            {{"-x", dir / "plain"}, 1},
        },
        base);
}

// Real and effective ids that differ, set by setpriv before the program
// starts: -r, -w, -x and -e ask with the real ids, every other file test
// and the status read that comes before a permission test with the
// effective ones. Each row's answer changes when the ids are swapped.
TEST(EvaluatorPermissions, PermissionTestsUseTheRealIdsAndTheOthersTheEffective) {
    REQUIRE_ROOT();
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv";
    }
    harness::TempDir dir;
    make_dir(dir / "closed", 0700);
    harness::write_file(dir / "closed/inside", "x", 0644);
    harness::write_file(dir / "secret", "#!/bin/sh\n", 0700);
    harness::write_file(dir / "mine", "x", 0600);
    ASSERT_EQ(chown((dir / "mine").c_str(), unprivileged_id, unprivileged_id), 0);
    harness::write_file(dir / "root's", "x", 0644);
    const std::string id = std::to_string(unprivileged_id);
    struct Ids {
        std::string name;
        std::vector<std::string> options;
        bool real_root;
    };
    const Ids real_root = {"real root, effective " + id,
                           {"--ruid=0", "--euid=" + id, "--rgid=0", "--egid=" + id},
                           true};
    const Ids effective_root = {"real " + id + ", effective root",
                                {"--ruid=" + id, "--euid=0", "--rgid=" + id, "--egid=0"},
                                false};
    // Operands, then the status with the real root and with the effective
    // root.
    struct Row {
        std::vector<std::string> args;
        int real_root;
        int effective_root;
    };
    const std::vector<Row> rows = {
        {{"-r", dir / "secret"}, 0, 1},
        {{"-w", dir / "secret"}, 0, 1},
        {{"-x", dir / "secret"}, 0, 1},
        {{"-e", dir / "closed/inside"}, 0, 1},
        // The real user may read what the effective one cannot even reach:
        // the status read comes first and fails.
        {{"-r", dir / "closed/inside"}, 1, 1},
        {{"-f", dir / "closed/inside"}, 1, 0},
        {{"-s", dir / "closed/inside"}, 1, 0},
        {{"-d", dir / "closed"}, 0, 0},
        // The owner's bits hold for the owner, even without write access.
        {{"-w", dir / "mine"}, 0, 0},
        {{"-r", dir / "mine", "-a", "-e", dir / "closed/inside"}, 0, 1},
        // Ownership is the effective user's and group's.
        {{"-O", dir / "mine"}, 0, 1},
        {{"-G", dir / "mine"}, 0, 1},
        {{"-O", dir / "root's", "-o", "-G", dir / "root's"}, 1, 0},
    };
    for (const Ids &ids : {real_root, effective_root}) {
        SCOPED_TRACE(ids.name);
        harness::Spawn base = spawn_for();
        base.program = setpriv;
        base.argv = {"setpriv"};
        base.argv.insert(base.argv.end(), ids.options.begin(), ids.options.end());
        base.argv.insert(base.argv.end(), {"--clear-groups", "--", program()});
#ifdef SYSUTILS_GCOV_UNPRIVILEGED
        // The coverage counters go where the effective user may write.
        if (ids.real_root) {
            base.env.push_back(std::string("GCOV_PREFIX=") + SYSUTILS_GCOV_UNPRIVILEGED);
        }
#endif
        if (sanitizer_refuses(base)) {
            GTEST_SKIP() << "sanitizer runtime refuses ids that differ";
        }
        ASSERT_FALSE(HasFailure());
        for (const Row &row : rows) {
            harness::Spawn spawn = base;
            spawn.argv.insert(spawn.argv.end(), row.args.begin(), row.args.end());
            harness::expect_run(spawn, ids.real_root ? row.real_root : row.effective_root, "", "");
        }
    }
}
