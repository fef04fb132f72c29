#!/usr/bin/python3
"""What a campaign costs besides hostsim's own work: the overhead per point
(Dask scheduling, the worker's netlist, folder and result files, the
process start of hostsim, the table row) against hostsim's run time on a
short transient, and the points per second for several LocalCluster sizes.

    bench/campaign/overhead.py [--hostsim build/hostsim] [--plugin build/libbjtmodel.so]
                               [--workers 1,2,4,8] [--points-per-worker 60] [--direct-runs 40]

The netlist is examples/campaign/double_pulse_template.cir (one point of the
example loss map) with no .meas lines, so it needs no measures from
hostsim. Times are wall-clock; cluster start-up is left out of the rates
(each campaign counts from its first submission to its last row)."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, REPO)

from campaign import engine, plan as plan_module  # noqa: E402
from campaign.table import read  # noqa: E402

TEMPLATE = os.path.join(REPO, "examples", "campaign", "double_pulse_template.cir")
CAMPAIGN_FILE = """
[campaign]
netlist = "{template}"
hostsim = "{hostsim}"
plugin = "{plugin}"
[axes]
vdc = {{ start = 200, stop = 600, num = {points} }}
[params]
iload = 32
[derived]
lload = "vdc * 10e-6 / iload"
"""


def direct_runs(hostsim, plugin, runs, folder):
    """hostsim started from Python one run after the other, as a worker does."""
    netlist = os.path.join(folder, "direct.cir")
    with open(TEMPLATE) as source, open(netlist, "w") as handle:
        handle.write(source.read())
    times = []
    for k in range(runs):
        started = time.perf_counter()
        subprocess.run([hostsim, netlist, "-o", os.path.join(folder, "direct"), "--quiet", "--no-plot",
                        "--plugin", plugin], check=True, stdin=subprocess.DEVNULL)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def campaign(hostsim, plugin, workers, points, folder):
    path = os.path.join(folder, f"bench_{workers}.toml")
    with open(path, "w") as handle:
        handle.write(CAMPAIGN_FILE.format(template=TEMPLATE, hostsim=hostsim, plugin=plugin, points=points))
    plan = plan_module.load(path)
    with open(os.devnull, "w") as quiet:
        summary = engine.run(plan, workers=workers, stream=quiet)
    if summary.failed:
        raise SystemExit(f"{summary.failed} points failed; see {plan.output}/results.csv")
    table = read(os.path.join(plan.output, "results.csv"))
    return summary.seconds, statistics.median(float(v) for v in table["run_time_s"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hostsim", default=os.path.join(REPO, "build", "hostsim"))
    parser.add_argument("--plugin", default=os.path.join(REPO, "build", "libbjtmodel.so"))
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--points-per-worker", type=int, default=60)
    parser.add_argument("--direct-runs", type=int, default=40)
    args = parser.parse_args()
    hostsim, plugin = os.path.abspath(args.hostsim), os.path.abspath(args.plugin)
    with tempfile.TemporaryDirectory(prefix="campaign-bench-") as folder:
        direct = direct_runs(hostsim, plugin, args.direct_runs, folder)
        print(f"hostsim alone (median of {args.direct_runs} runs started from Python): {direct * 1e3:.1f} ms\n")
        print("| workers | points | wall time | points/s | speed-up | hostsim in the task (median) "
              "| campaign overhead per point |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        base = None
        for workers in (int(w) for w in args.workers.split(",")):
            points = workers * args.points_per_worker
            seconds, in_task = campaign(hostsim, plugin, workers, points, folder)
            rate = points / seconds
            base = base or rate
            # Busy time per point of one worker, less what hostsim took in it.
            overhead = seconds * workers / points - in_task
            print(f"| {workers} | {points} | {seconds:.2f} s | {rate:.1f} | {rate / base:.2f} | "
                  f"{in_task * 1e3:.1f} ms | {overhead * 1e3:.1f} ms |", flush=True)


if __name__ == "__main__":
    main()
