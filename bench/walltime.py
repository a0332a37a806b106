#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Wall time of `install` against copy_loop, which makes the same calls.

hyperfine times both with the same operands, out/ cleared before every run.
A third installs the same files with -D -t into a tree that does not exist
yet, against a plain install of them into the existing out/.
With --disk, a last workload replaces 2,000 existing files on that
directory's file system (an ordinary disk, not tmpfs) and is timed against
`copy_loop -u`, which unlinks each old file and creates the new one in its
place: what the atomic replacement costs over that, on a journaling file
system that may flush a file's data when a rename replaces another.
-b over 2,000 existing files is timed against the plain replacement of them:
what keeping each old file under a backup name costs.
With --ext4, three workloads on that directory's ext4 file system: one
256 MiB file against cp(1) of the same file, both copied by the kernel;
a 1 GiB file holding 1 MiB of data in three extents, against cp(1),
whose copy keeps the holes too, with the blocks each copy takes against
the source's; and -C over 2,000 files that are already installed, against
a plain install of the same files over them.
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


CLEAR = "sh -c 'rm -rf out && mkdir out'"
REFILL = "sh -c 'rm -rf out && mkdir out && cp many/* out/'"


def time_rounds(commands, rounds, runs, cwd, tag, prepare=CLEAR):
    """(round, name, seconds) of every timed run; COMMANDS maps name to argv.
    PREPARE None runs nothing between the runs."""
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
                 "--runs", str(runs), *(["--prepare", prepare] if prepare else []),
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


def file_system(directory):
    """(type, mount point) of the file system holding DIRECTORY."""
    return subprocess.run(["df", "--output=fstype,target", directory], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.splitlines()[-1].split()


def make_files(directory, big=True):
    """A 256 MiB file of zeros (when BIG), and 2,000 files of 4 KiB of random bytes."""
    if big:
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


SPARSE_SIZE = 1024 * 1024 * 1024
SPARSE_EXTENTS = ((100 << 20, 256 << 10), (500 << 20, 512 << 10), (900 << 20, 256 << 10))


def make_sparse(directory):
    """sparse.dat: SPARSE_SIZE bytes, random data only in SPARSE_EXTENTS."""
    with open(os.path.join(directory, "sparse.dat"), "wb") as f:
        f.truncate(SPARSE_SIZE)
        for offset, length in SPARSE_EXTENTS:
            f.seek(offset)
            f.write(os.urandom(length))


def blocks(path):
    return os.stat(path).st_blocks


def main():
    parser = stats.parser(__doc__, "the install program", "copy_loop")
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--disk", help="a directory on an ordinary disk for the replacing workload")
    parser.add_argument("--disk-limit", type=float, default=2.0)
    parser.add_argument("--backup-limit", type=float, default=1.10)
    parser.add_argument("--ext4", help="a directory on ext4 for the workloads against cp and of -C")
    parser.add_argument("--ext4-skipped", help="why there is no --ext4, said in the table")
    parser.add_argument("--ext4-name", help="what --ext4 is, for the table (default: its mount point)")
    parser.add_argument("--cp-limit", type=float, default=1.1)
    args = parser.parse_args()

    many = make_files(args.work)
    fstype, mount = file_system(args.work)
    install = [args.program, "-m", MODE]

    def against_loop(operands, option=()):
        return install + operands, [args.yardstick, *option, MODE, *operands]

    workloads = [  # name, runs per program in a round, directory, (install, baseline), prepare, limit
        ("1 file of 256 MiB → new name", 3, args.work, against_loop(["big.dat", "out/big.dat"]), CLEAR,
         args.limit),
        ("2,000 files of 4 KiB → directory", 6, args.work, against_loop([*many, "out"]), CLEAR, args.limit),
        # The backups go with out/ at each refill, so every run makes them anew.
        ("-b over 2,000 existing files of 4 KiB, against a plain replacement of them", 6, args.work,
         ([args.program, "-b", "-m", MODE, *many, "out"], install + [*many, "out"]), REFILL, args.backup_limit),
        # -D makes the three directories of the target once, then installs
        # as into any directory.
        ("-D -t: 2,000 files of 4 KiB → a new tree out/new/tree/dir, against a plain install into out/",
         6, args.work, (install + ["-D", "-t", "out/new/tree/dir", *many], install + [*many, "out"]), CLEAR,
         args.limit),
    ]
    if args.disk:
        os.makedirs(args.disk, exist_ok=True)
        disk_many = make_files(args.disk, big=False)
        disk_type, disk_mount = file_system(args.disk)
        workloads.append((f"2,000 files of 4 KiB replacing existing ones, {disk_type} at {disk_mount}, "
                          "against unlink and create", 6, args.disk, against_loop([*disk_many, "out"], ["-u"]),
                          REFILL, args.disk_limit))
    skipped = args.ext4_skipped
    if args.ext4 and file_system(args.ext4)[0] != "ext4":
        skipped = f"{args.ext4} is not on ext4"
    elif args.ext4:
        ext4_many = make_files(args.ext4)
        ext4_mount = args.ext4_name or f"ext4 at {file_system(args.ext4)[1]}"
        big = ["big.dat", "out/big.dat"]
        workloads.append((f"1 file of 256 MiB → new name, {ext4_mount}, against cp", 3, args.ext4,
                          (install + big, ["cp", *big]), CLEAR, args.cp_limit))
        make_sparse(args.ext4)
        sparse = ["sparse.dat", "out/sparse.dat"]
        workloads.append((f"1 file of 1 GiB holding 1 MiB in three extents → new name, {ext4_mount}, "
                          "against cp", 3, args.ext4, (install + sparse, ["cp", *sparse]), CLEAR,
                          args.cp_limit))
        # Installed once; a plain install over them leaves them as unchanged.
        os.mkdir(os.path.join(args.ext4, "out"))
        subprocess.run(install + [*ext4_many, "out"], cwd=args.ext4, check=True)
        workloads.append((f"-C over 2,000 unchanged files of 4 KiB, {ext4_mount}, "
                          "against a plain install over them", 6, args.ext4,
                          ([args.program, "-C", "-m", MODE, *ext4_many, "out"], install + [*ext4_many, "out"]),
                          None, 1.0))

    print(f"#### install: wall time against a plain C loop, limit {args.limit}"
          + f" ({args.backup_limit} for -b"
          + (f", {args.disk_limit} for the replacing workload on disk)" if args.disk else ")"))
    print()
    print(f"hyperfine -N in rounds that alternate which program goes first ({WARM_UP} warm-up runs each in the first),")
    print("out/ cleared before every run (--prepare), for the replacing workload filled again with the old files,")
    print("and for -C left as it is, already installed;")
    print(f"files on {fstype} at {mount} unless the workload says otherwise. The baseline is the plain C loop")
    print("unless the workload names another. Pass/fail is on the ratio of the means;")
    print("its ± is two standard errors, from the spread of the runs.")
    print()
    if skipped:
        print(f"The workloads on ext4 (against cp, and of -C) were skipped: {skipped}.")
        print()
    print("| workload | runs each | baseline mean ± σ ms | install mean ± σ ms | ratio of means "
          "| median of round ratios | limit | result |")
    print("|---|--:|--:|--:|--:|--:|--:|---|")
    outcomes = []
    for number, (name, runs, cwd, (measured, baseline), prepare, limit) in enumerate(workloads):
        commands = {"install": measured, "loop": baseline}
        times = time_rounds(commands, args.rounds, runs, cwd, os.path.join(args.work, f"workload{number}"),
                            prepare)
        summary = stats.compare_timings(times, "install", "loop")
        (mine, mine_sd), (base, base_sd) = summary["measured"], summary["baseline"]
        outcome = stats.judge(mine, base, limit)
        outcomes.append(outcome)
        print(f"| {name} | {args.rounds} × {runs} = {summary['runs']} "
              f"| {base * 1000:.2f} ± {base_sd * 1000:.2f} | {mine * 1000:.2f} ± {mine_sd * 1000:.2f} "
              f"| {stats.ratio(mine, base)} ± {summary['error']:.3f} | {summary['median']:.4f} | {limit} "
              f"| {outcome} |")
    print()
    if args.ext4 and not skipped:
        # The blocks each copy of the file with holes takes, against the
        # source's: the holes must stay holes.
        out = os.path.join(args.ext4, "out")
        source = blocks(os.path.join(args.ext4, "sparse.dat"))
        taken = {}
        for name, argv in (("install", install + sparse), ("cp", ["cp", *sparse])):
            subprocess.run(["rm", "-rf", out], check=True)
            os.mkdir(out)
            subprocess.run(argv, cwd=args.ext4, check=True)
            taken[name] = blocks(os.path.join(out, "sparse.dat"))
        outcome = stats.judge(taken["install"], source, args.cp_limit)
        outcomes.append(outcome)
        print(f"#### install: blocks of the copy of a file with holes, {ext4_mount}, "
              f"limit {args.cp_limit} × the source's")
        print()
        print("| file | source blocks | cp's copy blocks | install's copy blocks | ratio | limit | result |")
        print("|---|--:|--:|--:|--:|--:|---|")
        print(f"| 1 GiB holding 1 MiB in three extents | {source} | {taken['cp']} | {taken['install']} "
              f"| {stats.ratio(taken['install'], source)} | {args.cp_limit} | {outcome} |")
        print()
    stats.record(args.outcomes, outcomes)


if __name__ == "__main__":
    main()
