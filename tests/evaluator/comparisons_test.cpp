// SPDX-License-Identifier: MIT
// Comparisons of two files (-nt, -ot, -ef) and the order of two strings
// (<, >), in the rules by operand count and in the grammar.
#include "cases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace evaluator;

namespace {

// Sets the modification time of `path` itself, a link included.
void set_mtime(const std::string &path, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace

TEST(EvaluatorFileComparisons, NewerOlderAndSameFileByStatus) {
    harness::TempDir dir;
    // "old" and "new" differ by a nanosecond; "earlier" is a second
    // before, with the larger nanoseconds; "twin" is a hard link to "old".
    for (const std::string name : {"old", "new", "earlier", "same-time"}) {
        harness::write_file(dir / name, name);
    }
    ASSERT_EQ(link((dir / "old").c_str(), (dir / "twin").c_str()), 0);
    harness::make_symlink("new", dir / "to-new");
    harness::make_symlink("missing", dir / "dangling");
    set_mtime(dir / "old", 1000000000, 500);
    set_mtime(dir / "new", 1000000000, 501);
    set_mtime(dir / "same-time", 1000000000, 500);
    set_mtime(dir / "earlier", 999999999, 999999999);
    // The link itself is far older than anything: it is followed.
    set_mtime(dir / "to-new", 1, 0);
    harness::Spawn base = spawn_for();
    base.cwd = dir.path;
    check_cases(in_both_forms({
                    {{"new", "-nt", "old"}, 0},
                    {{"old", "-nt", "new"}, 1},
                    {{"old", "-nt", "same-time"}, 1},
                    // A file is neither newer nor older than itself.
                    {{"old", "-nt", "old"}, 1},
                    {{"old", "-ot", "old"}, 1},
                    {{"old", "-nt", "twin"}, 1},
                    {{"x", "-a", "new", "-ot", "to-new"}, 1},
                    {{"old", "-nt", "earlier"}, 0},
                    {{"earlier", "-nt", "old"}, 1},
                    {{"to-new", "-nt", "old"}, 0},
                    // One that exists is newer than one that does not.
                    {{"old", "-nt", "missing"}, 0},
                    {{"missing", "-nt", "old"}, 1},
                    {{"missing", "-nt", "dangling"}, 1},
                    {{"old", "-ot", "new"}, 0},
                    {{"new", "-ot", "old"}, 1},
                    {{"old", "-ot", "same-time"}, 1},
                    {{"earlier", "-ot", "old"}, 0},
                    {{"old", "-ot", "to-new"}, 0},
                    {{"missing", "-ot", "old"}, 0},
                    {{"old", "-ot", "missing"}, 1},
                    {{"missing", "-ot", "missing"}, 1},
                    // The same device and inode.
                    {{"old", "-ef", "old"}, 0},
                    {{"old", "-ef", "twin"}, 0},
                    {{"to-new", "-ef", "new"}, 0},
                    {{"old", "-ef", "same-time"}, 1},
                    {{"old", "-ef", "missing"}, 1},
                    {{"missing", "-ef", "missing"}, 1},
                    {{"dangling", "-ef", "dangling"}, 1},
                    {{".", "-ef", dir.path}, 0},
                    // Two file systems, each with its root at inode 1 here.
                    {{"/proc", "-ef", "/sys"}, 1},
                    // In the grammar, after "!" and as a negated rule.
                    {{"!", "new", "-nt", "old"}, 1},
                    {{"x", "-a", "new", "-nt", "old", "-a", "twin", "-ef", "old"}, 0},
                    {{"(", "old", "-ot", "new", ")", "-o", "x"}, 0},
                    {{"x", "-a", "new", "-ot"}, 2, "", argument_expected},
                    {{"x", "-a", "-nt", "-ot", "-ef"}, 1},
                }),
                base);
}

TEST(EvaluatorStringOrder, StringsAreOrderedByTheirBytesInTheDefaultLocale) {
    std::vector<Case> cases = {
        {{"a", "<", "b"}, 0},
        {{"b", "<", "a"}, 1},
        {{"a", "<", "a"}, 1},
        {{"a", ">", "b"}, 1},
        {{"b", ">", "a"}, 0},
        {{"a", ">", "a"}, 1},
        {{"", "<", "a"}, 0},
        {{"a", "<", ""}, 1},
        {{"ab", ">", "a"}, 0},
        {{"B", "<", "a"}, 0},
        {{"a", "<", "B"}, 1},
        {{"\xc3\xa9", ">", "z"}, 0},
        {{"\xff", ">", "\x7f"}, 0},
        // "==" is "=".
        {{"a", "==", "a"}, 0},
        {{"a", "==", "b"}, 1},
        {{"==", "==", "=="}, 0},
        // In the grammar, where the operator also makes the first word a
        // string.
        {{"x", "-a", "a", "<", "b", "-a", "b", ">", "a"}, 0},
        {{"x", "-a", "-n", ">", "-z"}, 1},
        {{"!", "a", "<", "b"}, 1},
        {{"a", "<"}, 2, "", argument_expected},
        {{"x", "-o", "a", ">"}, 2, "", argument_expected},
    };
    for (const std::string setting : {"", "LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(setting.empty() ? "no locale variables" : setting);
        harness::Spawn base = spawn_for();
        if (!setting.empty()) {
            base.env.push_back(setting);
        }
        check_cases(in_both_forms(cases), base);
    }
}

// A locale whose collation differs from the order of the bytes, compiled
// into a private directory that LOCPATH names: its sources may be missing.
TEST(EvaluatorCollationSlow, StringsAreOrderedByTheCollationOfTheEnvironment) {
    const std::string localedef = "/usr/bin/localedef";
    if (access(localedef.c_str(), X_OK) != 0 ||
        access("/usr/share/i18n/locales/en_US", R_OK) != 0) {
        GTEST_SKIP() << "needs localedef and the en_US locale source (Debian locales)";
    }
    harness::TempDir dir;
    harness::Spawn compile = harness::spawn_of(localedef, "localedef",
                                               {"-i", "en_US", "-f", "UTF-8", dir / "en_US.UTF-8"});
    compile.timeout_ms = 60000;
    const harness::Result made = harness::run(compile);
    if (!made.exited(0) && !made.exited(1)) {
        GTEST_SKIP() << "localedef cannot compile en_US here: " << made.err;
    }
    // In the locale letters come first and then lower case before upper:
    // "a" < "b" < "B"; in bytes "B" < "a" < "b".
    const std::vector<Case> in_locale = {
        {{"a", "<", "B"}, 0},
        {{"B", "<", "a"}, 1},
        {{"b", ">", "B"}, 1},
        {{"x", "-a", "a", "<", "B", "-a", "B", ">", "a"}, 0},
    };
    const std::vector<Case> in_bytes = {
        {{"a", "<", "B"}, 1},
        {{"B", "<", "a"}, 0},
        {{"b", ">", "B"}, 0},
    };
    const std::string locpath = "LOCPATH=" + dir.path;
    for (const auto &[settings, cases] :
         std::vector<std::pair<std::vector<std::string>, std::vector<Case>>>{
             {{"LC_ALL=en_US.UTF-8"}, in_locale},
             {{"LC_COLLATE=en_US.UTF-8"}, in_locale},
             {{"LANG=en_US.UTF-8"}, in_locale},
             {{"LANG=en_US.UTF-8", "LC_COLLATE=C"}, in_bytes},
             {{"LC_COLLATE=en_US.UTF-8", "LC_ALL=C"}, in_bytes},
             // Only collation is taken from it.
             {{"LC_CTYPE=en_US.UTF-8"}, in_bytes},
         }) {
        harness::Spawn base = spawn_for();
        base.env.push_back(locpath);
        base.env.insert(base.env.end(), settings.begin(), settings.end());
        SCOPED_TRACE(describe(settings));
        check_cases(in_both_forms(cases), base);
    }
}
