# SPDX-License-Identifier: MIT
"""Ratios against a yardstick, the limit test, and the spread of timings."""

import argparse
import decimal
import math
import statistics
from collections import defaultdict


def ratio(measured, baseline) -> str:
    """The ratio as the table shows it."""
    return f"{measured / baseline:.4f}"


def judge(measured, baseline, limit) -> str:
    """Whether the unrounded ratio is within LIMIT: "pass" or "miss"."""
    return "pass" if measured / baseline <= float(limit) else "miss"


def mean_sd(values):
    """Mean and standard deviation of the whole population."""
    return statistics.fmean(values), statistics.pstdev(values)


def compare_timings(times, measured, baseline):
    """Compares two commands timed side by side in rounds.

    TIMES holds (round, command, seconds), one per run; MEASURED and
    BASELINE name the two commands. Returns a dict of: the mean and standard
    deviation in seconds of each ("measured", "baseline": (mean, sd)), the
    number of runs of each ("runs"), the ratio of the means' two standard
    errors ("error", from the runs' spread), and the median of the rounds'
    ratios of means ("median", which a single disturbed round cannot move).
    """
    by_command = defaultdict(list)
    by_round = defaultdict(lambda: defaultdict(list))
    for round_number, command, seconds in times:
        by_command[command].append(seconds)
        by_round[round_number][command].append(seconds)
    summary = {name: mean_sd(by_command[name]) for name in (measured, baseline)}
    (mine, mine_sd), (base, base_sd) = summary[measured], summary[baseline]
    runs = len(by_command[measured])
    relative = (mine_sd / mine) ** 2 / runs + (base_sd / base) ** 2 / len(by_command[baseline])
    round_ratios = [
        mean_sd(r[measured])[0] / mean_sd(r[baseline])[0] for r in by_round.values()
    ]
    return {
        "measured": summary[measured],
        "baseline": summary[baseline],
        "runs": runs,
        "error": 2 * (mine / base) * math.sqrt(relative),
        "median": statistics.median(round_ratios),
    }


def parser(doc, program, yardstick, limit=True):
    """The options every measurement takes: the two programs, its limit,
    a scratch directory and the file its outcomes are appended to."""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    p.add_argument("--program", required=True, help=program)
    p.add_argument("--yardstick", required=True, help=yardstick)
    if limit:
        p.add_argument("--limit", type=decimal.Decimal, required=True)
    p.add_argument("--work", required=True, help="a scratch directory")
    p.add_argument("--outcomes", required=True, help="file to append pass/miss lines to")
    return p


def record(path, outcomes):
    """Appends one "pass" or "miss" line per target to the outcomes file."""
    with open(path, "a") as f:
        f.writelines(o + "\n" for o in outcomes)
