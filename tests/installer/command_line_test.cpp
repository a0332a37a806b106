// SPDX-License-Identifier: MIT
// The command line: usage errors, the scanner's own diagnostics and the
// creation mask; -m values are in modes_test.cpp.
#include "support.h"

#include <gtest/gtest.h>
#include <regex>

using namespace install_test;

namespace {

// A directory with two files and a subdirectory, none of which a usage
// error may touch.
void populate(const harness::TempDir &tmp) {
    // The two files differ in content, so a copy made from the wrong one shows: the run with
    // "dir/" below expects exactly "first\n" in dir/a.
    harness::write_file(tmp / "a", "first\n");
    harness::write_file(tmp / "b", "second\n");
    // The only directory here, so it is the one name a case can use as a destination for several
    // files. "new" must stay unmade, because messages such as "new is not a directory" and the
    // checks that it is absent rest on that.
    make_dir(tmp / "dir");
}

// Each case expects status 2 and one complaint. In a group of letters the error names the letter
// and not the word, so -cx takes c and reports x. Option values are not counted as operands: "a -m
// 644" still has one operand and lacks a destination.
TEST(InstallerCommandLine, UsageErrorsSayWhatIsWrongAndTouchNothing) {
    // A bad option is found before any work starts, even after complete operands as in "a new -q".
    // With several files the last operand is checked first: after "--", the words a, -m and new
    // are three operands, and the complaint is about new, not about the source -m that does not
    // exist. An existing plain file such as b is refused as a destination just like a missing
    // name.
    check_cases(
        {
            refused({}, 2, usage_error("no file to install")),
            refused({"a"}, 2, usage_error("no destination for a")),
            refused({"-c", "-s", "-m", "644", "a"}, 2, usage_error("no destination for a")),
            refused({"a", "-m", "644"}, 2, usage_error("no destination for a")),
            refused({"-d"}, 2, usage_error("no directory to make")),
            refused({"-d", "-v", "-m", "700"}, 2, usage_error("no directory to make")),
            refused({"-x", "a", "new"}, 2, illegal_option('x')),
            refused({"-cx", "a", "new"}, 2, illegal_option('x')),
            refused({"-:", "a", "new"}, 2, illegal_option(':')),
            refused({"-s-", "a", "new"}, 2, illegal_option('-')),
            refused({"a", "new", "-q"}, 2, illegal_option('q')),
            refused({"-m"}, 2, missing_argument('m')),
            refused({"-c", "-o"}, 2, missing_argument('o')),
            refused({"-s", "-g"}, 2, missing_argument('g')),
            refused({"a", "new", "-t"}, 2, missing_argument('t')),
            refused({"a", "b", "new"}, 2, usage_error("several files, but new is not a directory")),
            refused({"a", "dir", "b"}, 2, usage_error("several files, but b is not a directory")),
            refused({"a", "b", "-m", "644", "new"}, 2,
                    usage_error("several files, but new is not a directory")),
            refused(
                {"-T", "a", "b", "dir"}, 2,
                usage_error("-T takes one file and its destination: dir is one operand too many")),
            refused({"-T", "a"}, 2, usage_error("no destination for a")),
            refused({"-t", "dir"}, 2, usage_error("no file to install")),
            refused({"-t", "dir", "-t", "dir", "a"}, 2, usage_error("-t is given twice: dir")),
            refused({"-d", "-t", "dir", "new"}, 2, usage_error("-t dir cannot go with -d")),
            refused({"-T", "a", "-t", "dir"}, 2, usage_error("-t dir cannot go with -T")),
            // "--" ends the options: what follows is an operand.
            refused({"a", "--", "-m", "new"}, 2,
                    usage_error("several files, but new is not a directory")),
        },
        populate);
}

// Every line the program writes names it by the last component of
// argv[0], the lines about options included.
TEST(InstallerCommandLine, EveryLineNamesTheProgramByTheLastComponentOfArgv0) {
    // Only the part after the last slash may appear in the messages expected below.
    const std::string full = "/opt/tools/bin/inst-tool";
    // The lines come from different stages of a run, so a stage that used another name would show.
    // The missing source and the unknown user pass the syntax of the command line and give status
    // 1; the other three are usage errors and give 2.
    check_cases(
        {
            {{"-x", "a", "new"}, 2, illegal_option('x', "inst-tool"), {absent("new")}},
            {{"-m"}, 2, missing_argument('m', "inst-tool"), {absent("new")}},
            {{"missing", "new"}, 1, path_error("missing", ENOENT, "inst-tool"), {absent("new")}},
            {{"-o", "no such user", "a", "new"},
             1,
             unknown_user("no such user", "inst-tool"),
             {absent("new")}},
            {{"a"}, 2, usage_error("no destination for a", "inst-tool")},
        },
        populate, command_as(full));
    // A trailing slash is not part of the name: cutting after the last slash would leave nothing
    // where "inst" is expected.
    check_cases({{{"-x"}, 2, illegal_option('x', "inst")}}, populate, command_as("tools/inst/"));
    // A relative argv[0] is no obstacle to a normal run, which writes nothing. The slash after dir
    // is accepted, and a lands in it under its own name.
    check_cases({{{"a", "dir/"}, 0, "", {file("dir/a", "first\n")}}}, populate,
                command_as("relative/inst"));
    check_cases({{{"-g"}, 2, missing_argument('g', ".")}}, populate, command_as(""));
    // A path that is only a slash has no component to cut out, so the slash itself is the name.
    check_cases({{{"a"}, 2, usage_error("no destination for a", "/")}}, populate, command_as("/"));
}

// Options count wherever they stand among the operands, until "--";
// with POSIXLY_CORRECT the first operand ends them.
TEST(InstallerCommandLine, OptionsMayFollowTheOperandsUntilDashDash) {
    // The payloads tell src and the file called -m apart in the results.
    const auto fixture = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "src", "payload");
        // A real file with the name of an option: once "--" has ended the options, -m can be
        // installed like any other source.
        harness::write_file(tmp / "-m", "dash m");
        make_dir(tmp / "dir");
    };
    // Options are gathered before anything is made: in "-d e1 -m 700 e2" the mode stands after e1,
    // yet both directories get 0700. Where -m is only an operand, as in "src -- -m dir", no mode
    // was given and both copies get the default 0755.
    check_cases(
        {
            {{"src", "-m", "644", "d1"}, 0, "", {file("d1", "payload", 0644)}},
            {{"src", "d2", "-m", "600"}, 0, "", {file("d2", "payload", 0600)}},
            {{"src", "-m640", "dir", "-c"}, 0, "", {file("dir/src", "payload", 0640)}},
            {{"--", "-m", "d3"}, 0, "", {file("d3", "dash m", 0755)}},
            {{"src", "--", "-m", "dir"},
             0,
             "",
             {file("dir/src", "payload", 0755), file("dir/-m", "dash m", 0755)}},
            {{"-d", "e1", "-m", "700", "e2"},
             0,
             "",
             {directory("e1", 0700), directory("e2", 0700)}},
        },
        fixture);
    // -v's lines are on standard output, which check_cases wants empty.
    harness::TempDir tmp;
    // This run does not go through check_cases, so the fixture has to be applied by hand.
    fixture(tmp);
    expect_run(command(tmp.path, {"src", "dir", "-v"}), 0, installed_line("src", "dir/src"), "");

    harness::Spawn posix = command();
    set_env(posix, "POSIXLY_CORRECT", "1");
    // Here src ends the options, so "src -m 644 d1" is four operands with d1 as the destination,
    // and in "src d2 -m" the destination is the plain file -m. Options ahead of the first operand
    // still count. A lone "-" is an operand too, looked up as a file of that name and not read as
    // standard input.
    check_cases(
        {
            refused({"src", "-m", "644", "d1"}, 2,
                    usage_error("several files, but d1 is not a directory")),
            refused({"src", "d2", "-m"}, 2,
                    usage_error("several files, but -m is not a directory")),
            {{"-m", "600", "src", "d3"}, 0, "", {file("d3", "payload", 0600)}},
            {{"-m", "600", "-", "d4"}, 1, path_error("-", ENOENT), {absent("d4")}},
        },
        fixture, posix);
}

// Each long name, with its value after "=" or as the next word, and any
// prefix that names one option only.
TEST(InstallerCommandLine, LongNamesAndTheirPrefixesStandForTheLetters) {
    const auto fixture = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "src", "payload");
        make_dir(tmp / "dir");
    };
    // The test's own ids, as numbers: an ordinary user may give a file to these, so the case for
    // --owner and --group needs no root.
    const std::string group = std::to_string(getegid());
    const std::string owner = std::to_string(geteuid());
    // Only the first "=" parts name from value, so --mo=u=rw asks for mode u=rw, which gives 0600.
    // --strip is taken as it stands although --strip-program begins the same way. The program true
    // changes nothing, which lets a text file pass through stripping intact. With "--mode=" a
    // value was given, so it is a bad mode with status 1 and not a missing argument with status 2.
    check_cases(
        {
            {{"--mode=0644", "src", "f1"}, 0, "", {file("f1", "payload", 0644)}},
            {{"--mode", "600", "src", "f2"}, 0, "", {file("f2", "payload", 0600)}},
            {{"--mo=u=rw", "src", "f3"}, 0, "", {file("f3", "payload", 0600)}},
            {{"src", "f4", "--mode", "640"}, 0, "", {file("f4", "payload", 0640)}},
            {{"--directory", "--mode=750", "d1/d2"}, 0, "", {directory("d1/d2", 0750)}},
            {{"--dir", "d3"}, 0, "", {directory("d3", 0755)}},
            {{"--target-directory=dir", "src"}, 0, "", {file("dir/src", "payload")}},
            {{"--target-directory", "dir", "--mode=700", "src"},
             0,
             "",
             {file("dir/src", "payload", 0700)}},
            {{"--ta=dir", "src"}, 0, "", {file("dir/src", "payload")}},
            {{"--no-target-directory", "src", "f5"}, 0, "", {file("f5", "payload")}},
            {{"--owner=" + owner, "--group", group, "src", "f6"},
             0,
             "",
             {file("f6", "payload").owned(geteuid(), getegid())}},
            {{"--preserve-timestamps", "--compare", "src", "f7"}, 0, "", {file("f7", "payload")}},
            {{"--strip-program=true", "--strip", "src", "f8"}, 0, "", {file("f8", "payload")}},
            {{"--strip-program", "true", "src", "f9"}, 0, "", {file("f9", "payload")}},
            {{"--mode=", "src", "f10"}, 1, invalid_mode(""), {absent("f10")}},
        },
        fixture);
}

// A prefix must be shorter than a real name, never longer, so --modes and --strip-programs are
// unknown. --ver fits both --verbose and --version, and --s fits --suffix, --strip and
// --strip-program, so neither is chosen.
TEST(InstallerCommandLine, LongNamesThatCannotBeTakenAreUsageErrors) {
    // Unknown and ambiguous names are reported as typed, without "=" and the value, but a
    // recognised prefix is reported in full: --comp= complains about compare. A bare "=" already
    // counts as giving a value. The escape character is spelled out as \033, so it does not reach
    // a terminal raw.
    check_cases(
        {
            refused({"--bogus", "a", "new"}, 2, long_option_error("illegal option", "bogus")),
            refused({"--bogus=1", "a", "new"}, 2, long_option_error("illegal option", "bogus")),
            refused({"--", "a", "b", "--x"}, 2,
                    usage_error("several files, but --x is not a directory")),
            refused({"a", "new", "--modes=644"}, 2, long_option_error("illegal option", "modes")),
            refused({"--ver", "a", "new"}, 2, long_option_error("ambiguous option", "ver")),
            refused({"--s", "a", "new"}, 2, long_option_error("ambiguous option", "s")),
            refused({"--strip-programs=true", "a", "new"}, 2,
                    long_option_error("illegal option", "strip-programs")),
            refused({"--mode"}, 2, long_option_error("option requires an argument", "mode")),
            refused({"a", "new", "--target-directory"}, 2,
                    long_option_error("option requires an argument", "target-directory")),
            refused({"--verbose=yes", "a", "new"}, 2,
                    long_option_error("option takes no argument", "verbose")),
            refused({"--comp=", "a", "new"}, 2,
                    long_option_error("option takes no argument", "compare")),
            refused({"--help=me"}, 2, long_option_error("option takes no argument", "help")),
            refused({"--\033", "a", "new"}, 2, long_option_error("illegal option", "\\033")),
            refused({"--=x", "a", "new"}, 2, long_option_error("illegal option", "")),
        },
        populate);
}

// --help and --version answer on standard output and end the run at once,
// whatever else the command line holds.
TEST(InstallerCommandLine, HelpAndVersionAnswerOnStandardOutput) {
    harness::TempDir tmp;
    populate(tmp);
    // Taken once the files are in place and before the first run; the comparison at the end covers
    // all the runs in between.
    const auto before = snapshot(tmp.path);
    // --help stands between an operand and the unknown -x. The run must end at --help, or -x would
    // turn it into a usage error.
    const harness::Result help = harness::run(command(tmp.path, {"a", "--help", "-x", "new"}));
    EXPECT_TRUE(help.exited(0)) << help.err;
    EXPECT_EQ(help.err, "");
    // Only the start is compared, since the list of options follows it. Output shorter than the
    // usage text fails the comparison and does not throw.
    EXPECT_EQ(help.out.substr(0, usage().size()), usage());
    // These are pieces of regular expressions, hence the escaped brackets in --backup, which would
    // otherwise form a character class. The space after -D demands that no comma and long name
    // follow it.
    for (const char *option :
         {"-b, --backup\\[=CONTROL\\]", "-C, --compare", "-D ", "-d, --directory",
          "-g, --group=GROUP", "-m, --mode=MODE", "-o, --owner=OWNER", "-p, --preserve-timestamps",
          "-S, --suffix=SUFFIX", "-s, --strip", "--strip-program=PROGRAM",
          "-T, --no-target-directory", "-t, --target-directory=DIRECTORY", "-v, --verbose",
          "--help", "--version"}) {
        // Each at the start of a line, after the indent.
        EXPECT_TRUE(std::regex_search(help.out, std::regex("\n +" + std::string(option))))
            << option;
    }
    expect_run(command(tmp.path, {"--version", "a"}), 0,
               "install (" SYSUTILS_PACKAGE ") " SYSUTILS_VERSION "\n", "");
    // The shortest prefix that works: one letter less, --ver, also fits --verbose.
    expect_run(command(tmp.path, {"--vers"}), 0,
               "install (" SYSUTILS_PACKAGE ") " SYSUTILS_VERSION "\n", "");
    // The argument and the working directory are added by hand here, as the run bypasses both
    // command and check_cases.
    harness::Spawn renamed = command_as("/opt/bin/inst-tool");
    renamed.argv.push_back("--version");
    renamed.cwd = tmp.path;
    expect_run(renamed, 0, "inst-tool (" SYSUTILS_PACKAGE ") " SYSUTILS_VERSION "\n", "");
    // Output that cannot be written is said, with status 1.
    for (const harness::Stream stream : {harness::Stream::closed, harness::Stream::broken_pipe}) {
        for (const char *option : {"--help", "--version"}) {
            SCOPED_TRACE(option);
            harness::Spawn spawn = command(tmp.path, {option});
            // Descriptor 1 is standard output. Writing to it when closed fails with EBADF, and
            // with no reader on the pipe with EPIPE. The latter also raises SIGPIPE, which kills a
            // process by default, so status 1 requires that the signal does not end the run.
            spawn.fds[1] = stream;
            expect_run(spawn, 1, "",
                       output_error(stream == harness::Stream::closed ? EBADF : EPIPE));
        }
    }
    EXPECT_EQ(snapshot(tmp.path), before);
}

// A letter that takes a value ends its group, and the value is the rest of the word or else the
// next word: -m640 and -cm 600 both work. A repeated -m is no error, unlike a repeated -t, and the
// last one wins: 644 and then 611 gives 0611.
TEST(InstallerCommandLine, ArgumentsAttachedGroupedOrAfterDashDash) {
    check_cases(
        {
            {{"-m640", "src", "d1"}, 0, "", {file("d1", "payload", 0640)}},
            {{"-cm", "600", "src", "d2"}, 0, "", {file("d2", "payload", 0600)}},
            {{"-c", "-m", "604", "--", "src", "d3"}, 0, "", {file("d3", "payload", 0604)}},
            {{"-m", "644", "-m", "611", "src", "d4"}, 0, "", {file("d4", "payload", 0611)}},
            {{"-c", "src", "d5"}, 0, "", {file("d5", "payload", 0755)}},
        },
        [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "payload"); });
}

TEST(InstallerCommandLine, DefaultModeIgnoresTheCreationMask) {
    const auto fixture = [](const harness::TempDir &tmp) {
        harness::write_file(tmp / "src", "data");
        harness::write_file(tmp / "file", "other");
        make_dir(tmp / "dir");
    };
    // The options come by value, so the operands can be appended to them directly. Two sources are
    // used so that the mode is checked on the second file as well as the first.
    const auto both = [](std::vector<std::string> options, unsigned mode) {
        options.insert(options.end(), {"src", "file", "dir"});
        return Case{
            options, 0, "", {file("dir/src", "data", mode), file("dir/file", "other", mode)}};
    };
    // If the mask applied, 077 would turn 0755 into 0700 and 0777 would leave no permissions at
    // all. Mode 4711 adds the set-user-ID bit, which a write by an ordinary user clears, so it
    // survives only if the mode is set after the data.
    for (const int mask : {022, 077, 0777, 0}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        harness::Spawn base = command();
        base.umask = mask;
        check_cases({both({}, 0755), both({"-m", "777"}, 0777), both({"-m", "4711"}, 04711)},
                    fixture, base);
    }
}

// A missing source does not stop the run: good, between the two that fail, is still installed.
// Errors come in the order of the operands, and two failures give status 1, not a count.
TEST(InstallerCommandLine, SeveralFailuresStillGiveStatusOne) {
    check_cases({{{"gone1", "good", "gone2", "dir"},
                  1,
                  path_error("gone1", ENOENT) + path_error("gone2", ENOENT),
                  {file("dir/good", "ok"), absent("dir/gone1"), absent("dir/gone2")}}},
                [](const harness::TempDir &tmp) {
                    make_dir(tmp / "dir");
                    // The only source that is made; gone1 and gone2 must not exist, for the ENOENT
                    // lines depend on it.
                    harness::write_file(tmp / "good", "ok");
                });
}

} // namespace
