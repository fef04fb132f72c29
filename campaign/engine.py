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

from . import boundary, worker
from .cluster import (CampaignError, check_workers, connect, outcome, print_cluster, print_dashboard,
                      slots_by_host, stop_on_sigterm)
from .netlist import unused_names
from .points import expand
from .progress import Progress, duration
from .table import ResultsTable, TableError, fingerprint
from .tasks import point_folder, task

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


def run(plan, scheduler=None, workers=None, dashboard=False, retry_failed=False, stream=None, resume=False):
    """Runs the points not yet in the table. Returns a Summary. resume: go on
    with the table there is, refusing to start a new one."""
    out = stream or sys.stdout
    points = expand(plan)
    names = plan.varied_names() + list(plan.params)
    feeds_derived = {used.lower() for _, formula in plan.derived for used in formula.names}
    for name in unused_names(plan.template, [n for n in names if n.lower() not in feeds_derived]):
        print(f"warning: the netlist names '{name}' on no line but .param: the campaign sets it "
              f"all the same", file=out)
    table = ResultsTable(os.path.join(plan.output, RESULTS_FILE), plan)
    try:
        done = table.open(points, retry_failed=retry_failed, resume=resume)
    except TableError as error:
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


# A scheduler that does not answer this long is taken as gone.
SCHEDULER_LOST_S = 30.0


class Pool:
    """The campaign's tasks on the cluster: submitted by name, their results
    handed on as they finish. Only this process records results."""

    def __init__(self, client, prefix, retries):
        self.client, self.prefix, self.retries = client, prefix, retries
        self.futures = {}
        self.pending = as_completed([])

    def submit(self, name, task):
        future = self.client.submit(worker.run_point, task, key=f"{self.prefix}{name}", retries=self.retries,
                                    pure=False)
        self.futures[future.key] = future
        self.pending.add(future)

    def drain(self, on_result, progress):
        """Calls on_result(name, result) for each finished task until none is
        left; result is None for a task the cluster cancelled (not the point's
        fault: the scheduler went away), a failed result for one that raised."""
        last_running, lost_since = 0.0, None
        while not self.pending.is_empty():
            batch = self.pending.next_batch(block=False)
            for future in batch:
                result = outcome(future)
                self.futures.pop(future.key, None)
                on_result(future.key[len(self.prefix):], result)
                future.release()
            now = time.monotonic()
            if self.client.status == "running":
                lost_since = None
            elif lost_since is None:
                lost_since = now
            elif now - lost_since > SCHEDULER_LOST_S:
                raise CampaignError(f"the Dask scheduler has not answered for {SCHEDULER_LOST_S:g} s, with "
                                    f"{len(self.futures)} runs in progress; run the campaign again (--resume) "
                                    f"when it is back")
            if now - last_running >= 1.0:
                last_running = now
                running = _running(self.client, self.prefix)
                if running is not None:
                    progress.running = running
            progress.show()
            if not batch:
                time.sleep(0.05)

    def cancel(self):
        self.client.cancel(list(self.futures.values()))


class Grid:
    """A campaign without a search: one run per point."""

    def __init__(self, plan, todo, table, progress, tools, distributed, run_id, slots):
        self.plan, self.todo, self.table, self.progress = plan, todo, table, progress
        self.make = lambda point: task(plan, point, point.values,
                                       point_folder(plan, distributed, progress.total, point.index),
                                       tools, run_id, slots)
        self.points = {}
        self.unfinished = []

    def start(self, pool):
        for point in self.todo:
            self.points[str(point.index)] = point
            pool.submit(str(point.index), self.make(point))

    def finished(self, name, result):
        point = self.points[name]
        if result is None:
            self.unfinished.append(point.index)
            return
        self.table.append(point, result)
        self.progress.finished(result["status"] == "ok")

    def end(self):
        if self.unfinished:
            raise CampaignError(f"{len(self.unfinished)} points were cancelled by the cluster and are not in "
                                f"{self.table.path}; run the campaign again to run them")


def _run_points(plan, todo, table, progress, scheduler, workers, dashboard, out):
    if scheduler is None:
        # A wrong path is said once, before a cluster of workers starts only to find it.
        lacking = worker.check_tools(plan.hostsim, plan.plugin)
        if lacking:
            raise CampaignError("; ".join(lacking) + " (set [campaign] hostsim and plugin, or --hostsim)")
    cloudpickle.register_pickle_by_value(worker)
    run_id = uuid.uuid4().hex[:12]
    distributed = scheduler is not None
    # Attempts that an earlier run left behind (its runner or workers were
    # killed) keep their console and measures, not their waveforms.
    worker.tidy_workdir(plan.tools(distributed)[2])
    with stop_on_sigterm(), connect(scheduler, workers, dashboard) as client:
        pool = Pool(client, f"point-{fingerprint(plan)[:8]}-{run_id}-", plan.retries)
        try:
            if dashboard:
                print_dashboard(client, out)
            check_workers(client, plan, distributed)
            slots = slots_by_host(client)
            print_cluster(client, plan, slots, out)
            kind = boundary.Searches if plan.boundary else Grid
            job = kind(plan, todo, table, progress, plan.tools(distributed)[:2], distributed, run_id, slots)
            progress.start()
            job.start(pool)
            pool.drain(job.finished, progress)
            progress.running = 0
            progress.end()
            job.end()
        except KeyboardInterrupt:
            progress.end()
            pool.cancel()
            print(f"stopped: {progress.done} of {progress.total} points are in {table.path}; "
                  f"run the campaign again to go on", file=out)
            raise
    print(f"{progress.total} points: {progress.total - progress.failed} ok, {progress.failed} failed "
          f"({progress.finished_here} run in {duration(progress.elapsed())})", file=out)
