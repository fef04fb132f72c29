#!/usr/bin/python3
"""Public netlists written by others, run unchanged by hostsim and ngspice.

Every netlist listed in netlists.txt (paths below this folder; SOURCES.md
gives each folder's origin and licence) is run by both simulators as it is,
and every vector both write is compared point by point, as
../language/compare.py compares its cases:

  op, dc   at the same points; ac: as complex numbers;
  tran     ngspice interpolated linearly onto hostsim's time points.

A point's difference is |a - b| / max(|a|, |b|, floor), the floor a fraction
of the vector's largest magnitude in either result: 1e-3 in op and dc, 1e-2
in tran, 1e-6 in ac. A netlist agrees when its largest difference is within
1e-3, or 1e-2 with diodes or switches in it, and the .meas results both
print agree within the same.

A transient that differs by more is run once more by ngspice, refined
(reltol a tenth of the netlist's, tmax a quarter of its largest step, gear
integration, which does not ring where the trapezoidal rule does). The
netlist still agrees when hostsim is nearer that run than ngspice's own run
is: each run's curve, linear between its points, read at the refined run's
points.

What ngspice runs is a copy in the work folder where the language needs it
(.dc list and friends, pi, absolute .include paths; see ../language) and,
with a .control block, a write after each of its analyses, so that its
results can be read, and no plot; hostsim runs the netlist itself.

Exit status: 0 when every netlist agrees, 1 otherwise, 77 without ngspice.
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "language"))
import compare as lang  # noqa: E402  (the language cases' readers and comparison)

SKIP = 77
FLOOR = {"op": 1e-3, "dc": 1e-3, "tran": 1e-2, "ac": 1e-6}
# Below these a vector is zero: 1 uV, 1 nA.
ZERO = {"v": 1e-6, "i": 1e-9}
LIMIT_LINEAR, LIMIT_NONLINEAR = 1e-3, 1e-2
ANALYSES = ("op", "tran", "ac", "dc", "run")


def listed(path):
    """The netlists a list file names, in order ('#' starts a comment)."""
    paths = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                paths.append(line)
    return paths


def logical_lines(path, titled=True):
    """The file's lines (after the title of a netlist), '+' continuations
    joined, comments left out."""
    out = []
    with open(path, errors="replace") as f:
        for line in f.read().splitlines()[1 if titled else 0:]:
            t = lang.strip_comment(line).strip()
            if t.startswith("+") and out:
                out[-1] += " " + t[1:]
            elif t and not t.startswith("*"):
                out.append(t)
    return out


def nonlinear(path):
    """Diodes or switches in the netlist or the files it includes."""
    for p in lang.referenced_files(path):
        for t in logical_lines(p, titled=p == path):
            if t[0].lower() in "dsw":
                return True
    return False


def with_control_writes(path, work):
    """For a netlist with a .control block: a copy that writes each
    analysis of the block to a file of its own (ngspice_N.raw), its plot
    commands left out (batch mode has no display); None without a block."""
    with open(path, errors="replace") as f:
        text = f.read().splitlines()
    out, inside, n, any_block = [], False, 0, False
    for line in text:
        word = (lang.strip_comment(line).split() or [""])[0].lower()
        if word == ".control":
            inside = any_block = True
            out.extend([line, "set filetype=ascii"])
            continue
        if word == ".endc":
            inside = False
            out.append("quit")  # batch mode without it ends with status 1
        if inside and word == "plot":
            line = "* " + line  # ngspice's batch mode has no display to plot on
        out.append(line)
        if inside and word in ANALYSES:
            n += 1
            out.append(f"write ngspice_{n}.raw")
    if not any_block:
        return None
    copy = os.path.join(work, "ngspice_control.cir")
    with open(copy, "w") as f:
        f.write("\n".join(out) + "\n")
    return copy


def refined_lines(path):
    """The netlist's text with every transient refined: tmax a quarter of
    its largest step, reltol a tenth, gear integration."""
    with open(path, errors="replace") as f:
        text = f.read().splitlines()
    reltol = 1e-3
    for line in text[1:]:
        m = re.search(r"\breltol\s*=\s*([^\s,]+)", lang.strip_comment(line), re.I)
        if m:
            reltol = lang.spice_number(m.group(1))
    out = [text[0], f".options reltol={reltol / 10!r} method=gear"]
    for line in text[1:]:
        t = lang.strip_comment(line).split()
        word = t[0].lower() if t else ""
        if word in (".tran", "tran"):
            args = [a for a in t[1:] if a.lower() != "uic"]
            if len(args) >= 2:
                tstep, tstop = lang.spice_number(args[0]), lang.spice_number(args[1])
                tstart = lang.spice_number(args[2]) if len(args) > 2 else 0.0
                tmax = lang.spice_number(args[3]) if len(args) > 3 else min(tstep, (tstop - tstart) / 50)
                line = f"{t[0]} {args[0]} {args[1]} {tstart!r} {tmax / 4!r}" + (
                    " uic" if any(a.lower() == "uic" for a in t[1:]) else "")
        out.append(line)
    return out


def run_ng(path, work, ngspice, refined=False):
    """ngspice's results of the netlist (or of its refined copy)."""
    os.makedirs(work, exist_ok=True)
    source = path
    if refined:
        source = os.path.join(work, "ngspice_refined.cir")
        with open(source, "w") as f:
            f.write("\n".join(refined_lines(path)) + "\n")
        rewrite_includes(source, path)
    control = with_control_writes(source, work)
    if control:
        return lang.run_ngspice_netlist(path, work, ngspice, runs=rewrite_includes(control, path))
    if refined:
        runs, _, _ = lang.ngspice_netlist(source, work)
        return lang.run_ngspice_netlist(path, work, ngspice, runs=runs)
    return lang.run_ngspice_netlist(path, work, ngspice)


def rewrite_includes(copy, original):
    """A copy's relative .include/.lib paths, made absolute from the
    original's folder."""
    folder = os.path.dirname(os.path.abspath(original))
    with open(copy) as f:
        lines = f.read().splitlines()
    for k, line in enumerate(lines):
        t = lang.strip_comment(line).split()
        word = t[0].lower() if t else ""
        if word in (".include", ".inc", ".lib") and (word != ".lib" or len(t) >= 3) and \
                not os.path.isabs(t[1].strip("\"'")):
            t[1] = os.path.join(folder, t[1].strip("\"'"))
            lines[k] = " ".join(t)
    with open(copy, "w") as f:
        f.write("\n".join(lines) + "\n")
    return copy


def run_host(path, work, hostsim):
    hostdir = os.path.join(work, "hostsim")
    proc = subprocess.run([hostsim, os.path.basename(path), "-o", hostdir, "--no-plot"],
                          cwd=os.path.dirname(path), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=600)
    if proc.returncode != 0:
        errors = [l for l in proc.stdout.splitlines() if "warning" not in l and l.strip()]
        raise lang.Failure("hostsim refused it: " + (errors[0] if errors else f"exit {proc.returncode}"))
    return lang.read_hostsim(hostdir), lang.read_measures(proc.stdout)


def worst_of(host, ng):
    """The largest difference of two results of one analysis (in tran the
    second interpolated at the first's time points) and where it lies."""
    worst = lang.Worst()
    common = [k for k in ng.vectors if k in host.vectors]
    for key in common:
        a_values, b_values = host.vectors[key], ng.vectors[key]
        floor = max(FLOOR[host.kind] * max([abs(x) for x in a_values + b_values] + [0.0]), ZERO[key[0]])
        if host.kind == "tran":
            for k, a in enumerate(a_values):
                b = lang.interpolate(ng.scale, b_values, host.scale[k])
                if b is None:
                    continue
                worst.add(lang.relative(a, b, floor),
                          f"{key} at {host.scale[k]:.6g} s: {lang.fmt(a)} against {lang.fmt(b)}")
        else:
            lang.same_points(host.scale, ng.scale, f"{host.kind} sweep")
            for k, (a, b) in enumerate(zip(a_values, b_values)):
                worst.add(lang.relative(a, b, floor),
                          f"{key} at {lang.where_text(host, k)}: hostsim {lang.fmt(a)}, ngspice {lang.fmt(b)}")
    return worst, len(common)


def check(path, args):
    """One netlist: (verdict, points, worst, where, note)."""
    name = os.path.relpath(path, args.root)
    work = os.path.join(os.path.abspath(args.workdir), name.replace("/", "__"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    limit = LIMIT_NONLINEAR if nonlinear(path) else LIMIT_LINEAR
    try:
        ng, _, _, ng_measures = run_ng(path, work, args.ngspice)
    except (lang.Failure, OSError, ValueError, KeyError, IndexError) as e:
        return "ngspice-failed", 0, 0.0, str(e), limit
    try:
        host, host_measures = run_host(path, work, args.hostsim)
        if sorted(host) != sorted(ng):
            raise lang.Failure(f"hostsim wrote {', '.join(sorted(host)) or 'nothing'}, ngspice {', '.join(sorted(ng))}")
        points, worst, nearer = 0, lang.Worst(), []
        for analysis in sorted(ng):
            w, _ = worst_of(host[analysis], ng[analysis])
            points += len(host[analysis].scale)
            if w.value > limit and host[analysis].kind == "tran":
                # Each run as the curve it draws, read at the refined run's points.
                refined, _, _, _ = run_ng(path, os.path.join(work, "refined"), args.ngspice, refined=True)
                mine, _ = worst_of(refined[analysis], host[analysis])
                theirs, _ = worst_of(refined[analysis], ng[analysis])
                if mine.value <= theirs.value:
                    nearer.append(f"{analysis}: hostsim {mine.value:.2e} from the refined run, ngspice {theirs.value:.2e}")
                    continue
                w.where += (f" (from the refined run: hostsim {mine.value:.2e} at {mine.where}, "
                            f"ngspice {theirs.value:.2e})")
            if w.value > worst.value:
                worst = w
        if len(host_measures) != len(ng_measures):
            raise lang.Failure(f"hostsim prints {len(host_measures)} measures, ngspice {len(ng_measures)}")
        lang.compare_measures(host_measures, ng_measures, None, worst)
    except (lang.Failure, subprocess.TimeoutExpired) as e:
        return "FAIL", 0, 0.0, str(e), limit
    verdict = "ok" if worst.value <= limit else "FAIL"
    if verdict == "ok" and nearer:
        verdict = "nearer"
    return verdict, points, worst.value, "; ".join(([worst.where] if worst.where else []) + nearer), limit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hostsim", default=os.path.join(REPO, "build", "hostsim"))
    parser.add_argument("--ngspice", default=shutil.which("ngspice"))
    parser.add_argument("--workdir", default=os.path.join(os.getcwd(), "corpus_validation"))
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="netlists run at once (default: the processors this process may use)")
    parser.add_argument("--netlist", action="append", help="only this one (a path of netlists.txt; repeatable)")
    parser.add_argument("--root", default=HERE,
                        help="the folder the listed paths are in (default: this one), e.g. a checkout of a suite")
    parser.add_argument("--list", default=os.path.join(HERE, "netlists.txt"),
                        help="the file that lists the netlists, one path a line (default: netlists.txt)")
    parser.add_argument("--verbose", "-v", action="store_true", help="where each netlist differs most")
    args = parser.parse_args()
    if not args.ngspice or not os.access(args.ngspice, os.X_OK):
        print("ngspice is not installed: corpus validation skipped")
        return SKIP
    args.hostsim = os.path.abspath(args.hostsim)
    netlists = args.netlist or listed(args.list)
    paths = [os.path.join(os.path.abspath(args.root), n) for n in netlists]
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = list(pool.map(lambda p: check(p, args), paths))
    counts = {}
    width = max([len(n) for n in netlists] + [20])
    print(f"{'netlist':{width}s} {'points':>7s} {'largest':>9s} {'limit':>7s}  verdict")
    for name, (verdict, points, worst, where, limit) in zip(netlists, results):
        counts[verdict] = counts.get(verdict, 0) + 1
        if verdict in ("ok", "nearer"):
            print(f"{name:{width}s} {points:7d} {worst:9.2e} {limit:7.0e}  {verdict}")
            if args.verbose or verdict == "nearer":
                print(f"    {where}")
        else:
            print(f"{name:{width}s} {'':7s} {'':9s} {limit:7.0e}  {verdict}: {where}")
    agree = counts.get("ok", 0) + counts.get("nearer", 0)
    print(f"{agree} of {len(netlists)} netlists agree ({counts.get('nearer', 0)} of them nearer a refined ngspice "
          f"run than ngspice's own)")
    return 0 if agree == len(netlists) else 1


if __name__ == "__main__":
    sys.exit(main())
