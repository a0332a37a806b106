#!/bin/sh
# SPDX-License-Identifier: MIT
# Stands in for the platform's strip in the installer's tests. Each call
# appends to $STRIP_LOG, every field ended by a NUL byte so that any file
# name survives: the argument count, each argument, then what the first
# argument was at that moment ("mode uid size" in octal and decimal, or
# "missing"). $STRIP_DELAY seconds pass before the file is looked at, so a
# caller that does not wait would already have moved on; the exit status
# is $STRIP_EXIT. When $STRIP_SIGIGN_LOG is set, the hexadecimal mask of
# the signals this process was started with ignored is appended to it.
case ${STRIP_DELAY:-} in
'') ;;
*) sleep "$STRIP_DELAY" ;;
esac
if info=$(stat -c '%a %u %s' -- "$1" 2>/dev/null); then
    :
else
    info=missing
fi
printf '%s\0' "$#" "$@" "$info" >>"$STRIP_LOG"
case ${STRIP_SIGIGN_LOG:-} in
'') ;;
*) sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status" >>"$STRIP_SIGIGN_LOG" ;;
esac
echo "fake strip ran"
exit "${STRIP_EXIT:-0}"
