#!/usr/bin/env python3
"""Splits callgrind output files by who ran the instructions: the driver,
the Driver Manager, the JVM's own code, Java (interpreted and compiled code,
which callgrind finds in no object), the C library and the rest.

    callgrind_split.py [--functions N] [--minus BASE...] -- FILE...

Prints the self instructions (Ir) per share, added up over FILE (several
files: the threads of one run, --separate-threads=yes). With --minus, the
files after it are subtracted share by share (the same case run with fewer
timed runs: what is left is the timed runs' own work). With --functions N,
also the N functions of the driver and of the Driver Manager that ran the
most instructions.
"""
import re
import sys
from collections import Counter

SHARES = [
    ("driver", re.compile(r"libtarvexu?\.so")),
    ("Driver Manager", re.compile(r"libodbc(inst)?\.so")),
    ("JVM (libjvm)", re.compile(r"libjvm\.so")),
    ("C library", re.compile(r"/libc\.so|/libc-|ld-linux|libpthread|libm\.so|libstdc\+\+|libgcc")),
]


def share_of(obj):
    if obj in ("", "???") or obj is None:
        return "Java (interpreter and compiled code)"
    for name, pattern in SHARES:
        if pattern.search(obj):
            return name
    return "other: " + obj.rsplit("/", 1)[-1]


def read(path, shares, functions):
    names = {"ob": {}, "fn": {}, "fl": {}}
    ob = fn = None
    skip_next = False
    events = None

    def name(kind, text):
        m = re.match(r"\((\d+)\)(?: (.*))?", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
            return m.group(2)
        return names[kind].get(m.group(1), text)

    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) < 2:
                    continue
                ir = int(parts[1])
                s = share_of(ob)
                shares[s] += ir
                if s in ("driver", "Driver Manager"):
                    functions[(s, fn)] += ir
                continue
            if line.startswith("events:"):
                events = line.split()[1:]
                if events[0] != "Ir":
                    sys.exit("%s: the first event is %s, not Ir" % (path, events[0]))
            elif line.startswith("ob="):
                ob = name("ob", line[3:])
            elif line.startswith("fn="):
                fn = name("fn", line[3:])
            elif line.startswith(("cob=", "cfi=", "cfl=")):
                kind = "ob" if line.startswith("cob=") else "fl"
                name(kind, line[4:])
            elif line.startswith("cfn="):
                name("fn", line[4:])
            elif line.startswith("fl=") or line.startswith("fi=") or line.startswith("fe="):
                name("fl", line[3:])
            elif line.startswith("calls="):
                # The cost line after a call line is the call's inclusive
                # cost, already counted in the callee's own lines.
                skip_next = True


def main(argv):
    top = 0
    if argv[:1] == ["--functions"]:
        top = int(argv[1])
        argv = argv[2:]
    base = []
    if "--minus" in argv:
        i = argv.index("--minus")
        j = argv.index("--") if "--" in argv else len(argv)
        base = argv[i + 1 : j]
        argv = argv[:i] + argv[j:]
    if argv[:1] == ["--"]:
        argv = argv[1:]
    shares, functions = Counter(), Counter()
    for p in argv:
        read(p, shares, functions)
    if base:
        minus, minus_fn = Counter(), Counter()
        for p in base:
            read(p, minus, minus_fn)
        shares.subtract(minus)
        functions.subtract(minus_fn)
    total = sum(shares.values())
    for s, ir in sorted(shares.items(), key=lambda kv: -kv[1]):
        print("%-40s %15d  %5.1f%%" % (s, ir, 100.0 * ir / total if total else 0))
    print("%-40s %15d" % ("total", total))
    if top:
        for who in ("driver", "Driver Manager"):
            print("\n%s, functions by own instructions:" % who)
            items = [(fn, ir) for (s, fn), ir in functions.items() if s == who]
            for fn, ir in sorted(items, key=lambda kv: -kv[1])[:top]:
                print("%15d  %s" % (ir, fn))


if __name__ == "__main__":
    main(sys.argv[1:])
