#!/usr/bin/env python3
"""Summarises `perf script -F comm,ip,sym` output of a profiled benchmark case.

For each root function (an ODBC call such as SQLFetch) it prints the share of
the samples under that root in which each function appears (inclusive) and in
which it is the leaf (self), so that the driver's cost can be read per call:
JNI method look-ups, Java calls, conversions, locks.

    perf_summary.py PERF_SCRIPT_TEXT COMM ROOT [ROOT...] [--top N]
"""
import collections
import sys


def samples(path, comm):
    cur = None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                if cur is not None:
                    yield cur
                cur = None
                continue
            if not line.startswith((" ", "\t")):
                if cur is not None:
                    yield cur
                cur = [] if line.split()[0].startswith(comm[:15]) else None
                continue
            if cur is not None:
                parts = line.split(None, 1)
                sym = parts[1] if len(parts) > 1 else "?"
                sym = sym.split(" (")[0].split("+0x")[0]
                cur.append(sym)
    if cur is not None:
        yield cur


def is_root(frame, root):
    return frame == root or frame.startswith(root + "@")


def main(argv):
    top = 40
    if "--top" in argv:
        i = argv.index("--top")
        top = int(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, comm, roots = argv[1], argv[2], argv[3:]
    all_samples = list(samples(path, comm))
    total = len(all_samples)
    print(f"{total} samples of the thread(s) named {comm}")
    for root in roots:
        under = [s for s in all_samples if any(is_root(f, root) for f in s)]
        n = len(under)
        if n == 0:
            print(f"\n== {root}: no samples")
            continue
        incl, self_ = collections.Counter(), collections.Counter()
        for s in under:
            cut = max(i for i, f in enumerate(s) if is_root(f, root))
            chain = [f for f in s[:cut] if not f.startswith("0x") and f != "[unknown]"]
            for f in set(chain):
                incl[f] += 1
            self_[s[0] if cut > 0 else root] += 1
        print(f"\n== {root}: {n} samples, {100 * n / total:.1f}% of all")
        print("inclusive share of the time under it:")
        for k, v in incl.most_common(top):
            print(f"  {100 * v / n:6.1f}%  {k}")
        print("self (leaf) share:")
        for k, v in self_.most_common(15):
            print(f"  {100 * v / n:6.1f}%  {k}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
