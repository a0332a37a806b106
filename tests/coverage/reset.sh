#!/bin/sh
# SPDX-License-Identifier: MIT
# Clears the counters of earlier runs, so that a report covers one run of
# the suite, and makes a fresh directory for the counters of runs as the
# unprivileged user: owned by that user, readable by no one else.
#   reset.sh BUILD_DIR SHARED_DIR
set -eu
build=$1
shared=$2
unprivileged=65534

find "$build" -name '*.gcda' -type f -delete
# Without -p, mkdir fails if anything appears at the name after the removal.
rm -rf "$shared"
mkdir -m 0700 "$shared"
# The directories the counters go to exist before the first run: otherwise
# that run alone would make them, and a test that counts a run's calls
# would count more for it than for the runs after.
find "$build" -name '*.gcno' -type f | while IFS= read -r notes; do
    mkdir -p "$shared$(dirname "$notes")"
done
if [ "$(id -u)" -eq 0 ]; then
    chown -R "$unprivileged:$unprivileged" "$shared"
fi
