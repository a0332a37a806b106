#!/bin/sh
# Fails on any message from mandoc's checker for the manual pages given:
# errors, warnings and style remarks alike. Each page must come out clean.
mandoc=$(command -v mandoc) || {
    echo "mandoc is not installed (Debian package mandoc); it checks the manual pages"
    exit 1
}
status=0
for page in "$@"; do
    out=$("$mandoc" -T lint -W all "$page" 2>&1)
    rc=$?
    # While it checks .Xr references, mandoc also remarks that the host's
    # own manual index lacks a page it then found anyway: that is about
    # the machine, not about the page, so only those lines are dropped.
    messages=$(printf '%s\n' "$out" |
        grep -v -E '^mandoc: outdated mandoc\.db lacks .* entry, run makewhatis' |
        sed '/^$/d')
    if [ -n "$messages" ] || [ "$rc" -ne 0 ]; then
        echo "$page: mandoc -T lint exited $rc:"
        printf '%s\n' "$messages"
        status=1
    fi
done
exit $status
