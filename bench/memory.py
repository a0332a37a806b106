#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak resident memory of `install`: a 256 MiB file against a 1 MiB one.

The copy goes through a fixed buffer, so a larger file must not need more
memory. peak_rss reports the child's ru_maxrss with address randomisation
off, so that runs agree; the largest of three is taken. copy_loop is shown
alongside for scale. Prints a Markdown section; appends "pass" or "miss" to
the outcomes file.
"""

import os
import shutil
import subprocess

import stats

MODE = "644"
RUNS = 3


def peak_kib(peak_rss, command, cwd):
    best = 0
    for _ in range(RUNS):
        shutil.rmtree(os.path.join(cwd, "out"), ignore_errors=True)
        os.mkdir(os.path.join(cwd, "out"))
        run = subprocess.run([peak_rss, *command], cwd=cwd, stdout=subprocess.PIPE, text=True, check=True)
        best = max(best, int(run.stdout))
    return best


def main():
    parser = stats.parser(__doc__, "the install program", "copy_loop")
    parser.add_argument("--peak-rss", required=True, help="the peak_rss runner")
    args = parser.parse_args()

    with open(os.path.join(args.work, "small.dat"), "wb") as f:
        f.write(os.urandom(1024 * 1024))
    with open(os.path.join(args.work, "big.dat"), "wb") as f:
        block = bytes(1024 * 1024)
        for _ in range(256):
            f.write(block)

    print(f"#### install: peak resident memory (ru_maxrss of the child, no address randomisation, "
          f"largest of {RUNS} runs), rule: 256 MiB ≤ {args.limit} × 1 MiB")
    print()
    print("| program | 1 MiB file KiB | 256 MiB file KiB | ratio | result |")
    print("|---|--:|--:|--:|---|")
    programs = [("loop (yardstick)", [args.yardstick, MODE]), ("install", [args.program, "-m", MODE])]
    for name, command in programs:
        small = peak_kib(args.peak_rss, command + ["small.dat", "out/small.dat"], args.work)
        big = peak_kib(args.peak_rss, command + ["big.dat", "out/big.dat"], args.work)
        outcome = "—"
        if name == "install":
            outcome = stats.judge(big, small, args.limit)
            stats.record(args.outcomes, [outcome])
        print(f"| {name} | {small} | {big} | {stats.ratio(big, small)} | {outcome} |")
    print()


if __name__ == "__main__":
    main()
