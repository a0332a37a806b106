#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The system calls of `install` against the sequence that installing needs.

Each case is traced with strace for the program and for the yardstick
(copy_loop), both with mode 644. Every call after start-up (from the
program's first, its geteuid, to exit_group)
must be exactly the sequence below, which the yardstick must also match,
and the start-up calls must be the yardstick's. Prints a Markdown section;
appends "pass" or "miss" per case to the outcomes file.
"""

import difflib
import os
import shutil
import subprocess
from collections import Counter

import canon
import stats

MODE = "644"
FIRST_CALL = "geteuid"  # the programs' own first call: start-up ends before it
SHOWN_DIFFERENCES = 6

# One file to a new name: the sequence may grow no further.
ONE_FILE_LIMIT = 30

# What one copy_file_range call asks for.
KERNEL_SHARE = 1 << 30

# The calls of a run and of each file, each with what it is there for: the
# guarantees a replacement keeps. Calls with a variable part are written
# with a placeholder, filled in per case.
RUN_START = [
    ("geteuid", "the effective user, asked of the C library once, so that a tool that stands in for "
                "root through LD_PRELOAD tells the same story here as in every file status"),
    ("poll 3 0", "a closed standard descriptor is found and filled, so that no file opened "
                 "later takes its number and receives a diagnostic"),
    ("sigaction SIGPIPE SIG_IGN", "a diagnostic or -v line to a pipe nobody reads is reported, "
                                  "and does not end the run halfway"),
    ("sigaction SIGXFSZ SIG_IGN", "a file beyond the size limit is a write error (EFBIG) that "
                                  "keeps the old file, not the end of the run"),
    ("sigaction SIGHUP HANDLER", "an interrupted run removes its temporaries, then ends by the "
                                 "signal; set in one call that tells what was there, put back "
                                 "only where it was ignored"),
    ("sigaction SIGINT HANDLER", "the same"),
    ("sigaction SIGTERM HANDLER", "the same"),
    ("stat <target>", "a directory or a name; file to file, the same look serves the same-file "
                    "test"),
    ("open . O_RDONLY|O_PATH|O_DIRECTORY = 3", "the walk to the directory starts from the working "
                                               "directory"),
    ("openat 3 <dir> O_RDONLY|O_NOFOLLOW|O_PATH|O_DIRECTORY = 4",
     "each component is opened without following a link (a link is followed only by the link "
     "rule), and the directory is held: a parent swapped later redirects nothing"),
    ("close 3", "the walk's step"),
]
# Into a directory: the destination path (directory, '/', name) lives in a
# buffer on the heap, whose first use the C library pays for once.
HEAP = [
    ("getrandom 8 GRND_NONBLOCK", "the C library's first allocation: its heap's key"),
    ("brk", "the heap"),
    ("brk", "the heap"),
]
PER_FILE = [
    ("stat <source>", "a regular file (or /dev/null), and its identity"),
    ("statat 4 <name>", "into a directory only: the same-file test, through a link at the name"),
    ("open <source> O_RDONLY|O_NOCTTY|O_NONBLOCK = 3", "a FIFO swapped in cannot block the run, a "
                                                     "terminal does not become its own"),
    ("fstat 3", "the file opened is still the one examined (device, inode, type)"),
    ("openat 4 . O_RDWR|O_TMPFILE 0700 = 5", "the new file, unnamed in the held directory: it "
                                             "vanishes by itself however the run ends, SIGKILL "
                                             "included"),
    ("fchmod 5 0700", "exactly 0700 whatever the umask, which is what a failed mode step leaves"),
    ("fstat 5", "its block size for a copy by hand, its owner and group for the ids not asked "
                "for"),
    ("COPY", "the contents, by the kernel"),
    ("close 3", "the source"),
    (f"fchmod 5 0{MODE}", "owner (when asked) and mode before any name: once named, the file is "
                          "complete"),
    ("getrandom 10 0", "a fresh name that nobody can predict from another"),
    ("sigprocmask SIG_BLOCK [HUP INT TERM]", "from the name to the move no signal comes between "
                                             "an entry and its record"),
    ('link 5 "" 4 TEMP AT_EMPTY_PATH', "the complete file gets a temporary name beside the "
                                       "destination"),
    ("close 5", "a write error the file system reports only now stops the move"),
    ("lstatat 4 <name>", "at the last moment, without following a link: a directory (a mount point "
                       "too) is refused, an old file exchanged, a set-ID one renamed over, "
                       "nothing there renamed to"),
    ("MOVE", "the move, in one step"),
    ("sigprocmask SIG_SETMASK []", "signals back"),
]
RUN_END = [
    ("close 4", "the held directory"),
    ("exit_group 0", "the status"),
]
# The copy's lines: the kernel's copy, and its call that finds the end (a
# size seen earlier may be behind the contents). A source sized as 0 is
# read at once: a file system may size a file with contents as 0.
KERNEL_COPY = [f"copy 3 5 {KERNEL_SHARE} = <size>", f"copy 3 5 {KERNEL_SHARE} = 0"]
# The move: over an old file, exchanged with it, which then goes (a
# directory swapped in at the last moment is refused by the removal and
# swapped back); without one, renamed.
EXCHANGE = ["rename 4 TEMP 4 <name> RENAME_EXCHANGE", "unlinkat 4 TEMP 0"]
RENAME = ["rename 4 TEMP 4 <name>"]


def expected_for_file(source, name, size, buffer, replacing, into_directory):
    """Installing SOURCE (SIZE bytes, None for any size above 0) as NAME in
    the directory held on descriptor 4."""
    calls = []
    for call, _ in PER_FILE:
        if call == "COPY":
            if size == 0:
                calls.append(f"read 3 {buffer} = 0")
            else:
                calls += [c.replace("<size>", "<size>" if size is None else str(size)) for c in KERNEL_COPY]
        elif call == "MOVE":
            calls += EXCHANGE if replacing else RENAME
        elif call.startswith("statat") and not into_directory:
            continue
        else:
            calls.append(call)
    return [c.replace("<source>", source).replace("<name>", name) for c in calls]


def expected_run(operands, cwd, buffer, replacing):
    """The whole run: the start, the walk that holds the directory on
    descriptor 4, each file in turn, the end."""
    *sources, target = operands
    into_directory = os.path.isdir(os.path.join(cwd, target))
    directory = target if into_directory else os.path.dirname(target)
    calls = [c.replace("<target>", target).replace("<dir>", directory) for c, _ in RUN_START]
    if into_directory:
        calls += [c for c, _ in HEAP]
        for source in sources:
            size = os.path.getsize(os.path.join(cwd, source))
            calls += expected_for_file(source, os.path.basename(source), size, buffer, replacing, True)
    else:
        size = os.path.getsize(os.path.join(cwd, sources[0]))
        calls += expected_for_file(sources[0], os.path.basename(target), size, buffer, replacing, False)
    return calls + [c for c, _ in RUN_END]


def trace(command, operands, cwd, log):
    """(start_up, calls) of one run under strace."""
    subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", log, *command, *operands],
                   cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    with open(log) as lines:
        return canon.parse(lines, FIRST_CALL)


def run_case(command, operands, replacing, work, log):
    """Traces COMMAND OPERANDS in a fresh out/, or one that a first run
    filled when REPLACING. Returns (calls after start-up as text, start-up
    calls, those without a canonical line counted)."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    if replacing:
        subprocess.run(command + operands, cwd=work, check=True)
    start_up, calls = trace(command, operands, work, log)
    return [c.text for c in calls], start_up, canon.count_other(calls)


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


def print_sequence(buffer):
    """The sequence, call by call, with what each call is there for."""
    print("The sequence: a run begins with")
    print()
    print("| call | what it keeps |")
    print("|---|---|")
    rows = RUN_START + HEAP + [("", "per file:")] + PER_FILE + [("", "and the run ends with")] + RUN_END
    for call, reason in rows:
        if call == "COPY":
            call = ", ".join(KERNEL_COPY) + f" (a source sized as 0: read 3 {buffer} = 0)"
        elif call == "MOVE":
            call = ", ".join(EXCHANGE) + f" (without an old file: {RENAME[0]})"
        cell = f"`{call}`".replace("|", "\\|") if call else ""
        print(f"| {cell} | {reason} |")
    print()
    print("The three calls of the heap come only into a directory, once a run; `statat 4 <name>` "
          "only into a directory. `<target>`, `<dir>`, `<source>`, `<name>` and `<size>` are the "
          "case's; TEMP is a fresh random name.")
    print()


def main():
    parser = stats.parser(__doc__, "the install program", "copy_loop", limit=False)
    args = parser.parse_args()

    work = args.work
    sources = make_sources(work)
    buffer = buffer_size(work)
    commands = {"yardstick": [args.yardstick, MODE], "install": [args.program, "-m", MODE]}
    cases = [  # name, operands, whether out/ already holds the files, most calls allowed
        ("1 file → new name", ["src/one.dat", "out/one.dat"], False, ONE_FILE_LIMIT),
        ("1 file → directory", ["src/one.dat", "out"], False, None),
        ("100 files → directory", [*sources, "out"], False, None),
        ("100 files → directory, replacing", [*sources, "out"], True, None),
    ]

    print("#### install: system calls after start-up (strace -f, from the first call of the "
          "program's own to exit_group)")
    print()
    print_sequence(buffer)
    print("| case | sequence calls | install calls | per file | most allowed | yardstick matches "
          "| start-up extras | extra / missing calls | calls without a canonical line | result |")
    print("|---|--:|--:|--:|--:|---|---|---|---|---|")
    outcomes = []
    for number, (name, operands, replacing, most) in enumerate(cases):
        runs = {program: run_case(command, operands, replacing, work, os.path.join(work, f"case{number}.{program}"))
                for program, command in commands.items()}
        expected = expected_run(operands, work, buffer, replacing)
        mine, mine_start, mine_other = runs["install"]
        yard, yard_start, _ = runs["yardstick"]
        yardstick_matches = yard == expected
        start_up = counted(changes(yard_start, mine_start))
        differences = listed(changes(expected, mine))
        within = most is None or len(mine) <= most
        outcome = ("pass" if yardstick_matches and start_up == "none" and differences == "none" and within
                   else "miss")
        outcomes.append(outcome)
        files = len(operands) - 1
        cells = [name, len(expected), len(mine), f"{len(mine) / files:.2f}", "—" if most is None else most,
                 "yes" if yardstick_matches else "no", start_up, differences, mine_other, outcome]
        print("| " + " | ".join(str(c).replace("|", "\\|") for c in cells) + " |")
    print()
    stats.record(args.outcomes, outcomes)


if __name__ == "__main__":
    main()
