#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Wall time of `install` against copy_loop, which makes the same calls.

hyperfine times both with the same operands, out/ cleared before every run.
The machine is shared and its load drifts, so the two are not timed in one
long block each but in short rounds that alternate which goes first (only
the first round has warm-up runs); the means are taken over all runs of all
rounds. Prints a Markdown section; appends "pass" or "miss" per workload to
the outcomes file.
"""

import json
import os
import shlex
import subprocess
import sys

import stats

MODE = "644"
WARM_UP = 3


def time_rounds(commands, rounds, runs, cwd, tag):
    """(round, name, seconds) of every timed run; COMMANDS maps name to argv."""
    times = []
    for round_number in range(rounds):
        order = list(commands.items())
        if round_number % 2:
            order.reverse()
        named = [word for name, argv in order for word in ("-n", name, shlex.join(argv))]
        exported = f"{tag}.{round_number}.json"
        with open(f"{tag}.log", "w") as log:
            run = subprocess.run(
                ["hyperfine", "-N", "--style", "none", "--warmup", str(WARM_UP if round_number == 0 else 0),
                 "--runs", str(runs), "--prepare", "sh -c 'rm -rf out && mkdir out'",
                 "--export-json", exported, *named],
                cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
            )
        if run.returncode != 0:
            with open(f"{tag}.log") as log:
                sys.exit(f"hyperfine failed:\n{log.read()}")
        with open(exported) as f:
            for result in json.load(f)["results"]:
                times += [(round_number, result["command"], t) for t in result["times"]]
    return times


def make_files(directory):
    """A 256 MiB file of zeros, and 2,000 files of 4 KiB of random bytes."""
    with open(os.path.join(directory, "big.dat"), "wb") as f:
        block = bytes(1024 * 1024)
        for _ in range(256):
            f.write(block)
    os.mkdir(os.path.join(directory, "many"))
    many = []
    for i in range(2000):
        name = f"many/f{i:04d}"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(os.urandom(4096))
        many.append(name)
    return many


def main():
    parser = stats.parser(__doc__, "the install program", "copy_loop")
    parser.add_argument("--rounds", type=int, required=True)
    args = parser.parse_args()

    many = make_files(args.work)
    fstype, mount = subprocess.run(["df", "--output=fstype,target", args.work], stdout=subprocess.PIPE,
                                   text=True, check=True).stdout.splitlines()[-1].split()
    workloads = [  # name, runs per program in a round, operands
        ("1 file of 256 MiB → new name", 3, ["big.dat", "out/big.dat"]),
        ("2,000 files of 4 KiB → directory", 6, [*many, "out"]),
    ]

    print(f"#### install: wall time against a plain C loop, limit {args.limit}")
    print()
    print(f"hyperfine -N in rounds that alternate which program goes first ({WARM_UP} warm-up runs each in the first),")
    print("out/ cleared before every run (--prepare);")
    print(f"files on {fstype} at {mount}. Pass/fail is on the ratio of the means;")
    print("its ± is two standard errors, from the spread of the runs.")
    print()
    print("| workload | runs each | loop mean ± σ ms | install mean ± σ ms | ratio of means "
          "| median of round ratios | result |")
    print("|---|--:|--:|--:|--:|--:|---|")
    outcomes = []
    for number, (name, runs, operands) in enumerate(workloads):
        commands = {"install": [args.program, "-m", MODE, *operands], "loop": [args.yardstick, MODE, *operands]}
        times = time_rounds(commands, args.rounds, runs, args.work, os.path.join(args.work, f"workload{number}"))
        summary = stats.compare_timings(times, "install", "loop")
        (mine, mine_sd), (base, base_sd) = summary["measured"], summary["baseline"]
        outcome = stats.judge(mine, base, args.limit)
        outcomes.append(outcome)
        print(f"| {name} | {args.rounds} × {runs} = {summary['runs']} "
              f"| {base * 1000:.2f} ± {base_sd * 1000:.2f} | {mine * 1000:.2f} ± {mine_sd * 1000:.2f} "
              f"| {stats.ratio(mine, base)} ± {summary['error']:.3f} | {summary['median']:.4f} | {outcome} |")
    print()
    stats.record(args.outcomes, outcomes)


if __name__ == "__main__":
    main()
