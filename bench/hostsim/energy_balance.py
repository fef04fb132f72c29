#!/usr/bin/env python3
"""Compares each plug-in instance's E_TOT with the energy its outputs show.

  energy_balance.py [--hostsim PATH] [--limit FRACTION] RUN...

A RUN is a transient result CSV of hostsim, or a netlist, which is then
simulated with --hostsim (its --stats lines give the accepted and rejected
steps and the Newton iterations). For every instance with the columns VCE,
IC and E_TOT, the increase of E_TOT over the run is set against the integral
of VCE*IC over the accepted points (trapezoidal rule on the CSV rows).

The plug-in books energy as the power at the first evaluate of each new time
point times the step, rejected steps included (a retry at an earlier time is
no new time point), and not for its first five time points. The two agree
when steps are fine where the power changes and few steps are rejected.

Prints a Markdown table. "booked by rejected steps" is the increase less the
plug-in's rule applied to the accepted points alone, as a share of the
integral; "largest fall" is the most E_TOT ever fell below its peak so far
(no more than the device's charges can give back). With --limit, exit
status 1 when an instance's E_TOT increase differs from its integral by more
than that fraction (instances whose integral is below 1 nJ are not judged).
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

ENERGY_FLOOR = 1e-9


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    names = rows[0]
    values = [[float(x) for x in r] for r in rows[1:] if r]
    return {name: [r[i] for r in values] for i, name in enumerate(names)}


def simulate(hostsim, netlist, outdir):
    proc = subprocess.run([hostsim, netlist, "-o", outdir, "--stats", "--no-plot", "--quiet"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{netlist}: hostsim failed: {proc.stderr.strip()}")
    m = re.search(r"steps: (\d+) accepted, (\d+) rejected by truncation error, (\d+) by Newton", proc.stdout)
    it = re.search(r"Newton iterations: (\d+)", proc.stdout)
    steps = tuple(int(g) for g in m.groups()) + (int(it.group(1)),) if m and it else None
    return os.path.join(outdir, "tran.csv"), steps


def balance(columns):
    """Per instance: its name, the increase of E_TOT, the integral of VCE*IC,
    the part of the increase beyond the plug-in's rule applied to the
    accepted points alone (power at the start of each step times the step),
    which is what rejected steps booked, and the largest fall of E_TOT."""
    t = columns["time"]
    result = []
    for name in sorted(columns):
        if not name.endswith(".E_TOT"):
            continue
        instance = name[: -len(".E_TOT")]
        vce, ic, e_tot = (columns.get(instance + "." + q) for q in ("VCE", "IC", "E_TOT"))
        if vce is None or ic is None:
            continue
        power = [v * i for v, i in zip(vce, ic)]
        steps = range(1, len(t))
        integral = sum(0.5 * (power[k] + power[k - 1]) * (t[k] - t[k - 1]) for k in steps)
        accepted_only = sum(power[k - 1] * (t[k] - t[k - 1]) for k in steps)
        increase = e_tot[-1] - e_tot[0]
        peak = e_tot[0]
        fall = 0.0
        for e in e_tot:
            peak = max(peak, e)
            fall = max(fall, peak - e)
        result.append((instance, increase, integral, increase - accepted_only, fall))
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("runs", nargs="+", help="result CSV or netlist")
    p.add_argument("--hostsim", help="hostsim executable, for netlists")
    p.add_argument("--limit", type=float, help="largest relative difference accepted")
    args = p.parse_args()

    failed = False
    print("| run | steps accepted | rejected (LTE + Newton) | Newton iterations | instance | E_TOT increase [J] "
          "| integral of VCE*IC [J] | difference | booked by rejected steps | largest fall of E_TOT [J] |")
    print("|---|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as work:
        for k, run in enumerate(args.runs):
            steps = None
            path = run
            if not run.endswith(".csv"):
                if not args.hostsim:
                    sys.exit(f"{run}: a netlist needs --hostsim")
                path, steps = simulate(args.hostsim, run, os.path.join(work, str(k)))
            accepted = rejected = iterations = "-"
            if steps:
                a, lte, newton, it = steps
                accepted, iterations = str(a), str(it)
                rejected = f"{lte} + {newton} ({100.0 * (lte + newton) / (a + lte + newton):.1f} %)"
            for instance, increase, integral, by_rejected, fall in balance(read_csv(path)):
                judged = abs(integral) >= ENERGY_FLOOR
                if args.limit is not None and judged and abs(increase / integral - 1) > args.limit:
                    failed = True
                share = (lambda x: f"{100 * x / integral:+.1f} %") if judged else (lambda x: "-")
                print(f"| {os.path.basename(run)} | {accepted} | {rejected} | {iterations} | {instance} | {increase:.4g} "
                      f"| {integral:.4g} | {share(increase - integral)} | {share(by_rejected)} | {fall:.2g} |")
    if failed:
        print(f"an instance's E_TOT differs from its integral by more than {100 * args.limit:g} %", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
