#!/usr/bin/python3
"""The plug-in in ngspice (through bjtmodel.osdi) against hostsim.

Every case is a netlist that both simulators run with the same element and
.model lines: an example from examples/ or a netlist of this folder.
ngspice loads the adapter from the .spiceinit of its work folder and runs
a copy in which hostsim's output lines (.plot, .meas) give way to .save
lines for every node, every source current and the case's outputs of each
plug-in instance (N1.IC in hostsim, @n1[ic] in ngspice). Options a case
names for one side are added to that side's copy alone.

  op, dc, ac   point by point, within 1e-3 (ac as complex numbers);
  tran         ngspice's points against a refined hostsim run, within
               1e-2: a point agrees where hostsim's curve, within the
               case's time tolerance around it, comes within the limit of
               it (an edge of 400 V in 15 ns moves 0.3 V in 10 ps, which no
               pointwise comparison of two step controls survives).

A point's difference is |a - b| / max(|a|, |b|, floor), with the case's
floors for voltages and currents (of nodes and of outputs) and 1 % of the
full scale for other outputs.
Outputs that book the steps themselves (energies, step clock, DELTA_T) are
not compared: they follow each simulator's time points.

Exit status: 0 when every case agrees, 1 otherwise, 77 when no ngspice with
OSDI is found (--ngspice, $NGSPICE_OSDI, build/ngspice-osdi/bin/ngspice).
"""

import argparse
import bisect
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "language"))
import compare as language  # noqa: E402  (reads both simulators' results)

SKIP = 77
LINEAR_LIMIT, TRAN_LIMIT = 1e-3, 1e-2
OUTPUT_FLOOR = 1e-2  # of an output's full scale
# Refined hostsim transients, and ngspice where its default step control
# leaves the edges coarse; gear2 for both where the trapezoidal rule rings.
GEAR_HOST = "method=gear reltol=1e-6"
GEAR_NG = "method=gear reltol=1e-5 abstol=1e-9"


@dataclass
class Case:
    name: str
    netlist: str  # relative to the repository
    outputs: list = field(default_factory=list)  # compared for every plug-in instance
    host_options: str = ""
    ng_options: str = ""
    vfloor: float = 1e-6
    ifloor: float = 1e-9
    time_tolerance: float = 0.0  # seconds, tran only


CASES = [
    # ngspice's AC plot would hold the outputs as reals among complex
    # vectors: cases with .ac compare nodes and sources alone.
    Case("ce_amplifier", "examples/ce_amplifier.cir"),
    Case("output_characteristics", "examples/output_characteristics.cir", ["IC", "IB", "VBE"],
         ifloor=1e-6),
    Case("pnp_output_characteristics", "examples/pnp_output_characteristics.cir", ["IC", "IB", "VBE"],
         ifloor=1e-6),
    Case("temperature_sweep", "validation/osdi/temperature_sweep.cir", ["IB", "IC", "TEMPJNCT"],
         ifloor=1e-9),
    Case("ac_pnp_amplifier", "validation/cases/ac_pnp_amplifier.host.cir"),
    Case("double_pulse", "examples/double_pulse.cir", ["IC", "IB", "VCE", "PEL"],
         GEAR_HOST, GEAR_NG, vfloor=4.0, ifloor=0.5, time_tolerance=1e-9),
    Case("double_pulse_driver", "examples/double_pulse_driver.cir", ["IC", "VCE"],
         GEAR_HOST, GEAR_NG, vfloor=4.0, ifloor=0.5, time_tolerance=1e-9),
    Case("inductive_switch", "examples/inductive_switch.cir", ["IC", "VCE", "TEMPJNCT", "TEMPC"],
         GEAR_HOST, GEAR_NG, vfloor=1.0, ifloor=0.1, time_tolerance=0.5e-9),
    Case("fault_latch", "validation/osdi/fault_latch.cir", ["IC", "IB", "FAULT_IC", "FAULT_VCE"],
         "reltol=1e-5", "", vfloor=0.1, ifloor=0.05, time_tolerance=2e-6),
]

# Output lines of hostsim's netlists, which ngspice reads otherwise.
HOST_ONLY = re.compile(r"^\s*\.(plot|meas|measure|print|probe)\b", re.I)


class Failure(Exception):
    pass


def instances(lines):
    """Names of the plug-in instances, top level and in subcircuits, as
    hostsim names them (N1, N.X1.N1) and ngspice (n1, n.x1.n1)."""
    top, cells, calls, cell = [], {}, [], None
    for line in lines[1:]:
        t = line.split()
        if not t or t[0].startswith("*"):
            continue
        word = t[0].lower()
        if word == ".subckt":
            cell = t[1].lower()
            cells[cell] = []
        elif word == ".ends":
            cell = None
        elif word[0] == "n":
            (cells[cell] if cell else top).append(t[0])
        elif word[0] == "x" and not cell:
            calls.append((t[0], t[-1].lower() if "=" not in t[-1] else
                          next(w for w in reversed(t) if "=" not in w).lower()))
    names = list(top)
    for call, cell in calls:
        names += [f"N.{call}.{n}" for n in cells.get(cell, [])]
    return names


def netlist_copy(case, lines, options, drop_output_lines, extra):
    out, dropping = [], False
    for number, line in enumerate(lines):
        if number > 0 and line.lstrip().startswith("+") and dropping:
            continue
        dropping = number > 0 and drop_output_lines and bool(HOST_ONLY.match(line))
        if dropping:
            continue
        if line.strip().lower() == ".end":
            if options:
                out.append(f".options {options}")
            out.extend(extra)
        out.append(line)
    return out


def ngspice_key(name):
    """@n1[ic] as ngspice writes it (inside v() or i() or bare)."""
    key = name.strip().lower()
    m = re.fullmatch(r"[vi]\((@.*)\)", key)
    return m.group(1) if m else language.vector_key(key) if not key.startswith("@") else key


def read_ngspice(raw):
    results = {}
    for plot in language.read_raw(raw):
        if plot.kind in results:
            raise Failure(f"ngspice wrote two {plot.kind} plots")
        plot.vectors = {ngspice_key(k): v for k, v in plot.vectors.items()}
        results[plot.kind] = plot
    return results


def read_host(outdir):
    results = language.read_hostsim(outdir)
    for r in results.values():
        for name in list(r.sweeps):
            m = re.fullmatch(r"(.+)\.([A-Z_]+)", name)
            if m:
                r.vectors[f"@{m.group(1).lower()}[{m.group(2).lower()}]"] = r.sweeps.pop(name)
    return results


def run(cmd, cwd, env=None):
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=600)
    with open(os.path.join(cwd, os.path.basename(cmd[0]) + ".log"), "w") as f:
        f.write(proc.stdout)
    return proc


NGSPICE_TROUBLE = re.compile(r"error|abort|too small|singular|cannot|can't|not found|no such|bjtmodel\.osdi",
                             re.I)


def simulate(case, work, args):
    with open(os.path.join(REPO, case.netlist)) as f:
        lines = f.read().splitlines()
    names = instances(lines)
    saves = [".save all"] + [f".save @{n.lower()}[{o.lower()}]" for n in names for o in case.outputs]
    ng_dir, host_dir = os.path.join(work, "ngspice"), os.path.join(work, "hostsim")
    os.makedirs(ng_dir)
    with open(os.path.join(ng_dir, ".spiceinit"), "w") as f:
        f.write(f"osdi {args.adapter}\n")
    with open(os.path.join(ng_dir, "case.cir"), "w") as f:
        f.write("\n".join(netlist_copy(case, lines, case.ng_options, True, saves)) + "\n")
    with open(os.path.join(work, "host.cir"), "w") as f:
        f.write("\n".join(netlist_copy(case, lines, case.host_options, False, [])) + "\n")
    env = dict(os.environ, SPICE_ASCIIRAWFILE="1")
    proc = run([args.ngspice, "-b", "-r", "case.raw", "case.cir"], ng_dir, env)
    trouble = [l.strip() for l in proc.stdout.splitlines() if NGSPICE_TROUBLE.search(l)]
    if proc.returncode != 0 or trouble or not os.path.exists(os.path.join(ng_dir, "case.raw")):
        raise Failure(f"ngspice failed ({proc.returncode}): " + "; ".join(trouble[:3]))
    proc = run([args.hostsim, "host.cir", "-o", host_dir, "--no-plot", "--quiet", "--plugin", args.plugin], work)
    if proc.returncode != 0:
        raise Failure("hostsim failed: " + proc.stdout.strip().splitlines()[-1:][0] if proc.stdout.strip() else "")
    return read_host(host_dir), read_ngspice(os.path.join(ng_dir, "case.raw")), names


VOLTAGE_OUTPUTS = {"vbe", "vbc", "vce"}
CURRENT_OUTPUTS = {"ic", "ib", "i_c", "i_b"}


def floor_of(case, key, a_values, b_values):
    """The case's floors for voltages and currents, nodes and outputs alike;
    1 % of the full scale for other outputs."""
    output = re.fullmatch(r"@.*\[(.*)\]", key)
    if key.startswith("v(") or output and output.group(1) in VOLTAGE_OUTPUTS:
        return case.vfloor
    if key.startswith("i(") or output and output.group(1) in CURRENT_OUTPUTS:
        return case.ifloor
    return OUTPUT_FLOOR * max([abs(x) for x in a_values + b_values] + [1e-300])


def tube_distance(times, values, t, a, tolerance):
    """How far a lies from the curve (times, values) over [t - tolerance, t + tolerance]."""
    lo, hi = t - tolerance, t + tolerance
    inside = [language.interpolate(times, values, x) for x in (lo, t, hi) if times[0] <= x <= times[-1]]
    j, k = bisect.bisect_left(times, lo), bisect.bisect_right(times, hi)
    inside += values[j:k]
    inside = [v for v in inside if v is not None]
    if not inside:
        return None
    low, high = min(inside), max(inside)
    return 0.0 if low <= a <= high else min(abs(a - low), abs(a - high))


def compare(case, host, ng, worst):
    for kind, b in ng.items():
        if kind not in host:
            raise Failure(f"hostsim wrote no {kind} result")
        a = host[kind]
        keys = [k for k in b.vectors if k in a.vectors and not (kind == "ac" and k.startswith("@"))]
        wanted = {k for k in b.vectors if k.startswith("@") or k.startswith("v(") and "#" not in k} - set(keys)
        if kind != "ac" and wanted:
            raise Failure(f"{kind}: hostsim has no {', '.join(sorted(wanted))}")
        if kind != "tran":
            language.same_points(a.scale, b.scale, f"{kind} sweep")
        for key in keys:
            av, bv = a.vectors[key], b.vectors[key]
            if kind == "ac":
                floor = language.AC_FLOOR * max(abs(x) for x in av + bv)
            else:
                floor = floor_of(case, key, av, bv)
            mine = worst.setdefault(kind, language.Worst())
            if kind != "tran":
                for k, x in enumerate(av):
                    mine.add(language.relative(x, bv[k], floor),
                             f"{kind} {key} at point {k}: hostsim {language.fmt(x)}, ngspice {language.fmt(bv[k])}")
                continue
            # ngspice's points against the refined hostsim curve.
            for k, y in enumerate(bv):
                d = tube_distance(a.scale, av, b.scale[k], y, case.time_tolerance)
                if d is not None:
                    mine.add(d / max(abs(y), floor), f"{key} at {b.scale[k]:.7g} s: ngspice {language.fmt(y)}, "
                                                    f"{d:.3g} from hostsim's curve")


def has_osdi(ngspice):
    try:
        proc = subprocess.run([ngspice, "-p"], input="osdi\nquit\n", stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "too few args" in proc.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    build = os.path.join(REPO, "build")
    parser.add_argument("--hostsim", default=os.path.join(build, "hostsim"))
    parser.add_argument("--plugin", default=os.path.join(build, "libbjtmodel.so"))
    parser.add_argument("--adapter", default=os.path.join(build, "bjtmodel.osdi"))
    parser.add_argument("--ngspice", default=os.environ.get("NGSPICE_OSDI") or
                        os.path.join(build, "ngspice-osdi", "bin", "ngspice"))
    parser.add_argument("--workdir", default=os.path.join(os.getcwd(), "osdi_validation"))
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    args = parser.parse_args()
    for name in ("hostsim", "plugin", "adapter"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if not os.access(args.ngspice, os.X_OK) or not has_osdi(args.ngspice):
        print(f"no ngspice with OSDI at {args.ngspice} (scripts/build_ngspice_osdi.sh builds one): skipped")
        return SKIP
    cases = [c for c in CASES if not args.case or c.name in args.case]
    failed = 0
    print(f"{'case':28s} {'analysis':8s} {'points':>7s} {'largest':>9s} {'limit':>7s}")
    for case in cases:
        work = os.path.join(os.path.abspath(args.workdir), case.name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        worst, case_failed = {}, False
        try:
            host, ng, _ = simulate(case, work, args)
            compare(case, host, ng, worst)
        except (Failure, OSError, ValueError, KeyError, IndexError, subprocess.TimeoutExpired) as e:
            failed += 1
            print(f"{case.name:28s} FAIL: {e}")
            continue
        for kind, w in sorted(worst.items()):
            limit = TRAN_LIMIT if kind == "tran" else LINEAR_LIMIT
            ok = w.value <= limit
            case_failed |= not ok
            print(f"{case.name:28s} {kind:8s} {w.points:7d} {w.value:9.2e} {limit:7.0e}  {'ok' if ok else 'FAIL'}")
            if not ok:
                print(f"    largest: {w.where}")
        failed += case_failed
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
