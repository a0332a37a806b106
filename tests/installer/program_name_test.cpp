// SPDX-License-Identifier: MIT
// The program's lines name it by the last component of argv[0], even
// when argv[0] ends in several slashes, the option scanner's lines too.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;

namespace {

TEST(InstallerProgramName, TrailingSlashesOfArgv0AreDropped) {
    struct Row {
        const char *argv0;
        const char *name;
    };
    for (const Row &row : {Row{"tools/place///", "place"}, Row{"/opt/kit//place//", "place"},
                           Row{"p////", "p"}, Row{"///", "/"}}) {
        SCOPED_TRACE(row.argv0);
        check_cases(
            {
                {{"-x", "src", "new"}, 2, illegal_option('x', row.name), {absent("new")}},
                {{"missing", "new"}, 1, path_error("missing", ENOENT, row.name), {absent("new")}},
                {{"-o", "no such user", "src", "new"},
                 1,
                 unknown_user("no such user", row.name),
                 {absent("new")}},
                {{"src", "new"}, 0, "", {file("new", "src\n")}},
            },
            [](const harness::TempDir &tmp) { harness::write_file(tmp / "src", "src\n"); },
            command_as(row.argv0));
    }
}

} // namespace
