#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh staging directory, as a packager
# would with DESTDIR, checks every installed path, and runs the installed
# programs under the names they are installed as.
#
# Arguments: the cmake program, the build tree, the source tree, and the
# built test and install programs.
cmake=$1
build=$2
src=$3
built_test=$4
built_install=$5

tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-tree.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

prefix=/usr/local
if ! DESTDIR="$tmp/root" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAIL: cmake --install did not succeed"
    exit 1
fi
D=$tmp/root$prefix

# Exactly these paths, and nothing outside the prefix.
expected='bin
bin/[
bin/install
bin/test
share
share/man
share/man/man1
share/man/man1/[.1
share/man/man1/install.1
share/man/man1/test.1'
found=$(cd "$D" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
case $found in
"$(printf '%s\n' "$expected" | LC_ALL=C sort)") ;;
*) fail "installed paths differ; found:
$found" ;;
esac
outside=$(cd "$tmp/root" && find . -mindepth 1 | sed 's|^\./||' | grep -v -x -E 'usr|usr/local(/.*)?')
case $outside in
'') ;;
*) fail "installed outside $prefix: $outside" ;;
esac

# A regular file (not a link) with the given mode and contents.
check_file() { # path mode original
    if ! kind=$(stat -c %F "$1" 2>/dev/null); then
        fail "$1 is missing"
        return
    fi
    case $kind in
    'regular file' | 'regular empty file') ;;
    *) fail "$1 is a $kind, not a regular file" ;;
    esac
    mode=$(stat -c %a "$1")
    case $mode in
    "$2") ;;
    *) fail "$1 has mode $mode, not $2" ;;
    esac
    cmp -s "$1" "$3" || fail "$1 differs from $3"
}

# A symbolic link whose target is exactly the given relative name.
check_link() { # path target
    case $(stat -c %F "$1" 2>/dev/null) in
    'symbolic link') ;;
    *) fail "$1 is not a symbolic link"; return ;;
    esac
    target=$(readlink "$1")
    case $target in
    "$2") ;;
    *) fail "$1 points to '$target', not '$2'" ;;
    esac
}

check_file "$D/bin/test" 755 "$built_test"
check_file "$D/bin/install" 755 "$built_install"
check_link "$D/bin/[" test
# The pages as configured in the build tree, with the project's version.
check_file "$D/share/man/man1/test.1" 644 "$build/man/man1/test.1"
check_file "$D/share/man/man1/install.1" 644 "$build/man/man1/install.1"
check_link "$D/share/man/man1/[.1" test.1

# Runs a command and compares its exit status and both output streams.
check_run() { # description status stdout stderr command...
    what=$1 want_status=$2 want_out=$3 want_err=$4
    shift 4
    "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    got=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
    case $got in
    "$want_status") ;;
    *) fail "$what: exit status $got, expected $want_status" ;;
    esac
    case $out in
    "$want_out") ;;
    *) fail "$what: standard output '$out', expected '$want_out'" ;;
    esac
    case $err in
    "$want_err") ;;
    *) fail "$what: standard error '$err', expected '$want_err'" ;;
    esac
}

# The bracket form needs argument zero to be exactly "[": env finds the
# link through PATH and starts it under that name.
bin=$D/bin
check_run '[ -d / ]' 0 '' '' env PATH="$bin" '[' -d / ']'
check_run '[ -f / ]' 1 '' '' env PATH="$bin" '[' -f / ']'
check_run '[ -d / without ]' 2 '' 'test: ] missing' env PATH="$bin" '[' -d /
# Started through its path the link is the plain form: "]" is an operand.
check_run 'path to [' 2 '' 'test: argument expected' "$bin/[" x ']'
check_run 'test -d /' 0 '' '' "$bin/test" -d /
check_run 'test through PATH' 1 '' '' env PATH="$bin" test 1 -gt 2

# The installed installer, on files of this source tree.
work=$tmp/work
mkdir "$work"
check_run 'install -m 644' 0 '' '' "$bin/install" -m 644 "$src/README.md" "$work/readme"
check_file "$work/readme" 644 "$src/README.md"
check_run 'install into a directory' 0 '' '' "$bin/install" "$src/evaluator/test.1" "$work"
check_file "$work/test.1" 755 "$src/evaluator/test.1"
check_run 'install -d -m 750' 0 '' '' "$bin/install" -d -m 750 "$work/a/b"
case $(stat -c '%F %a' "$work/a/b" 2>/dev/null) in
'directory 750') ;;
*) fail "$work/a/b is not a directory with mode 750" ;;
esac
# --strip strips the installed programs, and only them: the build tree's
# copies keep their symbols, and the stripped programs still run.
S=$tmp/stripped$prefix
if DESTDIR="$tmp/stripped" "$cmake" --install "$build" --prefix "$prefix" --strip \
    >"$tmp/install.log" 2>&1; then
    for name in test install; do
        readelf -S -W "$S/bin/$name" | grep -q ' \.symtab ' &&
            fail "$S/bin/$name keeps its symbol table after --strip"
        readelf -S -W "$build/bin/$name" | grep -q ' \.symtab ' ||
            fail "$build/bin/$name has no symbol table to strip"
    done
    check_run 'stripped test -d /' 0 '' '' "$S/bin/test" -d /
    check_run 'stripped install -d' 0 '' '' "$S/bin/install" -d "$work/stripped"
else
    cat "$tmp/install.log"
    fail "cmake --install --strip did not succeed"
fi

usage='usage: install [-cs] [-g group] [-m mode] [-o owner] file ...  destination
       install  -d   [-g group] [-m mode] [-o owner] dir'
check_run 'install without operands' 2 '' "$usage" "$bin/install"

case $failures in
0) echo "installed tree is complete and its programs work" ;;
*)
    echo "$failures check(s) failed"
    exit 1
    ;;
esac
