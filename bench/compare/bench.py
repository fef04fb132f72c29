#!/usr/bin/env python3
"""Whole-simulation comparison of hostsim with the plug-in against ngspice.

Three simulators run the same circuits at the same tolerances:

  hostsim          the plug-in, loaded by hostsim (instances evaluated on
                   several threads from 16 instances on);
  hostsim-1thread  the same on one thread (--threads 1), as ngspice runs;
  ngspice-eq       ngspice on the equivalent netlist of the model
                   (validation/equivalent.lib: the same equations);
  ngspice-builtin  ngspice with its own bipolar transistor and diode, what a
                   user would pick instead.

Workloads: an inductive-load switch with free-wheeling diode (the half bridge
of examples/inductive_switch.cir, without the thermal network, which neither
ngspice netlist has) replicated 1, 10, 100 and 1000 times, each cell with its
own load and its own pair of devices; the double-pulse test of
examples/double_pulse.cir (catalogue defaults; hostsim and ngspice-builtin
only), replicated alike; and a DC sweep of 10,000 points of one transistor's
output characteristic.

For each run: wall time (median of the rounds, each round running every
simulator of the case once, in turn), Newton iterations,
accepted and rejected time points, time per Newton iteration. hostsim's
figures come from --stats, ngspice's from 'rusage all'. Prints Markdown.
"""

import argparse
import math
import os
import platform
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EQUIVALENT = os.path.join(ROOT, "validation", "equivalent.lib")

# Same tolerances, integration method and largest step everywhere; these are
# the defaults of both simulators, written out.
OPTIONS = ".options reltol=1e-3 abstol=1e-12 vntol=1e-6 chgtol=1e-14 trtol=7 method=trap"
TRAN = ".tran 0.1u 200u 0 1u"

# The switch: the example's transistor, thermal network off.
PLUGIN_MODEL = (
    ".model sw bjtplugin TYPE_BJT=1 TYPE_FWD=1 TYPE_DYN=1 TYPE_THERM=0 BN0=100 BI0=2 VEARLY=1e3\n"
    "+ M_BJT=1.35 ISAT0_BJT=1e-14 RBASE=1 M_FWD=1.35 ISAT0_FWD=1e-14 RB_FWD=10m\n"
    "+ TEMPAMB=27 TEMP0=27\n"
    "+ C0_BE=1n VDIFF_BE=0.6 ALPHA_BE=0.5 DELTA_BE=0.6\n"
    "+ C0_BC=100p VDIFF_BC=0.6 ALPHA_BC=0.5 DELTA_BC=0.1\n"
    "+ C0_CE=100p VDIFF_CE=0.6 ALPHA_CE=0.5 DELTA_CE=0.4\n"
    "+ TAU_BE=50n TAU_BC=200n")
EQ_TRANSISTOR = (
    "eq_npn_dyn bn0=100 bi0=2 vearly=1e3 m=1.35 isat0=1e-14 rbase=1 tamb=27 t0=27 tsim=27"
    " c0_be=1n c0_bc=100p c0_ce=100p tau_be=50n tau_bc=200n")
EQ_DC_TRANSISTOR = "eq_npn bn0=100 bi0=2 vearly=1e3 m=1.35 isat0=1e-14 rbase=1 tamb=27 t0=27 tsim=27"
EQ_DIODE = "eq_fwd m=1.35 isat0=1e-14 rb=10m tamb=27 t0=27 tsim=27 leak=1"
BUILTIN_MODELS = (
    ".model qsw npn (is=1e-14 bf=100 br=2 nf=1.35 nr=1.35 vaf=1e3 var=1e3 rb=1\n"
    "+ cje=1n vje=0.6 mje=0.5 cjc=100p vjc=0.6 mjc=0.5 tf=50n tr=200n)\n"
    ".model dfw d (is=1e-14 n=1.35 rs=10m cjo=100p vj=0.6 m=0.5)")

# The double-pulse test: the plug-in at its catalogue defaults (TEMPAMB
# follows TEMP, 27 degrees; TEMP0 20) and ngspice's elements with the
# nearest parameters. The built-in transistor has no collector-emitter
# capacitance: for the low-side switch, whose emitter is ground, the
# substrate junction (collector to ground) stands in for C0_CE; for the
# upper device the diode's junction capacitance does.
DP_TRAN = ".tran 10n 40u 0 20n"
DP_PLUGIN_MODEL = ".model q bjtplugin"
DP_BUILTIN_MODELS = (
    ".model qdp npn (is=1e-14 bf=250 br=2 nf=1.35 nr=1.35 vaf=1e6 var=1e6 rb=1m eg=1.1\n"
    "+ cje=100p vje=0.6 mje=0.5 cjc=10p vjc=0.6 mjc=0.5 tf=1n tr=1n)\n"
    ".model qdplow npn (is=1e-14 bf=250 br=2 nf=1.35 nr=1.35 vaf=1e6 var=1e6 rb=1m eg=1.1\n"
    "+ cje=100p vje=0.6 mje=0.5 cjc=10p vjc=0.6 mjc=0.5 tf=1n tr=1n cjs=100p vjs=0.6 mjs=0.5)\n"
    ".model ddp d (is=1e-14 n=1.35 rs=10m cjo=100p vj=0.6 m=0.5 eg=1.1)")

SIMULATORS = ["hostsim", "hostsim-1thread", "ngspice-eq", "ngspice-builtin"]
# ngspice-eq has no netlist of the catalogue defaults.
DP_SIMULATORS = ["hostsim", "hostsim-1thread", "ngspice-builtin"]
WORKLOADS = ["switch", "double-pulse", "dc"]


def transistor(sim, name, b, e, c):
    """One switch with its free-wheeling diode, in each simulator's terms."""
    if sim.startswith("hostsim"):
        return [f"N{name} {b} {e} {c} sw"]
    if sim == "ngspice-eq":
        return [f"X{name} {b} {e} {c} {EQ_TRANSISTOR}", f"XD{name} {e} {c} {EQ_DIODE}"]
    return [f"Q{name} {c} {b} {e} qsw", f"D{name} {e} {c} dfw"]


def switch_netlist(sim, cells):
    lines = [f"Inductive-load switch, {cells} cells", "VDC vdc 0 DC 100",
             "VG g 0 PULSE(-5 5 10u 200n 200n 20u 50u)"]
    for k in range(1, cells + 1):
        lines += [f"L{k} vdc load{k} 1m", f"RS{k} load{k} mid{k} 5", f"RB{k} g b{k} 20"]
        lines += transistor(sim, f"{k}a", f"b{k}", "0", f"mid{k}")
        lines += transistor(sim, f"{k}b", f"top{k}", f"mid{k}", "vdc")
        lines += [f"RBH{k} top{k} mid{k} 1"]
    return lines + footer(sim, TRAN)


def double_pulse_netlist(sim, cells):
    """A low-side switch driven through 10 ohm on a 100 uH load; the upper
    device, base tied to its emitter through 10 ohm, is the free-wheeling
    diode. Two gate pulses: turn-off at about 32 A, turn-on against the
    conducting diode, turn-off at about 64 A."""
    lines = [f"Double-pulse test, {cells} cells", "VDC vdc 0 DC 400",
             "VG g 0 PULSE(-5 5 2u 100n 100n 8u 20u)"]
    for k in range(1, cells + 1):
        lines += [f"L{k} vdc mid{k} 100u", f"RG{k} g b{k} 10", f"RBH{k} bh{k} mid{k} 10"]
        if sim.startswith("hostsim"):
            lines += [f"N{k}a b{k} 0 mid{k} q", f"N{k}b bh{k} mid{k} vdc q TYPE_FWD=1"]
        else:
            lines += [f"Q{k}a mid{k} b{k} 0 qdplow",
                      f"Q{k}b vdc bh{k} mid{k} qdp", f"D{k}b mid{k} vdc ddp"]
    return lines + footer(sim, DP_TRAN, DP_PLUGIN_MODEL, DP_BUILTIN_MODELS, tnom=20)


def dc_netlist(sim, points):
    stop = (points - 1) * 0.001
    lines = ["Output characteristic, one transistor", "IB 0 b DC 50u", "VCE c 0 DC 0"]
    if sim == "ngspice-eq":
        lines += [f"X1 b 0 c {EQ_DC_TRANSISTOR}", f"XD1 0 c {EQ_DIODE}"]
    else:
        lines += transistor(sim, "1", "b", "0", "c")
    return lines + footer(sim, f".dc VCE -0.5 {stop - 0.5:.3f} 0.001")


def footer(sim, analysis, plugin_model=PLUGIN_MODEL, builtin_models=BUILTIN_MODELS, tnom=27):
    lines = [OPTIONS, analysis]
    if sim.startswith("hostsim"):
        # What ngspice writes by default: node voltages and branch currents.
        lines += [plugin_model, ".save v(*) i(*)"]
    elif sim == "ngspice-eq":
        lines.insert(0, f".include {EQUIVALENT}")
        lines.insert(1, f".options temp=27 tnom={tnom}")
    else:
        lines += [builtin_models, f".options temp=27 tnom={tnom}"]
    if not sim.startswith("hostsim"):
        lines += [".control", "run", "write result.raw", "rusage all", "quit", ".endc"]
    return lines + [".end"]


def write(path, head, lines):
    with open(path, "w") as f:
        f.write(head[0] + "\n" if head else "")
        f.write("\n".join(lines) + "\n")


def run_one(sim, netlist, work, args):
    if sim.startswith("hostsim"):
        command = [args.hostsim, netlist, "-o", os.path.join(work, "out"), "--quiet", "--stats", "--no-plot"]
        if sim == "hostsim-1thread":
            command += ["--threads", "1"]
        if args.plugin:
            command += ["--plugin", args.plugin]
    else:
        command = [args.ngspice, "-b", netlist]
    start = time.perf_counter()
    try:
        proc = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return float("nan"), {"iterations": None, "accepted": None, "rejected": None,
                              "failed": f"stopped after {args.timeout:g} s"}
    wall = time.perf_counter() - start
    stats = parse_stats(sim, proc.stdout)
    stats["failed"] = None
    if proc.returncode != 0 or stats["iterations"] is None or "aborted" in proc.stdout:
        m = re.search(r"[Tt]imestep too small; (time = [0-9.e+-]+|initial timepoint)", proc.stdout)
        stats["failed"] = "timestep too small at " + (m.group(1) if m else "?") if m else "failed"
        print(f"{sim} failed on {netlist}: {stats['failed']}", file=sys.stderr)
    return wall, stats


def parse_stats(sim, text):
    def number(pattern):
        m = re.search(pattern, text)
        return int(m.group(1)) if m else None
    if sim.startswith("hostsim"):
        it = number(r"Newton iterations: (\d+)")
        m = re.search(r"steps: (\d+) accepted, (\d+) rejected by truncation error, (\d+) by Newton", text)
        acc, rej = (int(m.group(1)), int(m.group(2)) + int(m.group(3))) if m else (None, None)
        return {"iterations": it, "accepted": acc, "rejected": rej}
    tran = number(r"Transient iterations = (\d+)")
    total = number(r"Total iterations = (\d+)")
    return {"iterations": total if total is not None else tran,
            "accepted": number(r"Accepted timepoints = (\d+)"),
            "rejected": number(r"Rejected timepoints = (\d+)")}


def measure_alternating(simulators, netlist_of, name, args):
    """Runs the simulators of one case in turn, round after round, so that
    each sees the machine's load of the same minutes; a simulator that fails
    (or is stopped at the timeout) drops out. Returns {sim: (median wall, stats)}."""
    netlists = {}
    for sim in simulators:
        work = os.path.join(args.workdir, f"{name}-{sim}")
        os.makedirs(work, exist_ok=True)
        netlists[sim] = (os.path.join(work, "circuit.cir"), work)
        write(netlists[sim][0], None, netlist_of(sim))
    walls = {sim: [] for sim in simulators}
    stats = {}
    for _ in range(args.repeat):
        for sim in simulators:
            if stats.get(sim, {}).get("failed"):
                continue
            wall, stats[sim] = run_one(sim, *netlists[sim], args)
            walls[sim].append(wall)
    return {sim: (statistics.median(walls[sim]), stats[sim]) for sim in simulators}


def fmt(x, digits=3):
    if x is None:
        return "-"
    if isinstance(x, int):
        return f"{x:,}".replace(",", " ")
    return f"{x:.{digits}g}"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--hostsim", required=True)
    p.add_argument("--plugin")
    p.add_argument("--ngspice", default="ngspice")
    p.add_argument("--workdir", required=True)
    p.add_argument("--repeat", type=int, default=5, help="rounds of alternating runs; the median is shown")
    p.add_argument("--cells", default="1,10,100,1000")
    p.add_argument("--workloads", default=",".join(WORKLOADS),
                   help="comma-separated, of " + ", ".join(WORKLOADS))
    p.add_argument("--dc-points", type=int, default=10000)
    p.add_argument("--timeout", type=float, default=300, help="seconds before a run is stopped")
    args = p.parse_args()
    args.hostsim = os.path.abspath(args.hostsim)
    if args.plugin:
        args.plugin = os.path.abspath(args.plugin)
    os.makedirs(args.workdir, exist_ok=True)
    cells = [int(x) for x in args.cells.split(",")]
    workloads = args.workloads.split(",")
    unknown = [w for w in workloads if w not in WORKLOADS]
    if unknown:
        p.error("unknown workload " + ", ".join(unknown))

    # Replicated workloads: label, name of the scratch folders, netlist, simulators.
    replicated = {"switch": ("switching transient", "switch", switch_netlist, SIMULATORS),
                  "double-pulse": ("double pulse", "dpulse", double_pulse_netlist, DP_SIMULATORS)}
    replicated = [replicated[w] for w in WORKLOADS if w in workloads and w in replicated]
    rows = []  # (workload, cells, sim, wall, stats)
    for label, folder, netlist, simulators in replicated:
        for n in cells:
            results = measure_alternating(simulators, lambda sim: netlist(sim, n), f"{folder}{n}", args)
            for sim in simulators:
                wall, stats = results[sim]
                rows.append((label, n, sim, wall, stats))
                print(f"  {folder} x{n:<5d} {sim:16s} {wall:8.3f} s", file=sys.stderr)
    if "dc" in workloads:
        results = measure_alternating(SIMULATORS, lambda sim: dc_netlist(sim, args.dc_points), "dc", args)
        for sim in SIMULATORS:
            wall, stats = results[sim]
            rows.append((f"DC sweep, {args.dc_points} points", 1, sim, wall, stats))
            print(f"  dc               {sim:16s} {wall:8.3f} s", file=sys.stderr)

    host_wall = {(r[0], r[1]): r[3] for r in rows if r[2] == "hostsim"}
    print("| workload | cells | simulator | wall [s] | hostsim ÷ this | Newton iterations | accepted | rejected | µs per iteration |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    for workload, n, sim, wall, st in rows:
        if st["failed"]:
            print(f"| {workload} | {n} | {sim} | {st['failed']} | - | {fmt(st['iterations'])} | "
                  f"{fmt(st['accepted'])} | {fmt(st['rejected'])} | - |")
            continue
        ratio = host_wall[(workload, n)] / wall
        ratio = "-" if math.isnan(ratio) else f"{ratio:.2f}"
        per_it = wall / st["iterations"] * 1e6 if st["iterations"] else None
        print(f"| {workload} | {n} | {sim} | {wall:.3f} | {ratio} | {fmt(st['iterations'])} | "
              f"{fmt(st['accepted'])} | {fmt(st['rejected'])} | {fmt(per_it)} |")
    for label, _, _, simulators in replicated:
        growth_table(label, simulators, cells, rows)


def growth_table(label, simulators, cells, rows):
    print()
    print(f"Growth with the cell count ({label}): wall time per cell relative to one cell,"
          " and the exponent k of time ~ cells^k between the last two sizes that finished.")
    print()
    print("| simulator | " + " | ".join(f"{n} cells" for n in cells) + " | k |")
    print("|---|" + "---:|" * (len(cells) + 1))
    for sim in simulators:
        walls = []
        for n in cells:
            r = next(r for r in rows if r[0] == label and r[1] == n and r[2] == sim)
            walls.append(float("nan") if r[4]["failed"] else r[3])
        per_cell = [w / n / (walls[0] / cells[0]) for w, n in zip(walls, cells)]
        finite = [(n, w) for n, w in zip(cells, walls) if not math.isnan(w)]
        k = (math.log(finite[-1][1] / finite[-2][1]) / math.log(finite[-1][0] / finite[-2][0])
             if len(finite) > 1 else float("nan"))
        print(f"| {sim} | " + " | ".join("-" if math.isnan(x) else f"{x:.3g}" for x in per_cell) +
              (" | - |" if math.isnan(k) else f" | {k:.2f} |"))


if __name__ == "__main__":
    main()
