#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the programs again, in trees of its own, as a packager would:
#
#   renamed       one build with a name prefix and suffix, an absolute
#                 BINDIR and a relative MANDIR of its own, whose installed
#                 tree install-tree.sh then checks;
#   suffixed      the same with a suffix alone, which installs no bracket
#                 program;
#   reproducible  two builds, of the source and of a copy of it elsewhere,
#                 into build trees at different places: their installed
#                 trees, stripped and unstripped, must be byte-identical.
#
# Arguments: renamed, suffixed or reproducible, the cmake program, the source tree,
# the project's version, then the configure arguments that carry the
# calling build's generator, compilers and flags.
what=$1
cmake=$2
src=$3
version=$4
shift 4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rebuild.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# The programs and pages only: the tests are not needed to install.
build() { # source build configure-arguments...
    source=$1 tree=$2
    shift 2
    mkdir -p "$(dirname "$tree")"
    if ! { "$cmake" -S "$source" -B "$tree" -DBUILD_TESTING=OFF "$@" &&
        "$cmake" --build "$tree" --parallel 2; } >"$tree.log" 2>&1; then
        cat "$tree.log"
        echo "FAIL: the build in $tree did not succeed"
        exit 1
    fi
}

stage() { # build destdir [--strip]
    tree=$1 destdir=$2
    shift 2
    if ! DESTDIR=$destdir "$cmake" --install "$tree" --prefix /usr "$@" >"$destdir.log" 2>&1; then
        cat "$destdir.log"
        echo "FAIL: cmake --install $* of $tree did not succeed"
        exit 1
    fi
}

case $what in
renamed | suffixed)
    name_prefix=sys
    [ "$what" = suffixed ] && name_prefix=
    build "$src" "$tmp/renamed/build" "$@" "-DSYSUTILS_PROGRAM_PREFIX=$name_prefix" \
        -DSYSUTILS_PROGRAM_SUFFIX=-alt -DCMAKE_INSTALL_BINDIR=/opt/sysutils/bin \
        -DCMAKE_INSTALL_MANDIR=man
    # Not exec: the trap must still remove the build.
    sh "$src/tests/packaging/install-tree.sh" "$cmake" "$tmp/renamed/build" "$src" \
        "$tmp/renamed/build/bin/test" "$tmp/renamed/build/bin/install" "$version"
    exit $?
    ;;
reproducible)
    # The copy takes every top-level entry but build trees and the
    # repository's own database.
    copy=$tmp/elsewhere/sysutils-copy
    mkdir -p "$copy"
    for entry in "$src"/* "$src"/.[!.]*; do
        [ -e "$entry" ] || continue
        case ${entry##*/} in
        build* | .git) ;;
        *) cp -R "$entry" "$copy/" ;;
        esac
    done
    build "$src" "$tmp/one/build" "$@"
    build "$copy" "$tmp/two/deeper/other-build" "$@"
    status=0
    for kind in plain stripped; do
        strip=
        [ $kind = stripped ] && strip=--strip
        stage "$tmp/one/build" "$tmp/one-$kind" $strip
        stage "$tmp/two/deeper/other-build" "$tmp/two-$kind" $strip
        # Names, types, modes and link targets, then every byte.
        for tree in one two; do
            (cd "$tmp/$tree-$kind" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort) \
                >"$tmp/$tree-$kind.entries"
        done
        if ! diff "$tmp/one-$kind.entries" "$tmp/two-$kind.entries"; then
            echo "FAIL: the $kind installed trees differ in their entries (above)"
            status=1
        elif ! diff -r --no-dereference "$tmp/one-$kind" "$tmp/two-$kind" >"$tmp/diff"; then
            echo "FAIL: the $kind installed trees differ:"
            cat "$tmp/diff"
            # A build path left in a file is the usual cause.
            grep -r -a -l -e "$tmp" -e "$src" "$tmp/one-$kind" "$tmp/two-$kind" |
                sed 's/^/  holds a build path: /'
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "two builds in different places install identical trees"
    exit $status
    ;;
*)
    echo "usage: rebuild.sh renamed|suffixed|reproducible cmake source version [configure-arguments]"
    exit 2
    ;;
esac
