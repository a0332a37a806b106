#!/bin/sh
# SPDX-License-Identifier: MIT
# The installer under fakeroot as an ordinary user, as a package recipe
# runs it into a staging tree: -s, -D, -t, -b, owners that only fakeroot
# can give, and a strip that cannot be started. fakeroot answers the
# effective user and every file's owner as root; the run must take that
# story as a whole. Each command's status and output are checked, then
# the whole staging tree, which must hold exactly what was installed: no
# temporary entry of the installer's may be left in it, run after run.
#
# Arguments: the built install program, a program with symbols for strip
# to work on.
built_install=$1
fixture=$2
here=$(dirname "$0")
. "$here/../maintainer-tools.sh"
need_tool fakeroot_runs fakeroot fakeroot
need_tool fakeroot_runs strip binutils
need_tool fakeroot_runs readelf binutils
. "$here/ordinary-user.sh"
make_user_tmp fakeroot-runs
umask 022

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$tmp/work
cp "$built_install" "$tmp/bin/install" && cp "$fixture" "$tmp/prog" || exit 1
printf 'a=1\n' >"$tmp/a.conf"
printf 'b=2\n' >"$tmp/b.conf"
hand_over

# One fakeroot session a round, as a recipe's packaging step is one: the
# commands of the round in order, each with its status and output kept
# under $tmp/results for the checks, then the owners as the session
# holds them; anything else the session writes fails that check.
cat >"$tmp/round.sh" <<'ROUND'
run() {
    name=$1
    shift
    install "$@" >"results/$name.out" 2>"results/$name.err" </dev/null
    echo $? >"results/$name.status"
}
run strip -s -m 755 prog work/usr/bin/prog
run parents -D -m 644 notes.txt work/usr/share/doc/pkg/notes.txt
run owners -D -s -o 1 -g 1 -m 4755 prog work/usr/lib/pkg/helper
run target -D -m 644 -t work/usr/share/pkg a.conf b.conf
run no-strip -s --strip-program="$PWD/no-strip" -m 755 prog work/usr/bin/unstripped
# Backups of what the round replaces: a simple one, replaced each round,
# and a numbered one, one more each round.
run simple -b -m 644 b.conf work/usr/share/pkg/b.conf
run numbered --backup=numbered -m 644 a.conf work/usr/share/pkg/a.conf
cd work && stat -c '%u:%g %a %n' usr/bin/prog usr/lib/pkg/helper usr/share/pkg/a.conf
ROUND
hand_over

# check NAME DESCRIPTION STATUS STDERR: one command of the round; its
# standard output must be empty.
check() {
    what="round $round: $2"
    got=$(cat "$tmp/results/$1.status" 2>/dev/null)
    [ "$got" = "$3" ] || fail "$what: exit status '$got', expected $3"
    [ -s "$tmp/results/$1.out" ] && fail "$what: standard output '$(cat "$tmp/results/$1.out")'"
    err=$(cat "$tmp/results/$1.err" 2>/dev/null)
    [ "$err" = "$4" ] || fail "$what: standard error '$err', expected '$4'"
}

# Every entry of the staging tree, its type and its mode as the file
# system holds them (fakeroot changes no real owner), sorted.
expected_tree='. d 755
usr d 755
usr/bin d 755
usr/bin/prog f 755
usr/bin/unstripped f 755
usr/lib d 755
usr/lib/pkg d 755
usr/lib/pkg/helper f 4755
usr/share d 755
usr/share/doc d 755
usr/share/doc/pkg d 755
usr/share/doc/pkg/notes.txt f 644
usr/share/pkg d 755
usr/share/pkg/a.conf f 644
usr/share/pkg/b.conf f 644'

for round in 1 2 3; do
    # The first round makes the tree, the later ones replace every file,
    # notes.txt with new contents each time.
    as_user sh -c 'rm -rf "$1" && mkdir "$1" && echo "notes of round $2" >"$3"' \
        sh "$tmp/results" "$round" "$tmp/notes.txt"
    [ "$round" = 1 ] && as_user mkdir -p "$work/usr/bin"
    owners=$(cd "$tmp" && as_user fakeroot -- sh round.sh 2>&1)
    check strip "-s" 0 ''
    check parents "-D" 0 ''
    check owners "-D -s -o -g" 0 ''
    check target "-D -t" 0 ''
    # A strip that cannot be started is reported, the file is installed as
    # copied, and the directory strip was to work in goes all the same.
    check no-strip "-s, strip missing" 1 "install: $tmp/no-strip: No such file or directory"
    check simple "-b" 0 ''
    check numbered "--backup=numbered" 0 ''

    tree=$(cd "$work" && find . -printf '%P %y %m\n' | sed 's/^ /. /' | LC_ALL=C sort)
    # The backups so far: b.conf's one, and one of a.conf's for each round.
    backups='usr/share/pkg/b.conf~ f 644'
    n=1
    while [ "$n" -le "$round" ]; do
        backups="$backups
usr/share/pkg/a.conf.~$n~ f 644"
        n=$((n + 1))
    done
    expected=$(printf '%s\n%s\n' "$expected_tree" "$backups" | LC_ALL=C sort)
    [ "$tree" = "$expected" ] || fail "round $round: the staging tree differs; expected:
$expected
found:
$tree"
    left=$(find "$tmp" -name '.install-*')
    [ -z "$left" ] || fail "round $round: left behind: $left"
    cmp -s "$tmp/notes.txt" "$work/usr/share/doc/pkg/notes.txt" || fail "round $round: notes.txt differs"
    for file in usr/bin/prog usr/lib/pkg/helper; do
        readelf -S -W "$work/$file" | grep -q ' \.symtab ' && fail "round $round: $file keeps its symbols"
        "$work/$file" >/dev/null 2>&1 || fail "round $round: $file no longer runs"
    done
    cmp -s "$tmp/prog" "$work/usr/bin/unstripped" || fail "round $round: unstripped differs from prog"
    # The owners as the session held them: root for what was given
    # none, the asked ones for the helper.
    [ "$owners" = "0:0 755 usr/bin/prog
1:1 4755 usr/lib/pkg/helper
0:0 644 usr/share/pkg/a.conf" ] || fail "round $round: owners under fakeroot: $owners"
done

case $failures in
0) echo "install under fakeroot leaves exactly what it installed, round after round" ;;
*)
    echo "$failures check(s) failed"
    exit 1
    ;;
esac
