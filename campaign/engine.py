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
import contextlib
import importlib.util
import logging
import os
import signal
import sys
import time
import uuid

import cloudpickle
import dask
from distributed import Client, LocalCluster, as_completed

from . import worker
from .netlist import render, unused_names
from .points import expand
from .progress import Progress, duration
from .table import ResultsTable, TableBusy, fingerprint

RESULTS_FILE = "results.csv"


Summary = collections.namedtuple("Summary", "points ok failed ran seconds")
Summary.__doc__ = """points in the campaign, ok and failed among them; ran: points run now,
in seconds from the first submission to the last row (cluster start-up left out)."""


class CampaignError(Exception):
    """The campaign cannot run at all (no cluster, a worker without hostsim)."""


@contextlib.contextmanager
def _stop_on_sigterm():
    """SIGTERM ends the campaign the way Ctrl-C does: the table stays whole."""
    def handler(signum, frame):
        raise KeyboardInterrupt
    try:
        previous = signal.signal(signal.SIGTERM, handler)
    except ValueError:  # not the main thread: leave signals alone
        yield
        return
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


@contextlib.contextmanager
def connect(scheduler=None, workers=None, dashboard=False):
    """A client of the named scheduler, or of a LocalCluster of `workers`
    single-threaded processes (default: one per core this process may use,
    by its affinity mask and cgroup quota)."""
    if scheduler:
        try:
            client = Client(scheduler, timeout="30s")
        except OSError as error:
            raise CampaignError(f"no Dask scheduler answers at {scheduler}: {error}") from None
        try:
            yield client
        finally:
            client.close()
        return
    count = workers or worker.usable_cores()
    with dask.config.set({"distributed.scheduler.allowed-failures": 3}):
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                               dashboard_address="127.0.0.1:0" if dashboard else None,
                               silence_logs=logging.ERROR)
    try:
        client = Client(cluster)
        try:
            yield client
        finally:
            client.close()
    finally:
        cluster.close()


def _cancelled(error):
    return type(error).__name__ in ("CancelledError", "FutureCancelledError")


def describe_error(error):
    """A task's exception as a table message."""
    if type(error).__name__ == "KilledWorker":
        return "the workers running this point were lost too often (Dask's allowed-failures)"
    return f"{type(error).__name__}: {error}"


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
    with _stop_on_sigterm(), connect(scheduler, workers, dashboard) as client:
        try:
            if dashboard:
                _print_dashboard(client, out)
            _check_workers(client, plan, scheduler is not None)
            slots = slots_by_host(client)
            _print_cluster(client, plan, slots, out)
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
                        if _cancelled(error):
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


def slots_by_host(client):
    """The task slots (worker threads) of the cluster's workers on each host."""
    slots = collections.Counter()
    for info in client.scheduler_info()["workers"].values():
        slots[info["host"]] += info.get("nthreads", 1)
    return dict(slots)


def _print_cluster(client, plan, slots, out):
    workers = client.scheduler_info()["workers"]
    count = sum(slots.values())
    line = (f"{len(workers)} worker{'s' if len(workers) != 1 else ''}, "
            f"{count} task slot{'s' if count != 1 else ''}")
    if "--threads" in plan.hostsim_args:
        line += ", hostsim's --threads as hostsim_args give it"
    else:
        threads = sorted(set(client.run(worker.child_threads, slots).values()))
        line += f", hostsim --threads {'/'.join(map(str, threads))} (the cores of a host shared by its slots)"
    print(line, file=out)


def _print_dashboard(client, out):
    link = client.dashboard_link
    print(f"Dask dashboard: {link}", file=out)
    if importlib.util.find_spec("bokeh") is None:
        base = link.rsplit("/", 1)[0]
        print(f"  (its plots need bokeh, which this Python lacks; the tables are at "
              f"{base}/info/main/workers.html)", file=out)


def _check_workers(client, plan, distributed):
    hostsim, plugin, _ = plan.tools(distributed)
    try:
        client.wait_for_workers(1, timeout=120)
    except (TimeoutError, OSError):
        raise CampaignError("the Dask cluster has no worker (waited 120 s)") from None
    problems = client.run(worker.check_tools, hostsim, plugin)
    by_problem = collections.defaultdict(list)
    for address, found in sorted(problems.items()):
        if found:
            by_problem["; ".join(found)].append(address)
    if by_problem:
        where = "[cluster] hostsim/plugin" if distributed else "[campaign] hostsim/plugin"
        lines = [f"{problem} ({_workers_text(addresses)})" for problem, addresses in by_problem.items()]
        raise CampaignError(f"workers lack what the points need (set {where}):\n  " + "\n  ".join(lines))


def _workers_text(addresses):
    if len(addresses) == 1:
        return f"worker {addresses[0]}"
    return f"{len(addresses)} workers: {', '.join(addresses[:3])}" + (", ..." if len(addresses) > 3 else "")
