#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless CONTRIBUTING.md's tables of where a case goes are complete:
# every *_test.cpp of tests/installer/ and tests/evaluator/ has a row in
# the table of its folder, and every file a row names is there. A new
# test file without a row, or a row left behind by a removed one, fails.
src=$1
guide=$src/CONTRIBUTING.md
[ -r "$guide" ] || { echo "FAIL: $guide cannot be read"; exit 1; }
status=0
for area in installer evaluator; do
    # The file names in the last column of the table headed "File in
    # `tests/AREA/`", up to the first line that is no table row.
    listed=$(awk -v head="| File in \`tests/$area/\` |" '
        index($0, head) { inside = 1; next }
        inside && !/^\|/ { exit }
        inside && /^\|/ {
            n = split($0, cells, "|")
            cell = cells[n - 1]
            gsub(/[ `]/, "", cell)
            if (cell != "" && cell !~ /^-+$/) print cell
        }' "$guide")
    if [ -z "$listed" ]; then
        echo "FAIL: $guide has no table for tests/$area/"
        status=1
        continue
    fi
    for path in "$src/tests/$area"/*_test.cpp; do
        name=${path##*/}
        printf '%s\n' "$listed" | grep -q -x -F "$name" || {
            echo "FAIL: tests/$area/$name has no row in $guide"
            status=1
        }
    done
    for name in $listed; do
        [ -f "$src/tests/$area/$name" ] || {
            echo "FAIL: $guide names tests/$area/$name, which does not exist"
            status=1
        }
    done
done
[ $status = 0 ] && echo "every test file of tests/installer/ and tests/evaluator/ has its row"
exit $status
