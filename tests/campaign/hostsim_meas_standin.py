#!/usr/bin/python3
"""Runs the real hostsim on a netlist with .meas lines, for as long as
hostsim does not read them itself: the .meas lines are taken out, hostsim
runs the rest, and the measures are computed here from tran.csv and
written to OUTDIR/measures.csv the way hostsim will write it (a header of
the names, one row of values, an empty field where a measure cannot be
computed).

It knows the forms the example campaigns use, after ngspice's .meas:
  .meas tran NAME MAX|MIN|AVG|PP EXPR [FROM=t] [TO=t]
  .meas tran NAME INTEG EXPR [FROM=t] [TO=t]      (trapezoids over the time points)
  .meas tran NAME FIND EXPR AT=t                    (linear between time points)
EXPR is a column of tran.csv (N1.TEMPJNCT, i(L1), v(mid)) or par('...')
of columns, numbers and + - * /. Delete this file once hostsim writes
measures.csv.

  hostsim_meas_standin.py NETLIST -o OUTDIR [hostsim options]
The real hostsim is $HOSTSIM_REAL, else build/hostsim of this checkout.
"""
import csv
import os
import re
import subprocess
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTSIM = os.environ.get("HOSTSIM_REAL") or os.path.join(HERE, "..", "..", "build", "hostsim")
SCALES = {"f": 1e-15, "p": 1e-12, "n": 1e-9, "u": 1e-6, "m": 1e-3, "k": 1e3, "meg": 1e6, "g": 1e9}
COLUMN = re.compile(r"[vi]\([^()]*\)|[A-Za-z_]\w*\.[A-Za-z_]\w*", re.IGNORECASE)


def number(text):
    found = re.match(r"^([+-]?[\d.]+(?:e[+-]?\d+)?)(meg|[fpnumkg])?", text, re.IGNORECASE)
    return float(found.group(1)) * SCALES.get((found.group(2) or "").lower(), 1.0)


def evaluate(expr, columns):
    text = expr[5:-2] if expr.lower().startswith("par('") else expr
    names = {}

    def place(match):
        key = match.group(0).lower()
        names.setdefault(key, f"c{len(names)}")
        return names[key]

    code = COLUMN.sub(place, text)
    values = {}
    for key, variable in names.items():
        if key not in columns:
            raise KeyError(key)
        values[variable] = columns[key]
    return eval(code, {"__builtins__": {}}, values)


def measure(line, time, columns):
    words = line.split()
    kind, expr = words[3].upper(), words[4]
    options = {k.upper(): number(v) for k, v in re.findall(r"(\w+)\s*=\s*(\S+)", " ".join(words[5:]))}
    y = evaluate(expr, columns)
    if kind == "FIND":
        return float(numpy.interp(options["AT"], time, y))
    start, stop = options.get("FROM", time[0]), options.get("TO", time[-1])
    inside = (time >= start) & (time <= stop)
    t, v = time[inside], y[inside]
    if kind == "INTEG":
        return float(numpy.sum((v[1:] + v[:-1]) * numpy.diff(t)) / 2)
    if kind == "AVG":
        return float(numpy.sum((v[1:] + v[:-1]) * numpy.diff(t)) / 2 / (t[-1] - t[0]))
    return float({"MAX": numpy.max, "MIN": numpy.min, "PP": numpy.ptp}[kind](v))


def main(argv):
    netlist, outdir = argv[1], argv[argv.index("-o") + 1]
    with open(netlist) as handle:
        lines = handle.read().splitlines()
    kept = [lines[0]] + [line for line in lines[1:] if not line.strip().lower().startswith(".meas")]
    measures = [line.strip() for line in lines[1:] if line.strip().lower().startswith(".meas")]
    stripped = os.path.join(os.path.dirname(os.path.abspath(netlist)),
                            "." + os.path.basename(netlist) + ".without-meas.cir")
    with open(stripped, "w") as handle:
        handle.write("\n".join(kept) + "\n")
    code = subprocess.call([HOSTSIM, stripped] + argv[2:])
    if code != 0:
        return code
    with open(os.path.join(outdir, "tran.csv"), newline="") as handle:
        reader = csv.reader(handle)
        header = [name.strip().lower() for name in next(reader)]
        data = numpy.array([[float(x) for x in row] for row in reader])
    columns = {name: data[:, i] for i, name in enumerate(header)}
    names, values = [], []
    for line in measures:
        names.append(line.split()[2])
        try:
            values.append(repr(measure(line, columns["time"], columns)))
        except (KeyError, IndexError, ValueError, SyntaxError, ZeroDivisionError):
            values.append("")
    with open(os.path.join(outdir, "measures.csv"), "w") as handle:
        handle.write(",".join(names) + "\n" + ",".join(values) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
