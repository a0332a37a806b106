#!/bin/sh
# SPDX-License-Identifier: MIT
# The page checker itself must fail where it should: on a page with a real
# warning, and on a clean page whose footer is not the one expected.
#
# Arguments: the checker, a page with one warning (footer "Fixture 9.9"),
# and a clean page.
lint=$1
flawed=$2
clean=$3
status=0
. "$(dirname "$0")/../maintainer-tools.sh"
need_tool manual_pages_lint_fails mandoc mandoc

out=$(sh "$lint" "Fixture 9.9" "$flawed" 2>&1)
rc=$?
case $rc:$out in
1:*WARNING:*) ;;
*)
    echo "a page with a warning passed the check (status $rc):"
    printf '%s\n' "$out"
    status=1
    ;;
esac

out=$(sh "$lint" "Nonesuch 0.0" "$clean" 2>&1)
rc=$?
case $rc:$out in
*"mandoc footer is"*"expected 'Nonesuch 0.0' at both ends"*) ;;
*)
    echo "a page with another footer passed the check (status $rc):"
    printf '%s\n' "$out"
    status=1
    ;;
esac
case $rc in
1) ;;
*) echo "the checker exited $rc on a wrong footer, not 1"; status=1 ;;
esac
exit $status
