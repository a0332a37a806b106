# SPDX-License-Identifier: MIT
"""Turns an strace log into one canonical line per system call.

Descriptors, paths, flags, modes, sizes and the results of open, read,
write and copy_file_range are kept; addresses and buffer contents are not.
Signal actions keep the signal and SIG_IGN or SIG_DFL, a handler of the
program's own reads HANDLER; signal masks keep how and the set; getrandom
keeps its length and flags; brk is only named. One operation
reached through another entry point (openat for open, newfstatat or statx
for stat, unlinkat for unlink, fchmodat for chmod) gets the same line, so
that two programs are compared by what they do, not by which wrapper their
C library picked. O_CLOEXEC and O_LARGEFILE are dropped: they say how a
descriptor is held, not which call is made. Calls relative to a directory
descriptor keep it ("openat 4 name ..."), and the installer's random
temporary names read TEMP.
"""

import re
from collections import Counter
from typing import NamedTuple

_PATH = r'"(?P<path>(?:[^"\\]|\\.)*)"'
_AT_CWD = "AT_FDCWD, "
_OPEN_TAIL = r", (?P<flags>[A-Z_|]+)(?:, (?P<mode>0\d*))?$"
_HELD_FLAGS = {"O_CLOEXEC", "O_LARGEFILE"}

_LINE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(\S+)")
_PID = re.compile(r"^\d+\s+")
_FIRST_PATH = re.compile("^(?:" + _AT_CWD + ")?" + _PATH)
_ADDRESS = re.compile(r"0x[0-9a-f]+")
_TEMPORARY = re.compile(r"\.install-[A-Za-z0-9_-]{10}")
_PATH2 = _PATH.replace("?P<path>", "?P<path2>")


def _open(m, result):
    verb = "open" if m.groupdict().get("dir", "AT_FDCWD") == "AT_FDCWD" else f"openat {m['dir']}"
    words = [verb, m["path"], "|".join(f for f in m["flags"].split("|") if f not in _HELD_FLAGS)]
    if m["mode"] is not None:
        words.append(m["mode"])
    return " ".join(words) + f" = {result}"


def _status_at(m, _):
    if m["path"] == "" and "AT_EMPTY_PATH" in m["flags"]:
        return f"fstat {m['dir']}"
    kind = "lstat" if "AT_SYMLINK_NOFOLLOW" in m["flags"] else "stat"
    if m["dir"] != "AT_FDCWD":
        return f"{kind}at {m['dir']} {m['path']}"
    return f"{kind} {m['path']}"


def _named(verb, *fields):
    return lambda m, _: " ".join([verb] + [m[f] or '""' for f in fields])


def _unlink_at(m, _):
    if m["dir"] == "AT_FDCWD" and m["flags"] == "0":
        return f"unlink {m['path']}"
    return f"unlinkat {m['dir']} {m['path']} {m['flags']}"


def _rename2(m, _):
    flags = "" if m["flags"] == "0" else f" {m['flags']}"
    return f"rename {m['fd']} {m['path']} {m['dir']} {m['path2']}{flags}"


def _signal_action(m, _):
    handler = m["handler"]
    if handler is None:
        return f"sigaction {m['sig']} (read)"
    return f"sigaction {m['sig']} {handler if handler.startswith('SIG_') else 'HANDLER'}"


def _transfer(verb):
    return lambda m, result: f"{verb} {m['fd']} {m['size']} = {result}"


# Traced name: (pattern of its arguments, maker of its canonical line).
_RULES = {
    "stat": (_PATH + ", ", _named("stat", "path")),
    "lstat": (_PATH + ", ", _named("lstat", "path")),
    "fstat": (r"(?P<fd>\d+), ", _named("fstat", "fd")),
    "newfstatat": (r"(?P<dir>\S+), " + _PATH + r", .*, (?P<flags>[^,]+)$", _status_at),
    "fstatat64": (r"(?P<dir>\S+), " + _PATH + r", .*, (?P<flags>[^,]+)$", _status_at),
    "statx": (r"(?P<dir>\S+), " + _PATH + r", (?P<flags>[^,]+), ", _status_at),
    "open": (_PATH + _OPEN_TAIL, _open),
    "openat": (r"(?P<dir>\S+), " + _PATH + _OPEN_TAIL, _open),
    "unlink": (_PATH + "$", _named("unlink", "path")),
    "unlinkat": (r"(?P<dir>\S+), " + _PATH + r", (?P<flags>\S+)$", _unlink_at),
    "linkat": (r"(?P<fd>\S+), " + _PATH + r", (?P<dir>\S+), " + _PATH2 + r", (?P<flags>\S+)$",
               _named("link", "fd", "path", "dir", "path2", "flags")),
    "renameat": (r"(?P<fd>\S+), " + _PATH + r", (?P<dir>\S+), " + _PATH2 + "$",
                 _named("rename", "fd", "path", "dir", "path2")),
    "renameat2": (r"(?P<fd>\S+), " + _PATH + r", (?P<dir>\S+), " + _PATH2 + r", (?P<flags>\S+)$",
                  _rename2),
    "chmod": (_PATH + r", (?P<mode>0\d*)$", _named("chmod", "path", "mode")),
    "fchmodat": (_AT_CWD + _PATH + r", (?P<mode>0\d*)", _named("chmod", "path", "mode")),
    "fchmod": (r"(?P<fd>\d+), (?P<mode>0\d*)$", _named("fchmod", "fd", "mode")),
    "read": (r"(?P<fd>\d+), .*, (?P<size>\d+)$", _transfer("read")),
    "write": (r"(?P<fd>\d+), .*, (?P<size>\d+)$", _transfer("write")),
    "copy_file_range": (r"(?P<fd>\d+), NULL, (?P<dir>\d+), NULL, (?P<size>\d+), 0$",
                        lambda m, result: f"copy {m['fd']} {m['dir']} {m['size']} = {result}"),
    "close": (r"(?P<fd>\d+)$", _named("close", "fd")),
    "poll": (r".*, (?P<count>\d+), (?P<timeout>-?\d+)$", _named("poll", "count", "timeout")),
    "rt_sigaction": (r"(?P<sig>SIG\w+), (?:NULL|\{sa_handler=(?P<handler>[^,}]+))", _signal_action),
    "rt_sigprocmask": (r"(?P<how>SIG_\w+), (?P<set>NULL|~?\[[^\]]*\])", _named("sigprocmask", "how", "set")),
    "getrandom": (r".*, (?P<size>\d+), (?P<flags>[\w|]+)$", _named("getrandom", "size", "flags")),
    "brk": (r".*", lambda m, _: "brk"),
    "geteuid": (r"$", lambda m, _: "geteuid"),
    "exit_group": (r"(?P<status>\d+)$", _named("exit_group", "status")),
}
_RULES = {name: (re.compile(pattern), make) for name, (pattern, make) in _RULES.items()}


class Call(NamedTuple):
    name: str  # the system call's name as traced
    text: str  # its canonical line, or the raw traced form when it has none
    known: bool  # whether text is canonical


def _call(name, args, result):
    rule = _RULES.get(name)
    if rule:
        m = rule[0].match(args)
        text = m and rule[1](m, result)
        if text:
            return Call(name, _TEMPORARY.sub("TEMP", text), True)
    return Call(name, _ADDRESS.sub("0x…", f"{name}({args}) = {result}"), False)


def parse(log_lines, first):
    """Splits a traced run into its start-up and the rest.

    The rest begins with the first call named FIRST, the program's own
    first call. What the loader and the C library's start-up did before
    that comes back as one "name path" line per call (the path where the
    call has one; execve's is left out, it names the program). Returns
    (start_up, calls), the latter a list of Call.
    """
    start_up, calls = [], []
    for line in log_lines:
        line = _PID.sub("", line.rstrip("\n"), count=1)
        m = _LINE.match(line)
        if not m:
            continue  # signals, exits and strace's own notes
        name, args, result = m.groups()
        call = _call(name, args, result)
        if not calls and name != first:
            path = _FIRST_PATH.match(args)
            start_up.append(name + (f" {path['path']}" if path and name != "execve" else ""))
            continue
        calls.append(call)
    return start_up, calls


def count_other(calls) -> str:
    """The calls without a canonical line, counted by name: "mmap×2, …";
    "none" when every call has one."""
    counts = Counter(c.name for c in calls if not c.known)
    return ", ".join(f"{name}×{n}" for name, n in sorted(counts.items())) or "none"
