"""The Dask cluster of campaigns and fits: an embedded LocalCluster by
default, or the cluster of a running scheduler; the check that its workers
have hostsim and the plug-in; and batches of hostsim runs on it."""

import collections
import contextlib
import importlib.util
import itertools
import logging
import signal
import uuid

import cloudpickle
import dask
from distributed import Client, LocalCluster, as_completed

from . import worker


class CampaignError(Exception):
    """The campaign cannot run at all (no cluster, a worker without hostsim)."""


@contextlib.contextmanager
def stop_on_sigterm():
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
        # Its reconnection attempts when the scheduler goes away are tracebacks;
        # the runner says what happened itself.
        logging.getLogger("distributed.client").setLevel(logging.CRITICAL)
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
                               dashboard_address="127.0.0.1:0",  # a free port: 8787 may be taken
                               silence_logs=logging.ERROR)
    try:
        client = Client(cluster)
        try:
            yield client
        finally:
            client.close()
    finally:
        cluster.close()


def describe_error(error):
    """A task's exception as a table message."""
    if type(error).__name__ == "KilledWorker":
        return "the workers running this point were lost too often (Dask's allowed-failures)"
    return f"{type(error).__name__}: {error}"


def outcome(future):
    """A finished task's result; a failed result when the task raised (or its
    workers were lost too often); None when the cluster let it down: the task
    was cancelled, or its result could not be fetched (the scheduler went away)."""
    try:
        if future.status == "error":
            return {"status": "failed", "message": describe_error(future.exception()), "run_time_s": 0.0,
                    "measures": {}}
        if future.status == "finished":
            return future.result()
    except Exception:
        pass
    return None


def slots_by_host(client):
    """The task slots (worker threads) of the cluster's workers on each host."""
    slots = collections.Counter()
    for info in client.scheduler_info()["workers"].values():
        slots[info["host"]] += info.get("nthreads", 1)
    return dict(slots)


def print_cluster(client, plan, slots, out):
    """One line: the workers, their task slots and hostsim's --threads."""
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


def print_dashboard(client, out):
    link = client.dashboard_link
    print(f"Dask dashboard: {link}", file=out)
    if importlib.util.find_spec("bokeh") is None:
        base = link.rsplit("/", 1)[0]
        print(f"  (its plots need bokeh, which this Python lacks; the tables are at "
              f"{base}/info/main/workers.html)", file=out)


def check_workers(client, plan, distributed):
    """Waits for a worker; CampaignError when workers lack hostsim or the plug-in."""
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
        lines = [f"{problem} ({workers_text(addresses)})" for problem, addresses in by_problem.items()]
        raise CampaignError(f"workers lack what the points need (set {where}):\n  " + "\n  ".join(lines))


def workers_text(addresses):
    if len(addresses) == 1:
        return f"worker {addresses[0]}"
    return f"{len(addresses)} workers: {', '.join(addresses[:3])}" + (", ..." if len(addresses) > 3 else "")


class Batches:
    """Runs lists of hostsim runs on the cluster, each list at once, and
    gives their results in the order of the list. A run that fails is a
    result with status "failed"; a task that raises is one too."""

    def __init__(self, client, plan, distributed, workdir, name="run"):
        cloudpickle.register_pickle_by_value(worker)
        self.client = client
        self.plan = plan
        self.hostsim, self.plugin, _ = plan.tools(distributed)
        self.workdir = workdir
        self.run_id = uuid.uuid4().hex[:12]
        self.prefix = f"{name}-{self.run_id}-"
        self.counter = itertools.count()
        self.slots = slots_by_host(client)
        self.runs = 0

    def run(self, runs):
        """runs: dicts of netlist_text, measures (names) and columns ((kind,
        names) or None). Returns one result per run."""
        futures, where = [], {}
        for position, run in enumerate(runs):
            number = next(self.counter)
            task = {"index": number, "netlist_text": run["netlist_text"], "hostsim": self.hostsim,
                    "plugin": self.plugin, "point_dir": f"{self.workdir}/{number:08d}",
                    "timeout": self.plan.timeout, "measures": list(run.get("measures", ())),
                    "columns": run.get("columns"), "keep_waveforms": False, "keep_ok_folder": False,
                    "hostsim_args": list(self.plan.hostsim_args), "run_id": self.run_id,
                    "slots_by_host": self.slots}
            future = self.client.submit(worker.run_point, task, key=f"{self.prefix}{number}", pure=False, retries=1)
            futures.append(future)
            where[future.key] = position
        results = [None] * len(runs)
        try:
            for future in as_completed(futures):
                result = outcome(future)
                if result is None:
                    raise CampaignError("the cluster lost the runs (is its scheduler gone?)")
                results[where[future.key]] = result
                future.release()
        except BaseException:
            self.client.cancel(futures)
            raise
        self.runs += len(runs)
        return results
