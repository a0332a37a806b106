#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Instructions of one run of `test` against a yardstick, counted by callgrind.

The yardstick only calls setlocale(LC_CTYPE, "") and returns; both get the
same arguments in the same environment. The count covers the whole run, the
dynamic loader included. Prints a Markdown section; appends "pass" or
"miss" per target to the outcomes file.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import stats

SHORT = ["-n", "x"]
# Ten string comparisons joined by -a and -o, the first negated; true.
LONG = (
    "! a = b -a abc = abc -o long-word != other -a x = x -a 1 = 1"
    " -o y != z -a same = same -a left != right -o k = k -a end = end"
).split()
ENVIRONMENTS = [None, "C.UTF-8"]  # None: empty; otherwise the value of LC_ALL
MAIN_LINE = re.compile(r"^\s*([\d,]+)\s.*:main \[")


def count(program, words, locale, work):
    """(total, main) instructions of one run; main is inclusive, lazy binding
    included, or "?" when callgrind_annotate does not name it."""
    handle, out = tempfile.mkstemp(prefix="callgrind.", dir=work)
    os.close(handle)
    environment = {} if locale is None else {"LC_ALL": locale}
    with open(out + ".log", "w") as log:
        # From a fixed directory: the count moves by a few instructions with
        # it. The environment has no PATH, hence valgrind's full name.
        run = subprocess.run(
            [shutil.which("valgrind"), "--tool=callgrind", f"--callgrind-out-file={out}", program, *words],
            cwd="/", env=environment, stdout=subprocess.DEVNULL, stderr=log,
        )
    if run.returncode != 0:  # both expressions are true
        with open(out + ".log") as log:
            sys.exit(f"{program} {' '.join(words)} exited {run.returncode} under callgrind:\n{log.read()}")
    totals = {}
    with open(out) as profile:
        for line in profile:
            key, _, value = line.partition(":")
            totals.setdefault(key, value.strip())
    total = totals.get("summary") or totals["totals"]
    annotated = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
    ).stdout
    in_main = next((m[1].replace(",", "") for m in map(MAIN_LINE.match, annotated.splitlines()) if m), "?")
    return int(total), in_main


def main():
    parser = stats.parser(__doc__, "the test program", "the setlocale-only program")
    args = parser.parse_args()

    print(f"#### test: instructions of one run (callgrind), limit {args.limit}")
    print()
    print("| environment | expression | baseline Ir | test Ir | ratio | main() Ir baseline / test | result |")
    print("|---|---|--:|--:|--:|--:|---|")
    outcomes = []
    for locale in ENVIRONMENTS:
        label = "env -i" if locale is None else f"env -i LC_ALL={locale}"
        for words in (SHORT, LONG):
            base, base_main = count(args.yardstick, words, locale, args.work)
            mine, mine_main = count(args.program, words, locale, args.work)
            shown = f"`{' '.join(words)}`" if words is SHORT else f"{len(words)} words: `{' '.join(words[:8])} …`"
            outcome = stats.judge(mine, base, args.limit)
            outcomes.append(outcome)
            print(f"| {label} | {shown} | {base} | {mine} | {stats.ratio(mine, base)} "
                  f"| {base_main} / {mine_main} | {outcome} |")
    print()
    stats.record(args.outcomes, outcomes)


if __name__ == "__main__":
    main()
