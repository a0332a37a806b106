#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Fails when the object files given call into each other in a circle: one
# file calling a function that another defines, which calls back into the
# first, directly or through others. Each source file is then readable on
# its own, with what it calls beneath it. Variables (the run-wide
# settings) are no calls and are left out.
import os
import subprocess
import sys


def symbols(obj):
    out = subprocess.run(["nm", obj], capture_output=True, text=True, check=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "T":
            defined.add(fields[2])
        elif len(fields) == 2 and fields[0] == "U":
            used.add(fields[1])
    return defined, used


def main(objects):
    name = {obj: os.path.basename(obj).removesuffix(".o") for obj in objects}
    table = {obj: symbols(obj) for obj in objects}
    owner = {sym: name[obj] for obj, (defined, _) in table.items() for sym in defined}
    calls = {name[obj]: sorted({owner[s] for s in used if s in owner} - {name[obj]})
             for obj, (_, used) in table.items()}
    # Depth-first search: a file met again while still on the path closes
    # a circle.
    state, path, circles = {}, [], []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for callee in calls[node]:
            if state.get(callee) == "open":
                circles.append(path[path.index(callee):] + [callee])
            elif callee not in state:
                visit(callee)
        path.pop()
        state[node] = "done"

    for node in sorted(calls):
        if node not in state:
            visit(node)
    for circle in circles:
        print("calls in a circle: " + " -> ".join(circle))
    if not objects:
        print("no object files given")
        return 1
    return 1 if circles else 0


if __name__ == "__main__":
    # CMake hands the target's objects over as one ;-separated list.
    sys.exit(main([obj for arg in sys.argv[1:] for obj in arg.split(";") if obj]))
