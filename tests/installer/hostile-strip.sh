#!/bin/sh
# SPDX-License-Identifier: MIT
# Stands in for strip in the installer's tests and does to its one
# argument, the installed file, what $STRIP_ATTACK says:
#   link      replace it by a symbolic link to $STRIP_VICTIM
#   hardlink  replace it by a hard link to $STRIP_VICTIM
#   foreign   replace it by a copy owned by user and group 65534
#   fifo      replace it by a FIFO
#   remove    remove it
#   rename    write a new file beside it and rename that over it, as a
#             real strip does; the new file holds the old contents
#             followed by "stripped\n"
# Each call appends "$STRIP_ATTACK $1" and a newline to $STRIP_LOG.
set -e
file=$1
case $STRIP_ATTACK in
link) rm -f -- "$file"; ln -s -- "$STRIP_VICTIM" "$file" ;;
hardlink) rm -f -- "$file"; ln -- "$STRIP_VICTIM" "$file" ;;
foreign)
    cp -- "$file" "$file.foreign"
    chown 65534:65534 -- "$file.foreign"
    mv -f -- "$file.foreign" "$file"
    ;;
fifo) rm -f -- "$file"; mkfifo -- "$file" ;;
remove) rm -f -- "$file" ;;
rename)
    cp -- "$file" "$file.new"
    printf 'stripped\n' >>"$file.new"
    mv -f -- "$file.new" "$file"
    ;;
*) exit 2 ;;
esac
printf '%s %s\n' "$STRIP_ATTACK" "$file" >>"$STRIP_LOG"
