#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the manual pages given after the first argument, the text that
# must stand at both ends of their footer (the project's name and version,
# from .Os).
#
# Any error or warning from mandoc's checker fails a page. Its style level
# is left out: it remarks on every explicit .Os, which belongs to pages of
# an operating system's own base, and the pages here name their project.
# The footer is checked as mandoc renders it, and as man renders it when
# man is installed.
footer=$1
shift
. "$(dirname "$0")/../maintainer-tools.sh"
need_tool manual_pages_lint mandoc mandoc
mandoc=$(command -v mandoc)
status=0

# The last non-blank line of a rendered page, trailing blanks removed.
last_line() {
    sed 's/[[:space:]]*$//' | sed '/^$/d' | tail -n 1
}

check_footer() { # page renderer line
    case $3 in
    "$footer "*" $footer") ;;
    *)
        echo "$1: $2 footer is '$3', expected '$footer' at both ends"
        status=1
        ;;
    esac
}

for page in "$@"; do
    out=$("$mandoc" -T lint -W warning "$page" 2>&1)
    rc=$?
    if [ -n "$out" ] || [ "$rc" -ne 0 ]; then
        echo "$page: mandoc -T lint exited $rc:"
        printf '%s\n' "$out"
        status=1
    fi
    # Spelling checkers read the source word by word, and "ot", as in
    # "Fl ot", is a typo of "to" to them.
    if grep -n -E '(^|[[:space:]])ot([[:space:]]|$)' "$page"; then
        echo "$page: the word above reads as a typo; write the operator as \\&ot"
        status=1
    fi
    check_footer "$page" mandoc "$("$mandoc" -T ascii "$page" 2>/dev/null | last_line)"
    if command -v man >/dev/null; then
        check_footer "$page" man "$(MANWIDTH=80 man -l "$page" 2>/dev/null | last_line)"
    fi
done
exit $status
