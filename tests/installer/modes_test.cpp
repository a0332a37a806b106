// SPDX-License-Identifier: MIT
// -m: every octal and symbolic form, what it gives a file and what it
// gives the final directory of -d, and the texts that are no mode.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

void old_destination(const harness::TempDir &tmp) {
    harness::write_file(tmp / "src", "contents");
    harness::write_file(tmp / "dest", "old", 0600);
}

struct Form {
    const char *text;
    unsigned file;
    // -d: X is always execute.
    unsigned directory;
};

constexpr Form forms[] = {
    {"0", 0, 0},
    {"644", 0644, 0644},
    {"0755", 0755, 0755},
    {"0000000640", 0640, 0640},
    {"4755", 04755, 04755},
    {"2711", 02711, 02711},
    {"1777", 01777, 01777},
    {"7777", 07777, 07777},
    // Starting from 0, with no creation mask.
    {"u+rwx,go+rx", 0755, 0755},
    {"a=r", 0444, 0444},
    {"u=rwxs,g=rx", 04750, 04750},
    {"=rw", 0666, 0666},
    {"+x", 0111, 0111},
    {"-w", 0, 0},
    {"=", 0, 0},
    {"u=rw,g=r,o=", 0640, 0640},
    {"ugo+r", 0444, 0444},
    {"ug=rwx,o=rx", 0775, 0775},
    {"a=rwx,g-w,o-wx", 0754, 0754},
    {"u+r+w+x", 0700, 0700},
    {"a+rw-w", 0444, 0444},
    {"=-+", 0, 0},
    // Copies take the class as built so far, before the operator's own
    // clearing, and further operators may follow them.
    {"u=rw,g=u-w", 0640, 0640},
    {"u=rwx,g=u,o=g-w", 0775, 0775},
    {"u=rw,=u", 0666, 0666},
    {"g=g", 0, 0},
    {"u=rx,g=w,o=u+g", 0527, 0527},
    // X: execute for directories; for files only after an execute bit.
    {"a+X", 0, 0111},
    {"a=rX", 0444, 0555},
    {"u=rw,go=rX", 0644, 0655},
    {"u=rwx,go=rX", 0755, 0755},
    {"u+x,go+rX", 0155, 0155},
    {"a+x,a=X", 0111, 0111},
    // Any class's execute bit counts, not only the one being set.
    {"g=x,a+X", 0111, 0111},
    // s and t go only to the classes that have them.
    {"u+s", 04000, 04000},
    {"g+s", 02000, 02000},
    {"o+s", 0, 0},
    {"+s", 06000, 06000},
    {"a+s", 06000, 06000},
    {"+t", 01000, 01000},
    {"a+t", 01000, 01000},
    {"o+t", 01000, 01000},
    {"ug+t", 0, 0},
    // "=" clears the named classes' special bits too.
    {"a=rwxst,u=rx", 03577, 03577},
    {"a=rwxst,g=,o=", 04700, 04700},
    {"a=rwxst,a-st", 0777, 0777},
};

TEST(InstallerModes, EveryFormGivesFilesAndDirectoriesTheirMode) {
    std::vector<Case> cases;
    for (const Form &form : forms) {
        cases.push_back(
            {{"-m", form.text, "src", "dest"}, 0, "", {file("dest", "contents", form.file)}});
        cases.push_back(
            {{"-d", "-m", form.text, "made"}, 0, "", {directory("made", form.directory)}});
    }
    check_cases(cases, old_destination);
}

// An omitted "who" is everyone, whatever the creation mask.
TEST(InstallerModes, SymbolicModesIgnoreTheCreationMask) {
    harness::Spawn base = command();
    base.umask = 0777;
    check_cases({{{"-m", "=rwx", "src", "dest"}, 0, "", {file("dest", "contents", 0777)}},
                 {{"-m", "+rX", "src", "dest"}, 0, "", {file("dest", "contents", 0444)}},
                 {{"-d", "-m", "+rX", "made"}, 0, "", {directory("made", 0555)}}},
                old_destination, base);
}

TEST(InstallerModes, TextsThatAreNoModeAreRefusedBeforeAnythingIsDone) {
    std::vector<Case> cases;
    for (const char *text : {
             "8",
             "9",
             "9999",
             "75x",
             "-1",
             "+644",
             "",
             "017777",
             "10000",
             "077777",
             " 640",
             "640 ",
             "0x1ff",
             "755,u+x",
             "u+x,755",
             "u",
             "x",
             "rwx",
             "ur",
             "u+q",
             "U+x",
             "u+S",
             "u+a",
             "u+rwx,",
             ",u+x",
             "u+x,,g+x",
             "u=gr",
             "g=ug",
             "o=u-gr",
             "u+rwx g+r",
             "+X7",
             "u-=,",
             "a=rwx;",
             // Not wrapped to 0 however many digits.
             "40000000000",
             "1000000000000000000000",
         }) {
        cases.push_back(refused({"-m", text, "src", "dest"}, 1, invalid_mode(text)));
        cases.push_back(refused({"-d", "-m", text, "made"}, 1, invalid_mode(text)));
    }
    // The line shows a control byte of the text in octal.
    cases.push_back(refused({"-m", "u+x\n", "src", "dest"}, 1, invalid_mode("u+x\\012")));
    check_cases(cases, old_destination);
}

// Without privilege the kernel drops the set-group-ID bit of a file or
// directory whose group the user is not in, and says nothing: the bit
// that did not take is reported, and the file stays installed without it.
// -C then compares with what a new file really gets, and keeps it.
TEST(InstallerModes, ABitTheSystemDropsIsReported) {
    REQUIRE_ROOT(); // a directory of a group the user is not in
    harness::TempDir tmp;
    harness::write_file(tmp / "src", "contents");
    make_dir(tmp / "shared", 02777);
    ASSERT_EQ(chown((tmp / "shared").c_str(), unprivileged_id, 0), 0);
    ASSERT_EQ(chmod((tmp / "shared").c_str(), 02777), 0);
    const auto run = [&tmp](const std::vector<std::string> &args) {
        harness::Spawn spawn = command(tmp.path, args);
        spawn.unprivileged = true;
        return spawn;
    };
    expect_run(run({"-m", "2755", "src", "shared/prog"}), 1, "",
               dropped_bits("shared/prog", "set-group-ID bit"));
    expect_left(tmp.path, file("shared/prog", "contents", 0755).owned(unprivileged_id, 0));
    const ino_t installed = lstat_of(tmp / "shared/prog").st_ino;
    expect_run(run({"-C", "-v", "-m", "2755", "src", "shared/prog"}), 0,
               kept_line("src", "shared/prog"), "");
    EXPECT_EQ(lstat_of(tmp / "shared/prog").st_ino, installed);
    // A new directory there has the bit from its parent, and keeps it
    // through -m, where the kernel lets it.
    expect_run(run({"-d", "-m", "750", "shared/sub"}), 1, "",
               dropped_bits("shared/sub", "set-group-ID bit"));
    expect_left(tmp.path, directory("shared/sub", 0750).owned(unprivileged_id, 0));
    expect_no_temporaries(tmp / "shared");
}

// Like an unknown owner, a bad mode ends the run the moment its option is
// scanned: later options are not looked at, and each -m is checked.
TEST(InstallerModes, TheModeIsCheckedWhenItsOptionIsScanned) {
    check_cases(
        {
            refused({"-m", "8", "-x", "src", "dest"}, 1, invalid_mode("8")),
            refused({"-m", "8", "-o", "no such user", "src", "dest"}, 1, invalid_mode("8")),
            refused({"-o", "no such user", "-m", "8", "src", "dest"}, 1,
                    unknown_user("no such user")),
            refused({"-m", "644", "-m", "u", "src", "dest"}, 1, invalid_mode("u")),
            refused({"-m", "u", "-m", "644", "src", "dest"}, 1, invalid_mode("u")),
            refused({"-m", "9"}, 1, invalid_mode("9")),
            {{"-m", "a+X", "-m", "u=r", "-d", "made"}, 0, "", {directory("made", 0400)}},
        },
        old_destination);
    check_cases({refused({"-m9", "src", "dest"}, 1, invalid_mode("9", "inst-tool"))},
                old_destination, command_as("/opt/tools/inst-tool"));
}

} // namespace
