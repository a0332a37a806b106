# SPDX-License-Identifier: MIT
# Sourced by the tests that need a maintainer's tool (clang-tidy, cppcheck,
# mandoc). Without the tool such a test is skipped (status 77) and its
# reason noted for the summary at the end of the run, unless the run asks
# for every maintainer test with SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1, as
# CI does: then a missing tool fails the test.
#
# need_tool TEST TOOL PACKAGE: returns when TOOL is on PATH.
need_tool() {
    command -v "$2" >/dev/null && return 0
    reason="$2 is not installed (Debian package $3)"
    if [ "${SYSUTILS_REQUIRE_MAINTAINER_TOOLS:-0}" = 1 ]; then
        echo "FAIL: $reason, and SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1 asks for this test"
        exit 1
    fi
    echo "skipped: $reason"
    if [ -n "${SYSUTILS_SKIP_NOTES:-}" ]; then
        printf '%s: %s\n' "$1" "$reason" >>"$SYSUTILS_SKIP_NOTES"
    fi
    exit 77
}
