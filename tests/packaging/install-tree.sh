#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh staging directory, as a packager
# would with DESTDIR, checks every installed path, and runs the installed
# programs under the names they are installed as. The layout and the names
# are read from the build tree, as it was configured: the directories of
# GNUInstallDirs, relative to the prefix or absolute, the programs' name
# prefix and suffix, and the bracket program's name (none with a suffix
# alone).
#
# Arguments: the cmake program, the build tree, the source tree, the
# built test and install programs, and the project's version.
cmake=$1
build=$2
src=$3
built_test=$4
built_install=$5
version=$6

tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-tree.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A value from the layout file the build wrote: NAME=value.
layout() {
    sed -n "s/^$1=//p" "$build/install-layout.txt"
}
bindir=$(layout bindir)
mandir=$(layout mandir)
name_prefix=$(layout prefix)
name_suffix=$(layout suffix)
K=$(layout bracket)
T=${name_prefix}test$name_suffix
I=${name_prefix}install$name_suffix
[ -n "$bindir" ] && [ -n "$mandir" ] || {
    echo "FAIL: no bindir or mandir in $build/install-layout.txt"
    exit 1
}

prefix=/usr/local
if ! DESTDIR="$tmp/root" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAIL: cmake --install did not succeed"
    exit 1
fi
# Where a directory of GNUInstallDirs lands: below the prefix unless it is
# absolute.
under_prefix() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$prefix/$1" ;;
    esac
}
B=$tmp/root$(under_prefix "$bindir")
M=$tmp/root$(under_prefix "$mandir")/man1

# Exactly these files, and the directories that lead to them: nothing
# else anywhere below DESTDIR. The bracket link and its page come unless
# the names have a suffix alone.
files="$B/$T
$B/$I
$M/$T.1
$M/$I.1"
if [ -n "$K" ]; then
    files="$files
$B/$K
$M/$K.1"
fi
expected=$(printf '%s\n' "$files" | while IFS= read -r path; do
    while [ "$path" != "$tmp/root" ]; do
        printf '%s\n' "${path#"$tmp/root/"}"
        path=$(dirname "$path")
    done
done | LC_ALL=C sort -u)
found=$(cd "$tmp/root" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
case $found in
"$expected") ;;
*) fail "installed paths differ; expected:
$expected
found:
$found" ;;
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

check_file "$B/$T" 755 "$built_test"
check_file "$B/$I" 755 "$built_install"
# The pages as configured in the build tree, with the project's version.
check_file "$M/$T.1" 644 "$build/man/man1/$T.1"
check_file "$M/$I.1" 644 "$build/man/man1/$I.1"
if [ -n "$K" ]; then
    check_link "$B/$K" "$T"
    check_link "$M/$K.1" "$T.1"
    # The name as the page writes it: "[" after a roff escape.
    grep -q -F -x ".Nm ${K%?}\\&[" "$M/$T.1" ||
        fail "$M/$T.1 has no name line for $K"
else
    # Nothing about a bracket program that is not there.
    grep -n -e '\] missing' -e '^\.Nm .*\[' "$M/$T.1" &&
        fail "$M/$T.1 describes a bracket program that is not installed"
fi
if [ -n "$name_prefix$name_suffix" ]; then
    # A renamed page names the renamed programs, and no line of it names
    # or refers to either program by its plain name.
    grep -q -x "\\.Dt $(echo "$T" | tr '[:lower:]' '[:upper:]') 1" "$M/$T.1" ||
        fail "$M/$T.1 has no title for $T"
    grep -q -x "\\.Nm $I" "$M/$I.1" || fail "$M/$I.1 has no name line for $I"
    grep -n -E '^\.Nm (test|install)( |$)|Xr (test|install) 1' "$M/$T.1" "$M/$I.1" &&
        fail "a renamed page still names a program by its plain name"
    # Every command a page shows runs the installed program: the examples,
    # the lines of literal displays, the usage text, and install's
    # messages, which begin with the name it was started under.
    grep -n -E '^\.(Dl|Ql) (test|install) |&& (test|install) |^\.It Li install(\\&)?:' \
        "$M/$T.1" "$M/$I.1" && fail "a renamed page still shows a command by its plain name"
    awk '/^\.Bd -literal/ { display = 1; next }
        /^\.Ed/ { display = 0 }
        display && /^(usage: | *)(test|install) / { print FILENAME ":" FNR ": " $0; found = 1 }
        END { exit !found }' "$M/$T.1" "$M/$I.1" &&
        fail "a renamed page still shows a command by its plain name in a display"
    grep -q -x "\\.Dl $T -d /var/tmp && echo present" "$M/$T.1" ||
        fail "$M/$T.1 has no example that runs $T"
    grep -q -x "\\.Dl $I -d -m 750 /var/lib/example/cache" "$M/$I.1" ||
        fail "$M/$I.1 has no example that runs $I"
    grep -q "^usage: $I \\[" "$M/$I.1" || fail "$M/$I.1 shows no usage for $I"
fi
# test's own messages begin with "test" under every name.
grep -q -x '\.It Li test: argument expected' "$M/$T.1" ||
    fail "$M/$T.1 does not give test's messages as the program writes them"
# The what-string carries the version from project() and the build's one
# release date, which both pages carry too.
release_date=$(layout date)
page_date=$(LC_ALL=C date -u -d "$release_date" '+%B %-d, %Y') ||
    fail "the layout's date '$release_date' is not a date"
grep -a -q "@(#).* $version $release_date" "$B/$I" ||
    fail "$B/$I has no what-string with version $version and date $release_date"
for page in "$M/$T.1" "$M/$I.1"; do
    grep -q -x "\\.Dd $page_date" "$page" || fail "$page is not dated $page_date"
done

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

bin=$B
if [ -n "$K" ]; then
    # The bracket form, through PATH and through its path.
    check_run "$K -d / ]" 0 '' '' env PATH="$bin" "$K" -d / ']'
    check_run "$K -f / ]" 1 '' '' env PATH="$bin" "$K" -f / ']'
    check_run "$K -d / without ]" 2 '' 'test: ] missing' env PATH="$bin" "$K" -d /
    check_run "path to $K" 0 '' '' "$bin/$K" x ']'
    # Its usage names it as installed.
    check_run "$K --help" 0 "usage: $K [expression] ]
Exits 0 if the expression is true, 1 if it is false or absent, and 2
if it has a syntax error. The manual page lists the operators." '' env PATH="$bin" "$K" --help
    check_run "$K --version" 0 "$K (sysutils) $version" '' "$bin/$K" --version
fi
check_run "$T -d /" 0 '' '' "$bin/$T" -d /
check_run "$T through PATH" 1 '' '' env PATH="$bin" "$T" 1 -gt 2

# The installed installer, on files of this source tree.
work=$tmp/work
mkdir "$work"
check_run "$I -m 644" 0 '' '' "$bin/$I" -m 644 "$src/README.md" "$work/readme"
check_file "$work/readme" 644 "$src/README.md"
check_run "$I into a directory" 0 '' '' "$bin/$I" "$src/evaluator/test.1" "$work"
check_file "$work/test.1" 755 "$src/evaluator/test.1"
check_run "$I -d -m 750" 0 '' '' "$bin/$I" -d -m 750 "$work/a/b"
case $(stat -c '%F %a' "$work/a/b" 2>/dev/null) in
'directory 750') ;;
*) fail "$work/a/b is not a directory with mode 750" ;;
esac
# --strip strips the installed programs, and only them: the build tree's
# copies keep their symbols, and the stripped programs still run.
S=$tmp/stripped$(under_prefix "$bindir")
if DESTDIR="$tmp/stripped" "$cmake" --install "$build" --prefix "$prefix" --strip \
    >"$tmp/install.log" 2>&1; then
    for name in test install; do
        readelf -S -W "$S/$name_prefix$name$name_suffix" | grep -q ' \.symtab ' &&
            fail "$S/$name_prefix$name$name_suffix keeps its symbol table after --strip"
        readelf -S -W "$build/bin/$name" | grep -q ' \.symtab ' ||
            fail "$build/bin/$name has no symbol table to strip"
    done
    check_run "stripped $T -d /" 0 '' '' "$S/$T" -d /
    check_run "stripped $I -d" 0 '' '' "$S/$I" -d "$work/stripped"
else
    cat "$tmp/install.log"
    fail "cmake --install --strip did not succeed"
fi

usage="$I: no file to install
usage: $I [-CcDpsTv] [-g group] [-m mode] [-o owner] file destination
       $I [-CcDpsv] [-g group] [-m mode] [-o owner] file ... directory
       $I [-CcDpsv] [-g group] [-m mode] [-o owner] -t directory file ...
       $I -d [-v] [-g group] [-m mode] [-o owner] dir ..."
check_run "$I without operands" 2 '' "$usage" "$bin/$I"

case $failures in
0) echo "installed tree is complete and its programs work" ;;
*)
    echo "$failures check(s) failed"
    exit 1
    ;;
esac
