#!/bin/sh
# SPDX-License-Identifier: MIT
# A maintainer test whose tool is missing skips (status 77) and notes why
# for the run's summary; asked for with SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1,
# it fails instead. CI has every tool, so only this test sees that path.
#
# Arguments: the source tree, a manual page to check.
src=$1
page=$2
shell=$(command -v sh)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/maintainer-skip.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
# A PATH with none of the tools: the checks need nothing else from it.
mkdir "$tmp/bin"
ln -s "$(command -v dirname)" "$tmp/bin/dirname"
status=0

# expect DESCRIPTION STATUS OUTPUT NOTES REQUIRE COMMAND...
expect() {
    what=$1 want_status=$2 want_out=$3 want_notes=$4 require=$5
    shift 5
    rm -f "$tmp/notes"
    out=$(env -u SYSUTILS_REQUIRE_MAINTAINER_TOOLS ${require:+SYSUTILS_REQUIRE_MAINTAINER_TOOLS=$require} \
        PATH="$tmp/bin" SYSUTILS_SKIP_NOTES="$tmp/notes" "$shell" "$@" 2>&1)
    got=$?
    notes=$(cat "$tmp/notes" 2>/dev/null)
    if [ "$got" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$notes" != "$want_notes" ]; then
        echo "FAIL: $what: status $got, output '$out', notes '$notes'"
        echo "  expected status $want_status, output '$want_out', notes '$want_notes'"
        status=1
    fi
}

mandoc="mandoc is not installed (Debian package mandoc)"
tidy="clang-tidy is not installed (Debian package clang-tidy)"
expect "the pages' check without mandoc" 77 "skipped: $mandoc" "manual_pages_lint: $mandoc" "" \
    "$src/tests/packaging/lint-manuals.sh" "Fixture 9.9" "$page"
expect "the checker's self-test without mandoc" 77 "skipped: $mandoc" \
    "manual_pages_lint_fails: $mandoc" "" \
    "$src/tests/packaging/lint-self-check.sh" "$src/tests/packaging/lint-manuals.sh" \
    "$src/tests/packaging/flawed.1" "$page"
expect "the static analysis without clang-tidy" 77 "skipped: $tidy" "static_analysis: $tidy" "" \
    "$src/tests/static-analysis.sh" "$src" "$tmp"
expect "the pages' check without mandoc, asked for" 1 \
    "FAIL: $mandoc, and SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1 asks for this test" "" 1 \
    "$src/tests/packaging/lint-manuals.sh" "Fixture 9.9" "$page"
expect "the static analysis without clang-tidy, asked for" 1 \
    "FAIL: $tidy, and SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1 asks for this test" "" 1 \
    "$src/tests/static-analysis.sh" "$src" "$tmp"
dpkg="dpkg-buildpackage is not installed (Debian package dpkg-dev)"
fakeroot="fakeroot is not installed (Debian package fakeroot)"
expect "the package build without dpkg-buildpackage" 77 "skipped: $dpkg" "debian_package: $dpkg" "" \
    "$src/tests/packaging/debian-package.sh" "$tmp/install"
expect "the fakeroot runs without fakeroot, asked for" 1 \
    "FAIL: $fakeroot, and SYSUTILS_REQUIRE_MAINTAINER_TOOLS=1 asks for this test" "" 1 \
    "$src/tests/packaging/fakeroot-runs.sh" "$tmp/install" "$tmp/prog"
exit $status
