"""Runs a campaign's points on Dask: an embedded LocalCluster by default, or
the cluster of a running scheduler.

Only this process writes the table, one row per point as its task finishes.
A task whose worker is lost is rescheduled by Dask itself (up to the
scheduler's distributed.scheduler.allowed-failures, 3 by default); a task
that raises is retried plan.retries times. A point is recorded once, when
its future completes; a failed hostsim run is a result, not an error, and
is not retried.
"""

import collections
import os
import sys
import time
import uuid

import cloudpickle
from distributed import as_completed

from . import worker
from .cluster import (CampaignError, cancelled, check_workers, connect, describe_error, print_cluster,
                      print_dashboard, slots_by_host, stop_on_sigterm)
from .netlist import render, unused_names
from .points import expand
from .progress import Progress, duration
from .table import ResultsTable, TableBusy, fingerprint

RESULTS_FILE = "results.csv"


Summary = collections.namedtuple("Summary", "points ok failed ran seconds")
Summary.__doc__ = """points in the campaign, ok and failed among them; ran: points run now,
in seconds from the first submission to the last row (cluster start-up left out)."""


def _running(client, prefix):
    """Our tasks a worker is executing now, at most its thread count each."""
    try:
        processing = client.processing()
        threads = client.nthreads()
    except Exception:  # a worker coming or going: show the last count
        return None
    return sum(min(sum(1 for key in keys if str(key).startswith(prefix)), threads.get(address, 1))
               for address, keys in processing.items())


def tasks(plan, points, distributed, total, run_id="", slots_by_host=None):
    """(point, task) for each point; total: the campaign's points, for folder
    names; run_id: this run of the campaign, so that a point's second attempt
    in it never replaces its first; slots_by_host: the cluster's task slots
    per host, which share its cores (worker.child_threads)."""
    hostsim, plugin, workdir = plan.tools(distributed)
    width = max(6, len(str(total - 1)))
    lines = [m.line for m in plan.measures]
    for point in points:
        note = f"campaign point {point.index}" + (f", corner {point.corner}" if point.corner else "") + (
            f", draw {point.draw}" if point.draw >= 0 else "")
        yield point, {
            "index": point.index,
            "netlist_text": render(plan.template, point.values, lines, note),
            "hostsim": hostsim, "plugin": plugin,
            "point_dir": os.path.join(workdir, f"{point.index:0{width}d}"),
            "timeout": plan.timeout, "measures": [m.name for m in plan.measures],
            "keep_waveforms": plan.keep_waveforms, "hostsim_args": list(plan.hostsim_args),
            "run_id": run_id, "slots_by_host": slots_by_host,
        }


def run(plan, scheduler=None, workers=None, dashboard=False, retry_failed=False, stream=None):
    """Runs the points not yet in the table. Returns a Summary."""
    out = stream or sys.stdout
    points = expand(plan)
    names = plan.varied_names() + list(plan.params)
    feeds_derived = {used.lower() for _, formula in plan.derived for used in formula.names}
    for name in unused_names(plan.template, [n for n in names if n.lower() not in feeds_derived]):
        print(f"warning: the netlist names '{name}' on no line but .param: the campaign sets it "
              f"all the same", file=out)
    table = ResultsTable(os.path.join(plan.output, RESULTS_FILE), plan)
    try:
        done = table.open(points, retry_failed=retry_failed)
    except TableBusy as error:
        raise CampaignError(str(error)) from None
    except OSError as error:
        raise CampaignError(f"cannot use {error.filename or table.path}: {error.strerror}") from None
    for note in table.notes:
        print(note, file=out)
    failed_before = sum(1 for row in done.values() if row["status"] != "ok")
    todo = [point for point in points if point.index not in done]
    if done:
        print(f"{len(done)} of {len(points)} points are in {table.path} already; "
              f"{len(todo)} to run", file=out)
    progress = Progress(len(points), len(done), failed_before, out)
    try:
        if todo:
            _run_points(plan, todo, table, progress, scheduler, workers, dashboard, out)
    finally:
        table.close()
    return Summary(len(points), len(points) - progress.failed, progress.failed, progress.finished_here,
                   progress.elapsed())


def _run_points(plan, todo, table, progress, scheduler, workers, dashboard, out):
    if scheduler is None:
        # A wrong path is said once, before a cluster of workers starts only to find it.
        lacking = worker.check_tools(plan.hostsim, plan.plugin)
        if lacking:
            raise CampaignError("; ".join(lacking) + " (set [campaign] hostsim and plugin, or --hostsim)")
    cloudpickle.register_pickle_by_value(worker)
    run_id = uuid.uuid4().hex[:12]
    prefix = f"point-{fingerprint(plan)[:8]}-{run_id}-"
    # Attempts that an earlier run left behind (its runner or workers were
    # killed) keep their console and measures, not their waveforms.
    worker.tidy_workdir(plan.tools(scheduler is not None)[2])
    futures = {}
    with stop_on_sigterm(), connect(scheduler, workers, dashboard) as client:
        try:
            if dashboard:
                print_dashboard(client, out)
            check_workers(client, plan, scheduler is not None)
            slots = slots_by_host(client)
            print_cluster(client, plan, slots, out)
            by_key = {}
            progress.start()
            for point, task in tasks(plan, todo, scheduler is not None, progress.total, run_id, slots):
                future = client.submit(worker.run_point, task, key=f"{prefix}{point.index}",
                                       retries=plan.retries, pure=False)
                futures[point.index] = future
                by_key[future.key] = point
            recorded, unfinished = set(), []
            pending = as_completed(futures.values())
            last_running = 0.0
            while not pending.is_empty():
                batch = pending.next_batch(block=False)
                for future in batch:
                    point = by_key[future.key]
                    if point.index in recorded:
                        continue
                    try:
                        result = future.result()
                    except Exception as error:  # the task raised, or its workers were lost
                        if cancelled(error):
                            # Not the point's fault (the scheduler went away): leave it to a rerun.
                            unfinished.append(point.index)
                            continue
                        result = {"status": "failed", "message": describe_error(error), "run_time_s": 0.0}
                    table.append(point, result)
                    recorded.add(point.index)
                    progress.finished(result["status"] == "ok")
                    future.release()
                if time.monotonic() - last_running >= 1.0:
                    last_running = time.monotonic()
                    running = _running(client, prefix)
                    if running is not None:
                        progress.running = running
                progress.show()
                if not batch:
                    time.sleep(0.05)
            progress.running = 0
            progress.end()
            if unfinished:
                raise CampaignError(f"{len(unfinished)} points were cancelled by the cluster and are not in "
                                    f"{table.path}; run the campaign again to run them")
        except KeyboardInterrupt:
            progress.end()
            client.cancel(list(futures.values()))
            print(f"stopped: {progress.done} of {progress.total} points are in {table.path}; "
                  f"run the campaign again to go on", file=out)
            raise
    print(f"{progress.total} points: {progress.total - progress.failed} ok, {progress.failed} failed "
          f"({progress.finished_here} run in {duration(progress.elapsed())})", file=out)
