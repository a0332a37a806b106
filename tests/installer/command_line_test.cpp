// The command line: usage errors, the scanner's own diagnostics, -m
// values and the creation mask.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

struct UsageCase {
    const char *label;
    std::vector<std::string> args;
    std::string scanner_line; // before the usage text; "" for none
};

// A directory with two files and a subdirectory, none of which a usage
// error may touch.
void populate(const harness::TempDir &tmp) {
    harness::write_file(tmp / "a", "first\n");
    harness::write_file(tmp / "b", "second\n");
    make_dir(tmp / "dir");
}

TEST(InstallCommandLine, UsageErrorsWriteTheUsageTextAndTouchNothing) {
    const std::vector<UsageCase> cases = {
        {"no arguments", {}, ""},
        {"one operand", {"a"}, ""},
        {"one operand after options", {"-c", "-s", "-m", "644", "a"}, ""},
        {"-d without operand", {"-d"}, ""},
        {"-d with two operands", {"-d", "newdir", "other"}, ""},
        {"-d with three operands", {"-d", "x", "y", "z"}, ""},
        {"unknown letter", {"-x", "a", "new"}, "install: illegal option -- x\n"},
        {"unknown letter in a group", {"-cx", "a", "new"}, "install: illegal option -- x\n"},
        {"colon as a letter", {"-:", "a", "new"}, "install: illegal option -- :\n"},
        {"-m last", {"-m"}, "install: option requires an argument -- m\n"},
        {"-o last after operandless options",
         {"-c", "-o"},
         "install: option requires an argument -- o\n"},
        {"-g last", {"-s", "-g"}, "install: option requires an argument -- g\n"},
        {"-m after the operands is a third operand", {"a", "new", "-m"}, ""},
        {"-m and its value after the operands", {"a", "new", "-m", "644"}, ""},
        {"three operands, last missing", {"a", "b", "new"}, ""},
        {"three operands, last a regular file", {"a", "dir", "b"}, ""},
        {"options after a lone dash", {"-", "-m", "644"}, ""},
    };
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(c.label);
        harness::TempDir tmp;
        populate(tmp);
        const auto before = snapshot(tmp.path);
        const harness::Result r = harness::run(command(tmp.path, c.args));
        expect_run(r, 2, c.scanner_line + usage("install"));
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

// The scanner names the program by argv[0] exactly as given; everything
// the installer writes itself uses the last component only.
TEST(InstallCommandLine, ScannerUsesArgv0WholeInstallerUsesItsLastComponent) {
    harness::TempDir tmp;
    populate(tmp);
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const std::string full = "/opt/tools/bin/ginstall";
    const std::vector<Case> cases = {
        {full, {"-x", "a", "new"}, full + ": illegal option -- x\n" + usage("ginstall"), 2},
        {full, {"-m"}, full + ": option requires an argument -- m\n" + usage("ginstall"), 2},
        {full, {"missing", "new"}, "ginstall: missing: " + error_text(ENOENT) + "\n", 1},
        {full, {"-o", "no such user", "a", "new"}, "ginstall: unknown user no such user.\n", 1},
        {full, {"a"}, usage("ginstall"), 2},
        {"tools/inst/", {"-x"}, "tools/inst/: illegal option -- x\n" + usage("inst"), 2},
        {"relative/inst", {"a", "dir/"}, "", 0},
        {"", {"-g"}, ": option requires an argument -- g\n" + usage("."), 2},
        {"/", {"a"}, usage("/"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv0 + " " + c.err);
        harness::Spawn spawn = command(tmp.path, c.args);
        spawn.argv[0] = c.argv0;
        expect_run(harness::run(spawn), c.status, c.err);
        EXPECT_FALSE(harness::exists(tmp / "new"));
    }
    EXPECT_EQ(harness::read_file(tmp / "dir/a"), "first\n");
}

TEST(InstallCommandLine, ArgumentsAttachedGroupedOrAfterDashDash) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "payload");
    struct Case {
        std::vector<std::string> args;
        const char *dest;
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {{"-m640", "src", "d1"}, "d1", 0640},
        {{"-cm", "600", "src", "d2"}, "d2", 0600},
        {{"-c", "-m", "604", "--", "src", "d3"}, "d3", 0604},
        {{"-m", "644", "-m", "611", "src", "d4"}, "d4", 0611},
        {{"-c", "src", "d5"}, "d5", 0755},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        expect_run(harness::run(command(tmp.path, c.args)), 0, "");
        EXPECT_EQ(harness::read_file(tmp / c.dest), "payload");
        EXPECT_EQ(mode_bits(tmp / c.dest), c.mode);
    }
}

// An operand "--" after the first operand is an ordinary operand.
TEST(InstallCommandLine, DashDashAfterAnOperandIsAnOperand) {
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "x");
    expect_run(harness::run(command(tmp.path, {"src", "--", "new"})), 2, usage("install"));
    EXPECT_FALSE(harness::exists(tmp / "new"));
}

TEST(InstallCommandLine, ModeArgumentIsReadAsOctalAndNarrowed) {
    struct Case {
        const char *arg;
        unsigned mode; // as the file system then shows it
    };
    const std::vector<Case> cases = {
        {"644", 0644},
        {"75x", 075},
        {"abc", 0},
        {"9", 0},
        {"-1", 07777}, // 0177777, of which a file keeps the low 12 bits
        {"0", 0},
        {" 640", 0640},
        {"+604", 0604},
        {"1000644", 0644},                   // bit 18 does not survive narrowing
        {"4755", 04755},                     // set-user-ID kept
        {"2711", 02711},                     // set-group-ID kept
        {"1777", 01777},                     // sticky
        {"777777777777777777777777", 07777}, // saturated, then narrowed
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("-m '") + c.arg + "'");
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "contents");
        expect_run(harness::run(command(tmp.path, {"-m", c.arg, "src", "dest"})), 0, "");
        ASSERT_TRUE(is_regular(tmp / "dest"));
        EXPECT_EQ(mode_bits(tmp / "dest"), c.mode);
        // Several of these modes deny the owner reading; only root reads
        // through that, so the contents are read with the mode opened up.
        ASSERT_EQ(chmod((tmp / "dest").c_str(), 0600), 0);
        EXPECT_EQ(harness::read_file(tmp / "dest"), "contents");
    }
}

TEST(InstallCommandLine, DefaultModeIgnoresTheCreationMask) {
    struct Case {
        int mask;
        std::vector<std::string> options;
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {022, {}, 0755},
        {077, {}, 0755},
        {0777, {}, 0755},
        {0, {}, 0755},
        {077, {"-m", "777"}, 0777},
        {0777, {"-m", "4711"}, 04711},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.mask);
        harness::TempDir tmp;
        harness::write_file(tmp / "src", "data");
        make_dir(tmp / "dir");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src", "file", "dir"});
        harness::write_file(tmp / "file", "other");
        harness::Spawn spawn = command(tmp.path, args);
        spawn.umask = c.mask;
        expect_run(harness::run(spawn), 0, "");
        EXPECT_EQ(mode_bits(tmp / "dir/src"), c.mode);
        EXPECT_EQ(mode_bits(tmp / "dir/file"), c.mode);
    }
}

TEST(InstallCommandLine, SeveralFailuresStillGiveStatusOne) {
    harness::TempDir tmp;
    make_dir(tmp / "dir");
    harness::write_file(tmp / "good", "ok");
    const std::string enoent = error_text(ENOENT);
    expect_run(harness::run(command(tmp.path, {"gone1", "good", "gone2", "dir"})), 1,
               "install: gone1: " + enoent + "\ninstall: gone2: " + enoent + "\n");
    EXPECT_EQ(harness::read_file(tmp / "dir/good"), "ok");
    EXPECT_FALSE(harness::exists(tmp / "dir/gone1"));
    EXPECT_FALSE(harness::exists(tmp / "dir/gone2"));
}

} // namespace
