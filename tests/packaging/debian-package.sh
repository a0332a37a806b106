#!/bin/sh
# SPDX-License-Identifier: MIT
# A whole Debian package build with debhelper, as an ordinary user under
# fakeroot, with this build's install first on PATH: dh_auto_install runs
# the upstream `make install` with INSTALL="install --strip-program=true",
# and debhelper's own steps run it too. The upstream source is the test's
# own: a program and two data files, installed with -D, -d, -t and -s. The
# package must hold exactly the files installed, with their modes, owned
# by root, and no temporary entry of the installer's.
#
# Argument: the built install program.
built_install=$1
here=$(dirname "$0")
. "$here/../maintainer-tools.sh"
need_tool debian_package dpkg-buildpackage dpkg-dev
need_tool debian_package dh debhelper
need_tool debian_package fakeroot fakeroot
need_tool debian_package make make
. "$here/ordinary-user.sh"
make_user_tmp debian-package
umask 022

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cp "$built_install" "$tmp/bin/install" || exit 1
src=$tmp/greeter-1.0
mkdir -p "$src/debian/source"
cat >"$src/greet.c" <<'EOF'
#include <stdio.h>
int main(int argc, char **argv) {
    (void)argv;
    puts(argc > 1 ? "helper says hello" : "hello from greeter");
    return 0;
}
EOF
printf 'Good morning.\n' >"$src/greeting.txt"
printf 'Good night.\n' >"$src/farewell.txt"
# The version line shows which install the build ran.
cat >"$src/Makefile" <<'EOF'
PREFIX = /usr
INSTALL = install

all: greet

greet: greet.c
	$(CC) $(CPPFLAGS) $(CFLAGS) $(LDFLAGS) -o $@ greet.c

install: greet
	$(INSTALL) --version
	$(INSTALL) -D -m 755 greet $(DESTDIR)$(PREFIX)/bin/greet
	$(INSTALL) -d $(DESTDIR)$(PREFIX)/share/greeter $(DESTDIR)$(PREFIX)/lib/greeter
	$(INSTALL) -d -m 750 $(DESTDIR)$(PREFIX)/lib/greeter/plugins
	$(INSTALL) -m 644 -t $(DESTDIR)$(PREFIX)/share/greeter greeting.txt farewell.txt
	$(INSTALL) -s -m 750 greet $(DESTDIR)$(PREFIX)/lib/greeter/greet-helper
	$(INSTALL) -D -m 640 -t $(DESTDIR)$(PREFIX)/lib/greeter/data greeting.txt

clean:
	rm -f greet
EOF
cat >"$src/debian/control" <<'EOF'
Source: greeter
Section: misc
Priority: optional
Maintainer: Package Builder <builder@example.org>
Build-Depends: debhelper-compat (= 13)
Standards-Version: 4.6.2
Rules-Requires-Root: binary-targets

Package: greeter
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: greets the world
 A tiny package built by the installer's test suite.
EOF
# dh_fixperms would give everything standard modes: it leaves
# usr/lib/greeter alone, so that the modes there are the installer's.
printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n\noverride_dh_fixperms:\n\tdh_fixperms -Xusr/lib/greeter\n' \
    >"$src/debian/rules"
chmod 755 "$src/debian/rules"
cat >"$src/debian/changelog" <<'EOF'
greeter (1.0) unstable; urgency=medium

  * Built by the test suite.

 -- Package Builder <builder@example.org>  Mon, 04 Jan 2027 12:00:00 +0000
EOF
printf '3.0 (native)\n' >"$src/debian/source/format"
hand_over

log=$tmp/build.log
if ! (cd "$src" && as_user dpkg-buildpackage -rfakeroot -us -uc -b) >"$log" 2>&1 </dev/null; then
    cat "$log"
    echo "FAIL: dpkg-buildpackage did not succeed"
    exit 1
fi
# This build's install ran, on the path dh_auto_install takes: its own
# version line is in the log.
version=$("$tmp/bin/install" --version) || fail "install --version failed"
grep -q -x -F "$version" "$log" || fail "the build log has no line '$version'"
grep -q -F "install --strip-program=true -s -m 750 greet " "$log" ||
    fail "the build log shows no install -s with --strip-program=true"
grep -n '^install: ' "$log" && fail "the installer reported a problem during the build"

deb=$tmp/greeter_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || {
    cat "$log"
    echo "FAIL: no $deb"
    exit 1
}
# Every entry but debhelper's documents, as "mode owner path"; dpkg-deb
# lists owners by name.
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c $deb failed"
entries=$(printf '%s\n' "$listing" | awk '{ print $1, $2, $6 }' | grep -v ' \./usr/share/doc/' |
    LC_ALL=C sort -k 3)
expected='drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/greet
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/greeter/
drwxr-xr-x root/root ./usr/lib/greeter/data/
-rw-r----- root/root ./usr/lib/greeter/data/greeting.txt
-rwxr-x--- root/root ./usr/lib/greeter/greet-helper
drwxr-x--- root/root ./usr/lib/greeter/plugins/
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/greeter/
-rw-r--r-- root/root ./usr/share/greeter/farewell.txt
-rw-r--r-- root/root ./usr/share/greeter/greeting.txt'
[ "$entries" = "$expected" ] || fail "the package's entries differ; expected:
$expected
found:
$entries"
printf '%s\n' "$listing" | grep -F '.install-' && fail "the package holds a temporary entry"
left=$(find "$src" -name '.install-*')
[ -z "$left" ] || fail "left in the build tree: $left"

# The files themselves, taken out of the package.
x=$tmp/extracted
dpkg-deb -x "$deb" "$x" || fail "dpkg-deb -x $deb failed"
for pair in greeting.txt:usr/share/greeter/greeting.txt farewell.txt:usr/share/greeter/farewell.txt \
    greeting.txt:usr/lib/greeter/data/greeting.txt; do
    cmp -s "$src/${pair%%:*}" "$x/${pair#*:}" || fail "${pair#*:} differs from ${pair%%:*}"
done
[ "$("$x/usr/bin/greet")" = "hello from greeter" ] || fail "usr/bin/greet does not run as built"
[ "$("$x/usr/lib/greeter/greet-helper" x)" = "helper says hello" ] ||
    fail "usr/lib/greeter/greet-helper does not run as built"

case $failures in
0) echo "the package built with this install holds what it installed" ;;
*)
    echo "$failures check(s) failed"
    exit 1
    ;;
esac
