#!/usr/bin/env python3
"""How hostsim's cost grows with the circuit: one or more hostsim builds and
ngspice's built-in transistor on the switching cells and the DC sweep of
bench/compare.

  scaling.py [--cells 1,10,100] [--repeat 3] [--no-ngspice] [--dc-points 10000] \\
             NAME=HOSTSIM [NAME=HOSTSIM ...]

The netlists are those of bench/compare/bench.py. The runs of one workload
alternate between the simulators (a, b, c, a, b, c, ...), so that the
machine's load falls on all alike; the median wall time is reported, with
the Newton iterations, the time per iteration and per iteration and cell,
and the matrix figures hostsim prints with --stats. Prints Markdown.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "compare"))
import bench  # noqa: E402  (the netlist generators)


def run(command, cwd, timeout):
    start = time.perf_counter()
    try:
        proc = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    wall = time.perf_counter() - start
    return (wall if proc.returncode == 0 else None), proc.stdout


def matrix_figures(text):
    m = re.search(r"matrix \(real\): (\d+) unknowns(?: \((\d+) more eliminated inside devices\))?, "
                  r"nnz\(A\) (\d+), nnz\(L\+U\) (\d+), (\d+) blocks \(largest (\d+)\), "
                  r"(\d+) off-diagonal pivots; (\d+) full factorisations, (\d+) refactorisations, (\d+) refactorisations refused",
                  text)
    if not m:
        return None
    keys = ["unknowns", "eliminated", "nnz_a", "nnz_lu", "blocks", "largest", "offdiag", "full", "refactor", "refused"]
    return dict(zip(keys, (int(g or 0) for g in m.groups())))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("hostsims", nargs="+", help="NAME=PATH of a hostsim")
    p.add_argument("--cells", default="1,10,100")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--dc-points", type=int, default=10000)
    p.add_argument("--no-ngspice", action="store_true")
    p.add_argument("--timeout", type=float, default=600)
    p.add_argument("--workdir")
    args = p.parse_args()
    sims = [tuple(h.split("=", 1)) for h in args.hostsims]
    work = args.workdir or tempfile.mkdtemp(prefix="hostsim-scaling.")
    os.makedirs(work, exist_ok=True)

    workloads = [(f"switch x{n}", n, {"hostsim": bench.switch_netlist("hostsim", n),
                                      "ngspice": bench.switch_netlist("ngspice-builtin", n)})
                 for n in (int(c) for c in args.cells.split(","))]
    workloads.append((f"DC sweep {args.dc_points}", 1, {"hostsim": bench.dc_netlist("hostsim", args.dc_points),
                                                        "ngspice": bench.dc_netlist("ngspice-builtin", args.dc_points)}))
    print("| workload | simulator | wall [s] | ÷ ngspice | Newton iterations | µs per iteration | "
          "µs per iteration and cell | nnz(A) | nnz(L+U) | blocks (largest) | off-diagonal pivots | "
          "full / refactorisations (refused) |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, cells, netlists in workloads:
        entries = [(label, "hostsim", path) for label, path in sims]
        if not args.no_ngspice:
            entries.append(("ngspice-builtin", "ngspice", "ngspice"))
        commands = {}
        for label, kind, path in entries:
            folder = os.path.join(work, re.sub(r"\W+", "_", name) + "-" + label)
            os.makedirs(folder, exist_ok=True)
            netlist = os.path.join(folder, "circuit.cir")
            bench.write(netlist, None, netlists[kind])
            commands[label] = (folder, [path, netlist, "-o", os.path.join(folder, "out"), "--quiet", "--stats",
                                        "--no-plot"] if kind == "hostsim" else ["ngspice", "-b", netlist])
        walls = {label: [] for label, _, _ in entries}
        texts = {}
        repeat = args.repeat if cells < 1000 else 1
        for _ in range(repeat):
            for label, _, _ in entries:
                folder, command = commands[label]
                wall, text = run(command, folder, args.timeout)
                walls[label].append(wall)
                texts[label] = text
        reference = None
        if not args.no_ngspice and None not in walls["ngspice-builtin"]:
            reference = statistics.median(walls["ngspice-builtin"])
        for label, kind, _ in entries:
            if None in walls[label]:
                print(f"| {name} | {label} | failed or stopped | | | | | | | | | |")
                continue
            wall = statistics.median(walls[label])
            text = texts[label]
            if kind == "hostsim":
                m = re.search(r"Newton iterations: (\d+)", text)
            else:
                m = re.search(r"Total iterations = (\d+)", text) or re.search(r"Transient iterations = (\d+)", text)
            iterations = int(m.group(1)) if m else None
            per = wall / iterations * 1e6 if iterations else None
            fig = matrix_figures(text) if kind == "hostsim" else None
            ratio = f"{wall / reference:.2f}" if reference else ""
            cols = [name, label, f"{wall:.3f}", ratio, str(iterations or ""), f"{per:.1f}" if per else "",
                    f"{per / cells:.2f}" if per else ""]
            if fig:
                cols += [str(fig["nnz_a"]), str(fig["nnz_lu"]), f"{fig['blocks']} ({fig['largest']})", str(fig["offdiag"]),
                         f"{fig['full']} / {fig['refactor']} ({fig['refused']})"]
            else:
                cols += ["", "", "", "", ""]
            print("| " + " | ".join(cols) + " |", flush=True)


if __name__ == "__main__":
    main()
