// SPDX-License-Identifier: MIT
// Under a container's seccomp filter: a newer call refused with EPERM or
// ENOSYS takes the way a kernel without it takes, so every install ends
// exactly as it does unfiltered: status, output, and the files left.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The sources' times, so that -p shows in what is left.
constexpr time_t source_time = 1000000000;

void set_source_time(const std::string &path) {
    const struct timespec times[2] = {{source_time, 0}, {source_time, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("cannot set the times of " + path);
    }
}

std::string digest(const std::string &data) {
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char byte : data) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// What two runs must leave alike: every entry's type, mode, owner and
// group; a file's size, contents, whether it has holes, and whether its
// modification time is the source's. Inode numbers and the times of new
// entries differ from run to run, and are left out.
void describe_tree(const std::string &root, const std::string &relative,
                   std::map<std::string, std::string> *entries) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        (*entries)[relative] = "vanished";
        return;
    }
    char head[96];
    std::snprintf(head, sizeof head, "%s %04o %u:%u",
                  S_ISDIR(st.st_mode)   ? "dir"
                  : S_ISREG(st.st_mode) ? "file"
                                        : "other",
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid));
    std::string text = head;
    if (S_ISREG(st.st_mode)) {
        text += " size " + std::to_string(st.st_size);
        text += st.st_blocks < st.st_size / 512 ? " with holes" : "";
        text += st.st_mtim.tv_sec == source_time ? " source's time" : "";
        text += " " + digest(harness::read_file(path));
    }
    (*entries)[relative.empty() ? "." : relative] = text;
    if (!S_ISDIR(st.st_mode)) {
        return;
    }
    const std::optional<std::vector<std::string>> names = harness::list_dir(path);
    if (!names) {
        (*entries)[relative.empty() ? "." : relative] += " unlisted";
        return;
    }
    for (const std::string &name : *names) {
        describe_tree(root, relative.empty() ? name : relative + "/" + name, entries);
    }
}

std::map<std::string, std::string> tree_of(const std::string &root) {
    std::map<std::string, std::string> entries;
    describe_tree(root, "", &entries);
    return entries;
}

// The unprivileged user may be unable to reach the build tree: the filter
// starts a copy of the program kept in the temporary area.
const std::string &reachable_program() {
    static const harness::TempDir dir;
    static const std::string copy = [] {
        const std::string path = dir / "install";
        harness::write_file(path, harness::read_file(program()), 0755);
        return path;
    }();
    return copy;
}

// `spawn` started under the filter that refuses `call` with `error`; the
// filter starts `target`, the program or what starts it.
void under_filter(harness::Spawn &spawn, const std::string &call, const std::string &error,
                  const std::string &target = reachable_program()) {
    std::vector<std::string> argv = {"refuse_call", call, error, target};
    argv.insert(argv.end(), spawn.argv.begin(), spawn.argv.end());
    spawn.program = REFUSE_CALL;
    spawn.argv = argv;
}

struct Outcome {
    int status;
    int signal;
    std::string out;
    std::string err;
    std::map<std::string, std::string> left;
};

struct Row {
    const char *label;
    std::vector<std::string> args;
};

const std::string source_data = pattern(9000);
const std::string old_data = "old contents\n";

// Everything any row needs, owned by the user the run is made as, so
// that -C finds its identical file to be that user's.
void fill(const std::string &work, bool unprivileged) {
    make_dir(work);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"src", source_data}, {"a", "file a\n"},
        {"b", "file b\n"},    {"big", pattern((size_t{3} << 20U) + 4321, 7)},
        {"old", old_data},    {"same", source_data},
    };
    for (const auto &[name, data] : files) {
        harness::write_file(work + "/" + name, data, 0644);
        set_source_time(work + "/" + name);
    }
    // Data at the start and in the middle, a hole at the end.
    const std::string sparse = work + "/sparse";
    harness::write_file(sparse, pattern(5000, 3), 0644);
    const int fd = open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string middle = pattern(7000, 4);
    const bool made = fd >= 0 &&
                      pwrite(fd, middle.data(), middle.size(), off_t{1} << 20U) ==
                          static_cast<ssize_t>(middle.size()) &&
                      ftruncate(fd, off_t{3} << 20U) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!made) {
        throw std::runtime_error("cannot make " + sparse);
    }
    set_source_time(sparse);
    make_dir(work + "/dir");
    harness::write_file(work + "/dir/b", old_data, 0644);
    make_dir(work + "/unreadable", 0311);
    if (unprivileged) {
        for (const char *name : {"", "/src", "/a", "/b", "/big", "/old", "/same", "/sparse", "/dir",
                                 "/dir/b", "/unreadable"}) {
            give_away(work + name);
        }
    }
}

Outcome run_row(const Row &row, bool unprivileged, const std::string &call,
                const std::string &error) {
    harness::TempDir tmp;
    const std::string work = tmp / "work";
    fill(work, unprivileged);
    harness::Spawn spawn = command(work, row.args);
    spawn.unprivileged = unprivileged;
    // strip runs under the filter too, and leaves a mark of its own.
    use_strip(tmp, spawn, "#!/bin/sh\nprintf 'stripped\\n' >\"$1\"\n");
    if (!call.empty()) {
        under_filter(spawn, call, error);
    }
    const harness::Result result = harness::run(spawn);
    EXPECT_FALSE(result.timed_out);
    return {result.status, result.signal, result.out, result.err, tree_of(work)};
}

const std::vector<Row> rows = {
    {"a new file", {"-m", "644", "src", "new"}},
    {"a replacement", {"-m", "640", "src", "old"}},
    {"-p", {"-p", "-m", "644", "src", "new"}},
    {"-C, the same file", {"-C", "-v", "-m", "644", "src", "same"}},
    {"-C, another file", {"-C", "-v", "-m", "644", "src", "old"}},
    {"-s", {"-s", "-m", "755", "src", "dir"}},
    {"a large file", {"big", "dir/big"}},
    {"a file with holes", {"sparse", "dir/sparse"}},
    {"into a directory", {"-v", "-m", "600", "a", "b", "dir"}},
    {"-d", {"-d", "-v", "-m", "750", "x/y/z", "dir"}},
    {"-d, a directory its owner cannot read", {"-d", "-m", "755", "unreadable"}},
};

// Each newer call the program makes, refused as the profiles of container
// runtimes refuse it; clone3 (posix_spawn's, for strip) only with ENOSYS,
// the one answer the C library takes over from.
TEST(InstallerFiltersSlow, EachRefusedCallEndsAsTheUnfilteredRun) {
    struct Filter {
        const char *call;
        std::vector<const char *> errors;
    };
    const std::vector<Filter> filters = {
        {"copy_file_range", {"EPERM", "ENOSYS"}}, {"renameat2", {"EPERM", "ENOSYS"}},
        {"fchmodat2", {"EPERM", "ENOSYS"}},       {"linkat", {"EPERM", "ENOSYS"}},
        {"tmpfile", {"EPERM", "ENOSYS"}},         {"getrandom", {"EPERM", "ENOSYS"}},
        {"waitid", {"EPERM", "ENOSYS"}},          {"clone3", {"ENOSYS"}},
    };
    for (const bool unprivileged : users()) {
        for (const Row &row : rows) {
            const Outcome plain = run_row(row, unprivileged, "", "");
            SCOPED_TRACE(harness::describe(
                std::string(row.label) + (unprivileged ? ", unprivileged" : ""), row.args));
            // The rows are runs that succeed: a failure here is the
            // fixture's, not the filter's.
            ASSERT_EQ(plain.status, 0) << plain.err;
            for (const Filter &filter : filters) {
                for (const char *error : filter.errors) {
                    SCOPED_TRACE(std::string(filter.call) + " refused with " + error);
                    const Outcome filtered = run_row(row, unprivileged, filter.call, error);
                    EXPECT_EQ(filtered.status, plain.status);
                    EXPECT_EQ(filtered.signal, plain.signal);
                    EXPECT_EQ(filtered.out, plain.out);
                    EXPECT_EQ(filtered.err, plain.err);
                    EXPECT_EQ(filtered.left, plain.left);
                }
            }
        }
    }
}

// A genuine refusal is met again by the way taken instead, and reported as
// before: another user's file in a sticky directory cannot be exchanged
// with nor renamed over, and another user's directory cannot be changed
// through /proc either.
TEST(InstallerFilters, ARealRefusalIsStillReported) {
    REQUIRE_ROOT();
    for (const char *error : {"", "EPERM", "ENOSYS"}) {
        SCOPED_TRACE(*error == '\0' ? "unfiltered" : std::string("refused with ") + error);
        harness::TempDir tmp;
        make_dir(tmp / "sticky", 01777);
        harness::write_file(tmp / "sticky/theirs", old_data, 0666);
        harness::write_file(tmp / "src", source_data, 0644);
        make_dir(tmp / "unreadable", 0311);
        for (const bool directory : {false, true}) {
            harness::Spawn spawn = directory
                                       ? command(tmp.path, {"-d", "-m", "755", "unreadable"})
                                       : command(tmp.path, {"-m", "644", "src", "sticky/theirs"});
            spawn.unprivileged = true;
            if (*error != '\0') {
                under_filter(spawn, directory ? "fchmodat2" : "renameat2", error);
            }
            expect_run(spawn, 1, "",
                       directory ? chmod_error("unreadable", EPERM)
                                 : path_error("sticky/theirs", EPERM));
        }
        expect_left(tmp.path, file("sticky/theirs", old_data, 0666).owned(0, 0));
        expect_left(tmp.path, directory("unreadable", 0311).owned(0, 0));
        expect_no_temporaries(tmp / "sticky");
    }
}

// Without /proc the older way for a directory's mode is not there: the
// directory is left as it was, and the line gives the filter's EPERM (a
// kernel without the call, ENOSYS, gives the missing /proc's word, as it
// always has).
TEST(InstallerFilters, WithoutProcARefusedModeChangeIsReported) {
    REQUIRE_CHROOT();
#ifdef SYSUTILS_COVERAGE
    GTEST_SKIP() << "a coverage build cannot run as 65534 in a root of its own";
#endif
    for (const int err : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error_text(err));
        harness::TempDir root;
        make_bare_root(root.path, program(), "install");
        make_dir(root / "mine", 0);
        give_away(root / "mine");
        harness::Spawn spawn = in_bare_root(root.path, {"-d", "-m", "751", "mine"},
                                            {"--userspec=65534:65534", "--groups="});
        under_filter(spawn, "fchmodat2", std::to_string(err), spawn.program);
        expect_run(spawn, 1, "", chmod_error("mine", err == EPERM ? EPERM : ENOENT));
        expect_left(root.path, directory("mine", 0));
    }
}

} // namespace
