#!/usr/bin/python3
"""A stand-in for hostsim that the campaign tests run instead of the real one:
it reads the netlist's .param lines and answers as told by them.

  .param sleep=0.2      take this long (seconds)
  .param fail=1         exit 1 with a message on stderr, as a run that does not converge,
                        leaving a partial waveform
  .param hang=1         never finish (for timeouts)
  .param children=1     first start a process that never ends, in hostsim's
                        process group, as the points of a .step run are
  .meas tran NAME PARAM='expr'   a measure computed from the .params; any other
                                 .meas form is one that could not be computed (empty)

It writes OUTDIR/tran.csv under a temporary name as it starts, and on
success gives it its name and writes OUTDIR/measures.csv, as hostsim does.
With FAKE_HOSTSIM_LOG set, every run appends its point's index to that file
as it starts, followed by FAKE_HOSTSIM_WORKER when that is set. With
FAKE_HOSTSIM_PIDS set, it appends its process id and those of its children;
with FAKE_HOSTSIM_ARGV set, its arguments and the number of CPUs it may use.
"""
import json
import math
import os
import re
import sys
import time


def main(argv):
    netlist, outdir, plugin = argv[1], None, None
    for i, arg in enumerate(argv):
        if arg == "-o":
            outdir = argv[i + 1]
        elif arg == "--plugin":
            plugin = argv[i + 1]
    if plugin and not os.path.exists(plugin):
        print(f"hostsim: cannot load the plug-in {plugin}", file=sys.stderr)
        return 1
    params, measures, point, in_param = {}, [], None, False
    with open(netlist) as handle:
        lines = handle.read().splitlines()
    for line in lines[1:]:
        found = re.match(r"\*\s*campaign point (\d+)", line)
        if found:
            point = found.group(1)
        words = line.split()
        if not words:
            continue
        if words[0].lower() == ".param" or (in_param and words[0].startswith("+")):
            in_param = True
            body = line.strip()
            body = body[1:] if body.startswith("+") else body[len(".param"):]
            for name, value in re.findall(r"(\w+)\s*=\s*([^\s;]+)", body):
                params[name.lower()] = float(value)
            continue
        in_param = False
        if words[0].lower() == ".temp":
            params["temp"] = float(words[1])
        elif words[0].lower() in (".meas", ".measure"):
            expr = re.search(r"param\s*=\s*'([^']*)'", line, re.IGNORECASE)
            measures.append((words[2], expr.group(1) if expr else None))
    log = os.environ.get("FAKE_HOSTSIM_LOG")
    if log:
        worker = os.environ.get("FAKE_HOSTSIM_WORKER")
        with open(log, "a") as handle:
            handle.write(f"{point} {worker}\n" if worker else f"{point}\n")
    if os.environ.get("FAKE_HOSTSIM_ARGV"):
        with open(os.environ["FAKE_HOSTSIM_ARGV"], "a") as handle:
            handle.write(json.dumps({"argv": argv[1:], "cpus": len(os.sched_getaffinity(0))}) + "\n")
    pids = [os.getpid()]
    if params.get("children"):
        child = os.fork()
        if child == 0:
            time.sleep(3600)
            os._exit(0)
        pids.append(child)
    if os.environ.get("FAKE_HOSTSIM_PIDS"):
        with open(os.environ["FAKE_HOSTSIM_PIDS"], "a") as handle:
            handle.write("".join(f"{pid}\n" for pid in pids))
    os.makedirs(outdir, exist_ok=True)
    waveform = os.path.join(outdir, f"tran.csv.{os.getpid()}.tmp")
    with open(waveform, "w") as handle:
        handle.write("time,v(out)\n0,0\n")
    if params.get("hang"):
        time.sleep(3600)
    time.sleep(params.get("sleep", 0.0))
    if params.get("fail"):
        os.rename(waveform, os.path.join(outdir, "tran.partial.csv"))
        print(f"hostsim: {netlist}: transient: no convergence at t = 1.5 us", file=sys.stderr)
        return 1
    with open(waveform, "a") as handle:
        handle.write("1e-6,1\n")
    os.rename(waveform, os.path.join(outdir, "tran.csv"))
    values = []
    for name, expr in measures:
        if expr is None:
            values.append("")
        else:
            values.append(repr(float(eval(expr, {"__builtins__": {}, "sqrt": math.sqrt}, dict(params)))))
    with open(os.path.join(outdir, "measures.csv"), "w") as handle:
        handle.write(",".join(name for name, _ in measures) + "\n" + ",".join(values) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
