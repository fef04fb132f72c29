#!/usr/bin/env python3
"""Compares two hostsim result CSVs of the same netlist column by column.

  same_results.py A.csv B.csv [--tolerance 1e-3]

The first column is the abscissa (time, swept value, frequency). Where the
two runs took different points (transient step control), B is interpolated
linearly at A's points. Each column's largest difference is measured against
the column's range (largest minus smallest value in A) plus an absolute floor,
so that a column that stays near zero is not judged by its rounding. Prints
the worst columns; exit status 1 when a column differs by more than the
tolerance.
"""

import argparse
import bisect
import csv
import sys


def read(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    names = rows[0]
    values = [[float(x) for x in r] for r in rows[1:] if r]
    return names, values


def at(xs, ys, x):
    i = bisect.bisect_left(xs, x)
    if i <= 0:
        return ys[0]
    if i >= len(xs):
        return ys[-1]
    x0, x1 = xs[i - 1], xs[i]
    if x1 == x0:
        return ys[i]
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - x0) / (x1 - x0)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("--tolerance", type=float, default=1e-3)
    p.add_argument("--floor", type=float, default=1e-9, help="absolute floor added to each range")
    p.add_argument("--show", type=int, default=5)
    args = p.parse_args()
    names_a, a = read(args.a)
    names_b, b = read(args.b)
    if names_a != names_b:
        print("the columns differ", file=sys.stderr)
        return 1
    same_points = len(a) == len(b) and all(ra[0] == rb[0] for ra, rb in zip(a, b))
    xb = [r[0] for r in b]
    worst = []
    for j in range(1, len(names_a)):
        col_a = [r[j] for r in a]
        col_b = [r[j] for r in b]
        span = max(col_a) - min(col_a) + args.floor
        if same_points:
            diff = max(abs(u - v) for u, v in zip(col_a, col_b))
        else:
            diff = max(abs(r[j] - at(xb, col_b, r[0])) for r in a)
        worst.append((diff / span, names_a[j], diff, span))
    worst.sort(reverse=True)
    print(f"{len(a)} and {len(b)} rows, {'the same' if same_points else 'different'} points; worst columns:")
    for ratio, name, diff, span in worst[: args.show]:
        print(f"  {name}: largest difference {diff:.3g} ({ratio:.3g} of its range {span:.3g})")
    return 1 if worst and worst[0][0] > args.tolerance else 0


if __name__ == "__main__":
    sys.exit(main())
