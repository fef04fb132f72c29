#!/usr/bin/env python3
"""Cross-validation of hostsim and the device model against ngspice.

Every case is one circuit written twice: cases/NAME.host.cir for hostsim
with the plug-in, and cases/NAME.ngspice.cir for ngspice with the equivalent
netlist of equivalent.lib. Both are run, and the curves are compared point by
point:

  currents  relative difference |a - b| / max(|a|, |b|) at every point where
            either current is above the current floor (1 nA);
  voltages  |a - b| / max(|a|, |b|, 1 mV);
  AC        complex node voltages and source currents, |a - b| / max(|a|, |b|)
            where either magnitude is above 1e-12.

The DC cases put the equivalent netlist in ngspice's own elements: diodes,
sensing sources, behavioural transport and ohmic-regime sources, resistors.
The AC cases let hostsim solve the operating point and write each instance's
operating-point file, then give ngspice the small-signal network with the
values of that file (oppoint.inc, written here before ngspice runs).

Exit status: 0 when every case agrees within its tolerance (and every case
marked as a known disagreement still disagrees), 1 otherwise, 77 when ngspice
is not installed (the test is then skipped).
"""

import argparse
import cmath
import csv
import math
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "cases")
SKIP = 77
CURRENT_FLOOR = 1e-9
VOLTAGE_FLOOR = 1e-3
AC_FLOOR = 1e-12


@dataclass
class Case:
    name: str
    kind: str  # "dc" or "ac"
    # (hostsim column, ngspice vector); a leading "-" on the ngspice side
    # negates it.
    currents: list = field(default_factory=list)
    voltages: list = field(default_factory=list)
    tolerance: float = 1e-4
    # A disagreement traced to the plug-in or the host: the case is reported
    # and must go on disagreeing, so that the mark is removed with the fix.
    known: str = ""


# Terminal currents: the swept or biasing sources, and the plug-in's own
# terminal outputs against the same source currents.
OUTPUT_CURRENTS = [("i(VCE)", "i(VCE)"), ("N1.IC", "-i(VCE)")]
PNP_OUTPUT_CURRENTS = [("i(VCE)", "i(VCE)"), ("N1.IC", "i(VCE)")]
INPUT_CURRENTS = [("i(VBE)", "i(VBE)"), ("i(VCE)", "i(VCE)"),
                  ("N1.IB", "-i(VBE)"), ("N1.IC", "-i(VCE)")]
PNP_INPUT_CURRENTS = [("i(VBE)", "i(VBE)"), ("i(VCE)", "i(VCE)"),
                      ("N1.IB", "i(VBE)"), ("N1.IC", "i(VCE)")]
BASE_VOLTAGE = [("v(b)", "v(b)")]
AMPLIFIER = ["v(b)", "v(e)", "v(c)", "v(out)", "i(VIN)", "i(VCC)"]

CASES = [
    Case("npn_output", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("pnp_output", "dc", PNP_OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_input", "dc", INPUT_CURRENTS),
    Case("pnp_input", "dc", PNP_INPUT_CURRENTS),
    Case("npn_saturation", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_reverse", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("pnp_reverse", "dc", PNP_OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_diode", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("pnp_diode", "dc", PNP_OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_leakage", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("pnp_leakage", "dc", PNP_OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_temperature", "dc", INPUT_CURRENTS),
    Case("fwd_temperature", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_output_catalogue", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("npn_reverse_catalogue", "dc", OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("pnp_output_catalogue", "dc", PNP_OUTPUT_CURRENTS, BASE_VOLTAGE),
    Case("ac_npn_amplifier", "ac", AMPLIFIER),
    Case("ac_pnp_amplifier", "ac", AMPLIFIER),
    Case("ac_diode", "ac", ["v(b)", "v(c)"]),
]


class Failure(Exception):
    pass


def run(command, cwd, what):
    proc = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        tail = "\n".join(proc.stdout.splitlines()[-20:])
        raise Failure(f"{what} failed ({proc.returncode}):\n{tail}")
    return proc.stdout


def read_hostsim_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    columns = {name: [] for name in header}
    for row in rows[1:]:
        for name, text in zip(header, row):
            columns[name].append(float(text))
    return header, columns


def read_wrdata(path):
    """ngspice wrdata with wr_singlescale and wr_vecnames: a header of names,
    then whitespace-separated numbers; a complex vector takes two columns
    (real, imaginary) under one name written twice."""
    with open(path) as f:
        lines = [line.split() for line in f if line.strip()]
    header = lines[0]
    data = [[float(x) for x in line] for line in lines[1:]]
    columns = {}
    i = 1
    while i < len(header):
        name = header[i].lower()
        if i + 1 < len(header) and header[i + 1].lower() == name:
            columns[name] = [complex(r[i], r[i + 1]) for r in data]
            i += 2
        else:
            columns[name] = [r[i] for r in data]
            i += 1
    return [r[0] for r in data], columns


def ngspice_vector(columns, name):
    sign = 1.0
    if name.startswith("-"):
        sign, name = -1.0, name[1:]
    key = name.lower()
    if key not in columns:
        raise Failure(f"ngspice wrote no vector {name}")
    return [sign * v for v in columns[key]]


def write_oppoint_include(outdir, path):
    """One .param line per value of each operating-point file in outdir,
    named INSTANCE_NAME after the file's own value names."""
    names = {12: "S_bjt", 14: "g_be", 15: "g_bc", 16: "g_ce", 17: "g_fwd",
             19: "C_be", 20: "C_bc", 21: "C_ce"}
    lines = []
    for entry in sorted(os.listdir(outdir)):
        if not (entry.startswith("ac_") and entry.endswith(".op")):
            continue
        instance = entry[3:-3]
        with open(os.path.join(outdir, entry)) as f:
            text = f.read().splitlines()
        if len(text) != 21:
            raise Failure(f"{entry} has {len(text)} lines, not 21")
        for number, name in names.items():
            value = text[number - 1].strip()
            float(value)  # a number as written, no unit suffix
            lines.append(f".param {instance}_{name}={value}")
    if not lines:
        raise Failure(f"hostsim wrote no operating-point file into {outdir}")
    with open(path, "w") as f:
        f.write("* Written from hostsim's operating-point files.\n")
        f.write("\n".join(lines) + "\n")


class Worst:
    """Largest relative difference of one kind, with where it happened."""

    def __init__(self):
        self.value, self.where, self.points = 0.0, "", 0

    def add(self, rel, where):
        self.points += 1
        if rel > self.value or not math.isfinite(rel):
            self.value, self.where = rel, where


def relative(a, b, floor):
    scale = max(abs(a), abs(b), floor)
    return abs(a - b) / scale


def compare_dc(case, work, args):
    # ngspice first: a netlist it cannot run is the case's fault, not hostsim's.
    run([args.ngspice, "-b", netlist(case, "ngspice")], work, "ngspice")
    sweep, ng = read_wrdata(os.path.join(work, "ngspice.txt"))
    hostdir = os.path.join(work, "host")
    run(hostsim_command(args, case, hostdir), work, "hostsim")
    header, host = read_hostsim_csv(os.path.join(hostdir, "dc.csv"))
    n = len(host[header[0]])
    if len(sweep) != n:
        raise Failure(f"hostsim has {n} points, ngspice {len(sweep)}")
    outer = header[1] if len(header) > 1 and header[1] in host and not header[1].startswith(("v(", "i(")) else None
    for k in range(n):
        if abs(sweep[k] - host[header[0]][k]) > 1e-9 * max(1.0, abs(sweep[k])):
            raise Failure(f"sweep points differ at row {k}: {host[header[0]][k]} and {sweep[k]}")

    def where(k):
        text = f"{header[0]}={host[header[0]][k]:g}"
        if outer:
            text += f" {outer}={host[outer][k]:g}"
        return text

    currents, voltages = Worst(), Worst()
    for hname, nname in case.currents:
        if hname not in host:
            raise Failure(f"hostsim wrote no column {hname}")
        a, b = host[hname], ngspice_vector(ng, nname)
        for k in range(n):
            if max(abs(a[k]), abs(b[k])) > CURRENT_FLOOR:
                currents.add(relative(a[k], b[k], 0.0), f"{hname} at {where(k)}: {a[k]:.9g} / {b[k]:.9g}")
    for hname, nname in case.voltages:
        a, b = host[hname], ngspice_vector(ng, nname)
        for k in range(n):
            voltages.add(relative(a[k], b[k], VOLTAGE_FLOOR), f"{hname} at {where(k)}: {a[k]:.9g} / {b[k]:.9g}")
    return currents, voltages


def compare_ac(case, work, args):
    hostdir = os.path.join(work, "host")
    run(hostsim_command(args, case, hostdir), work, "hostsim")
    header, host = read_hostsim_csv(os.path.join(hostdir, "ac.csv"))
    write_oppoint_include(hostdir, os.path.join(work, "oppoint.inc"))
    run([args.ngspice, "-b", netlist(case, "ngspice")], work, "ngspice")
    freq, ng = read_wrdata(os.path.join(work, "ngspice.txt"))
    hf = host["frequency"]
    if len(freq) != len(hf) or any(abs(f - g) > 1e-9 * g for f, g in zip(freq, hf)):
        raise Failure(f"frequencies differ: hostsim {len(hf)} points, ngspice {len(freq)}")
    worst = Worst()
    for quantity in case.currents:
        kind, inner = quantity[0], quantity[1:]
        mag, ph = host[f"{kind}m{inner}"], host[f"{kind}p{inner}"]
        b = ngspice_vector(ng, quantity)
        for k in range(len(hf)):
            a = cmath.rect(mag[k], math.radians(ph[k]))
            if max(abs(a), abs(b[k])) > AC_FLOOR:
                worst.add(relative(a, b[k], 0.0), f"{quantity} at {hf[k]:.6g} Hz: {a:.7g} / {b[k]:.7g}")
    return worst, Worst()


def netlist(case, side):
    return os.path.join(CASES_DIR, f"{case.name}.{side}.cir")


def hostsim_command(args, case, outdir):
    command = [args.hostsim, netlist(case, "host"), "-o", outdir, "--quiet"]
    if args.plugin:
        command += ["--plugin", args.plugin]
    return command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hostsim", required=True, help="the hostsim executable")
    parser.add_argument("--plugin", help="the plug-in library (default: hostsim's own choice)")
    parser.add_argument("--ngspice", default=shutil.which("ngspice"), help="the ngspice executable")
    parser.add_argument("--workdir", default=os.path.join(os.getcwd(), "cross_validation"),
                        help="scratch folder for both simulators' results")
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--list", action="store_true", help="list the cases and exit")
    parser.add_argument("--verbose", "-v", action="store_true", help="show where each largest difference lies")
    args = parser.parse_args()

    if args.list:
        for case in CASES:
            print(f"{case.name:22s} {case.kind}")
        return 0
    if not args.ngspice or not os.access(args.ngspice, os.X_OK):
        print("ngspice is not installed: cross-validation skipped")
        return SKIP
    cases = CASES
    if args.case:
        unknown = set(args.case) - {c.name for c in CASES}
        if unknown:
            parser.error("no such case: " + ", ".join(sorted(unknown)))
        cases = [c for c in CASES if c.name in args.case]
    args.hostsim = os.path.abspath(args.hostsim)
    if args.plugin:
        args.plugin = os.path.abspath(args.plugin)

    failed = 0
    print(f"{'case':22s} {'points':>7s} {'currents':>10s} {'voltages':>10s}  verdict")
    for case in cases:
        work = os.path.join(os.path.abspath(args.workdir), case.name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        try:
            compare = compare_ac if case.kind == "ac" else compare_dc
            currents, voltages = compare(case, work, args)
        except (Failure, OSError, ValueError, KeyError) as e:
            failed += 1
            print(f"{case.name:22s} ERROR: {e}")
            continue
        agrees = currents.value <= case.tolerance and voltages.value <= case.tolerance
        if case.known:
            verdict = "known disagreement" if not agrees else "AGREES NOW: drop the known mark"
            bad = agrees
        else:
            verdict = "ok" if agrees else f"FAIL (tolerance {case.tolerance:g})"
            bad = not agrees
        failed += bad
        volt = f"{voltages.value:10.2e}" if voltages.points else f"{'-':>10s}"
        print(f"{case.name:22s} {currents.points:7d} {currents.value:10.2e} {volt}  {verdict}")
        if bad or case.known or args.verbose:
            if currents.where:
                print(f"    largest current difference: {currents.where}")
            if voltages.where:
                print(f"    largest voltage difference: {voltages.where}")
        if case.known:
            print(f"    cause: {case.known}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
