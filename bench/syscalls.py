#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The system calls of `install` against those that installing needs.

Each case is traced with strace for the program and for the yardstick
(copy_loop), both with mode 644. After start-up, the program's file-related
calls must be exactly the expected list below, which the yardstick must
also match, and its start-up calls must be the yardstick's. Prints a
Markdown section; appends "pass" or "miss" per case to the outcomes file.
"""

import difflib
import os
import shutil
import subprocess
from collections import Counter

import canon
import stats

MODE = "644"
TRACED = "%file,%desc"  # strace's classes of the calls that are compared
SHOWN_DIFFERENCES = 6


# What one copy_file_range call asks for.
KERNEL_SHARE = 1 << 30


def copy_calls(size, buffer):
    """The kernel's copy; SIZE None stands for any size above 0. An empty
    file's copy of nothing is checked by one read of the read/write loop."""
    kernel = f"copy 3 5 {KERNEL_SHARE}"
    if size == 0:
        return [f"{kernel} = 0", f"read 3 {buffer} = 0"]
    return [f"{kernel} = {'SIZE' if size is None else size}", f"{kernel} = 0"]


def expected_for_file(source, name, size, buffer, replacing):
    """Installing SOURCE as NAME in the directory held on descriptor 4. The
    source is opened first, without blocking, and checked on its
    descriptor; the new file is made unnamed there, copied, named, given
    its mode and closed, then moved over NAME in one step: exchanged with
    the old file, which then goes (REPLACING), or renamed."""
    calls = [
        f"stat {source}",
        f"statat 4 {name}",
        f"open {source} O_RDONLY|O_NOCTTY|O_NONBLOCK = 3",
        "fstat 3",
        "openat 4 . O_RDWR|O_TMPFILE 0700 = 5",
        "fchmod 5 0700",
        "fstat 5",
        *copy_calls(size, buffer),
        "close 3",
        'link 5 "" 4 TEMP AT_EMPTY_PATH',
        f"fchmod 5 0{MODE}",
        "close 5",
        f"lstatat 4 {name}",
    ]
    if replacing:
        return calls + [f"rename 4 TEMP 4 {name} RENAME_EXCHANGE", "lstatat 4 TEMP", "unlinkat 4 TEMP 0"]
    return calls + [f"rename 4 TEMP 4 {name}"]


def held(directory):
    """The walk to DIRECTORY, one component at a time from ".", ending with
    descriptor 4 held."""
    return ["open . O_RDONLY|O_PATH|O_DIRECTORY = 3",
            f"openat 3 {directory} O_RDONLY|O_NOFOLLOW|O_PATH|O_DIRECTORY = 4", "close 3"]


def expected_run(operands, cwd, buffer, replacing):
    """The whole run: the target's status, the directory held, then each
    file in turn, and the directory let go."""
    *sources, target = operands
    calls = [f"stat {target}"]
    if os.path.isdir(os.path.join(cwd, target)):
        calls += held(target)
        for source in sources:
            size = os.path.getsize(os.path.join(cwd, source))
            calls += expected_for_file(source, os.path.basename(source), size, buffer, replacing)
    else:
        directory, name = os.path.split(target)
        size = os.path.getsize(os.path.join(cwd, sources[0]))
        calls += held(directory) + expected_for_file(sources[0], name, size, buffer, replacing)
    return calls + ["close 4"]


def trace(command, operands, cwd, log, classes=None):
    """(start_up, calls) of one run under strace, CLASSES limiting what is traced."""
    selection = ["-e", f"trace={classes}"] if classes else []
    subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", log, *selection, *command, *operands],
                   cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    with open(log) as lines:
        return canon.parse(lines, operands)


def run_case(command, operands, replacing, work, log):
    """Traces COMMAND OPERANDS in a fresh out/, or one that a first run
    filled when REPLACING. Returns (file-related calls after start-up as
    text, start-up calls, the other calls after start-up counted)."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    if replacing:
        subprocess.run(command + operands, cwd=work, check=True)
    start_up, calls = trace(command, operands, work, log, TRACED)
    _, every_call = trace(command, operands, work, log + ".all")
    return [c.text for c in calls], start_up, canon.count_other(every_call)


def changes(wanted, got):
    """The lines to remove from WANTED ("−") and to add ("+") to get GOT."""
    matcher = difflib.SequenceMatcher(None, wanted, got, autojunk=False)
    found = []
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag != "equal":
            found += [("−", line) for line in wanted[i1:i2]] + [("+", line) for line in got[j1:j2]]
    return found


def listed(found):
    if not found:
        return "none"
    shown = "; ".join(f"{sign} {line}" for sign, line in found[:SHOWN_DIFFERENCES])
    return shown + (f" (… {len(found)} in all)" if len(found) > SHOWN_DIFFERENCES else "")


def counted(found):
    if not found:
        return "none"
    counts = sorted(Counter(found).items(), key=lambda item: (item[0][1], item[0][0]))
    return ", ".join(f"{sign}{line}×{n}" for (sign, line), n in counts)


def make_sources(directory):
    """One file of 10,000 bytes and 100 of sizes from empty to above two buffers."""
    os.makedirs(os.path.join(directory, "src"))
    with open(os.path.join(directory, "src/one.dat"), "wb") as f:
        f.write(os.urandom(10000))
    names = []
    for i in range(100):
        name = f"src/f{i:03d}"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(os.urandom(i * 613 % 10000))
        names.append(name)
    return names


def buffer_size(directory):
    """The copy buffer: the larger block size of the sources and of out/."""
    out = os.path.join(directory, "out")
    os.mkdir(out)
    size = max(os.stat(os.path.join(directory, "src/one.dat")).st_blksize, os.stat(out).st_blksize)
    os.rmdir(out)
    return size


def main():
    parser = stats.parser(__doc__, "the install program", "copy_loop", limit=False)
    args = parser.parse_args()

    work = args.work
    sources = make_sources(work)
    buffer = buffer_size(work)
    commands = {"yardstick": [args.yardstick, MODE], "install": [args.program, "-m", MODE]}
    cases = [  # name, operands, whether out/ already holds the files
        ("1 file → new name", ["src/one.dat", "out/one.dat"], False),
        ("1 file → directory", ["src/one.dat", "out"], False),
        ("100 files → directory", [*sources, "out"], False),
        ("100 files → directory, replacing", [*sources, "out"], True),
    ]

    one_file = ", ".join(f"`{call}`" for call in expected_for_file("SOURCE", "NAME", None, buffer, True))
    print(f"#### install: file-related system calls after start-up (strace -f -e trace={TRACED})")
    print()
    print(f"Expected per file, replacing an old one: {one_file}; without an old file, "
          "`rename 4 TEMP 4 NAME` instead of the last three; for an empty file, "
          f"`copy 3 5 {KERNEL_SHARE} = 0`, `read 3 {buffer} = 0`. TEMP is a fresh random name.")
    print("The run begins with `stat TARGET` and the walk that holds the directory on descriptor 4, "
          "and ends with `close 4`.")
    print()
    print("| case | expected calls | install calls | yardstick matches | start-up extras "
          "| extra / missing calls | other calls after start-up | result |")
    print("|---|--:|--:|---|---|---|---|---|")
    outcomes = []
    for number, (name, operands, replacing) in enumerate(cases):
        runs = {program: run_case(command, operands, replacing, work, os.path.join(work, f"case{number}.{program}"))
                for program, command in commands.items()}
        expected = expected_run(operands, work, buffer, replacing)
        mine, mine_start, mine_other = runs["install"]
        yard, yard_start, yard_other = runs["yardstick"]
        yardstick_matches = yard == expected
        start_up = counted(changes(yard_start, mine_start))
        differences = listed(changes(expected, mine))
        outcome = "pass" if yardstick_matches and start_up == "none" and differences == "none" else "miss"
        outcomes.append(outcome)
        other = mine_other + (" (as the yardstick)" if mine_other == yard_other else f" (yardstick: {yard_other})")
        cells = [name, len(expected), len(mine), "yes" if yardstick_matches else "no", start_up, differences,
                 other, outcome]
        print("| " + " | ".join(str(c).replace("|", "\\|") for c in cells) + " |")
    print()
    stats.record(args.outcomes, outcomes)


if __name__ == "__main__":
    main()
