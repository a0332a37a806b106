# SPDX-License-Identifier: MIT
# Sourced by the tests that run a package build's tools as an ordinary
# user: as the suite's unprivileged user (65534) when the test runs as
# root, as the user running it otherwise. Such builds run as a user, and
# fakeroot only pretends to be root.
#
# make_user_tmp NAME: sets $tmp to a fresh directory, removed at exit,
# with a bin/ directory in it for the programs put first on PATH, and a
# home. The test fills it, then hands it over.
make_user_tmp() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
    trap 'rm -rf "$tmp"' EXIT
    trap 'exit 1' HUP INT TERM
    mkdir "$tmp/bin" "$tmp/home"
}

# hand_over: everything in $tmp becomes that user's.
hand_over() {
    if [ "$(id -u)" -eq 0 ]; then
        chown -R 65534:65534 "$tmp"
    fi
}

# as_user COMMAND...: COMMAND as that user, with $tmp/bin first on PATH
# and a home of its own in $tmp/home, in a clean environment.
as_user() {
    set -- env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" LC_ALL=C.UTF-8 "$@"
    if [ "$(id -u)" -eq 0 ]; then
        set -- setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    fi
    "$@"
}
