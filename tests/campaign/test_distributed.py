#!/usr/bin/python3
"""A campaign on a real Dask cluster: a scheduler and two workers (each with
its nanny) started here on localhost, the runner connected with
--scheduler. One worker is killed in the middle; every point must still be
in the table exactly once, with the results of the same campaign on a
LocalCluster. The workers run without this checkout on their path: the
task's code comes with the task.

Everything started here runs in process groups of its own and is stopped
at the end, also when a test fails; the scheduler and the workers would end
by themselves if this process died (idle and death timeouts), and a
watchdog stops all well before ctest's timeout."""

import collections
import json
import os
import sys
import threading
import unittest
import warnings

import support

CAMPAIGN_FILE = """
[campaign]
netlist = "circuit.cir"
hostsim = "@FAKE@"
retries = 1
[params]
sleep = 0.3
[axes]
a = { start = 1, stop = 6, num = 6 }
b = [0.5, 2]
[montecarlo]
draws = 4
seed = 99
[montecarlo.params]
bn = { dist = "normal", mean = 250, sigma = 25 }
[measures]
lines = [".meas tran m PARAM='a*b*bn'"]
"""
POINTS = 48
# The client's event loop set-up in this Python's tornado; not ours to fix.
warnings.filterwarnings("ignore", "make_current is deprecated", DeprecationWarning)
WATCHDOG_S = 250


class DistributedCampaignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = support.tempfile.TemporaryDirectory(prefix="campaign-dask-")
        cls.tmp = cls._tmp.name
        cls.processes = support.ProcessGroups()
        cls.watchdog = threading.Timer(WATCHDOG_S, cls._give_up)
        cls.watchdog.daemon = True
        cls.watchdog.start()
        try:
            cls._start_cluster()
        except BaseException:
            cls._stop_all()
            raise

    @classmethod
    def _give_up(cls):
        print(f"watchdog: the test ran {WATCHDOG_S} s; stopping everything it started", file=sys.stderr)
        cls.processes.stop()
        os._exit(1)

    @classmethod
    def _start_cluster(cls):
        cls.scheduler_file = os.path.join(cls.tmp, "scheduler.json")
        # Workers without PYTHONPATH: they know nothing of the campaign package.
        cls.worker_env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        cls.worker_env["FAKE_HOSTSIM_LOG"] = os.path.join(cls.tmp, "runs.log")
        cls.processes.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                             "--port", "0", "--no-dashboard", "--scheduler-file", cls.scheduler_file,
                             "--idle-timeout", "120"],
                            log=os.path.join(cls.tmp, "scheduler.log"), env=cls.worker_env, cwd=cls.tmp)
        support.wait_for(lambda: os.path.exists(cls.scheduler_file), 60, "the scheduler's file")
        with open(cls.scheduler_file) as handle:
            cls.address = json.load(handle)["address"]
        cls.workers = [cls.processes.start(
            [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", cls.scheduler_file,
             "--nthreads", "2", "--no-dashboard", "--death-timeout", "60", "--name", f"worker-{n}",
             "--local-directory", os.path.join(cls.tmp, f"worker-{n}")],
            log=os.path.join(cls.tmp, f"worker-{n}.log"), env=dict(cls.worker_env, FAKE_HOSTSIM_WORKER=f"worker-{n}"),
            cwd=cls.tmp) for n in (1, 2)]
        from distributed import Client
        with Client(cls.address, timeout="60s") as client:
            client.wait_for_workers(2, timeout=120)

    @classmethod
    def _stop_all(cls):
        cls.watchdog.cancel()
        cls.processes.stop()
        left = cls.processes.left_running()
        cls._tmp.cleanup()
        if left:
            raise AssertionError(f"process groups still running after the test: {left}")

    @classmethod
    def tearDownClass(cls):
        cls._stop_all()

    def workers_connected(self):
        from distributed import Client
        with Client(self.address, timeout="30s") as client:
            return len(client.scheduler_info()["workers"])

    def run_campaign(self, name, *args, while_running=None):
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        plan = support.write_plan(folder, CAMPAIGN_FILE)
        runner = self.processes.start(support.runner_command(plan, "--no-report", *args),
                                      log=os.path.join(folder, "runner.out"), env=support.runner_env(
                                          FAKE_HOSTSIM_LOG=os.path.join(self.tmp, "runs.log")))
        table = os.path.join(folder, "campaign", "results.csv")
        if while_running:
            while_running(table)
        code = runner.wait(timeout=200)
        with open(os.path.join(folder, "runner.out")) as handle:
            self.assertEqual(code, 0, handle.read())
        return support.read_rows(table)

    def test_a_hostsim_the_workers_lack_is_said_once_for_all(self):
        folder = os.path.join(self.tmp, "lacking")
        os.makedirs(folder)
        plan = support.write_plan(folder, CAMPAIGN_FILE + '[cluster]\nhostsim = "/no/hostsim"\n')
        run = support.subprocess.run(support.runner_command(plan, "--scheduler", self.address), capture_output=True,
                                     text=True, timeout=120, env=support.runner_env())
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(run.stderr.count("no executable hostsim at /no/hostsim"), 1, run.stderr)
        self.assertIn("(2 workers: ", run.stderr)

    @staticmethod
    def comparable(rows):
        return sorted(({k: v for k, v in row.items() if k != "run_time_s"} for row in rows),
                      key=lambda row: int(row["point"]))

    def test_a_lost_worker_loses_no_point(self):
        local = self.run_campaign("local", "--workers", "2")
        self.assertEqual(len(local), POINTS)

        log = os.path.join(self.tmp, "runs.log")
        os.remove(log)

        def running_on_the_first_worker(table):
            # Points it has started (the log, as each run begins) that have
            # no row yet; a row being written may be incomplete.
            with open(log) as handle:
                started = {w[0] for w in (line.split() for line in handle) if w[1:] == ["worker-1"]}
            try:
                done = {row["point"] for row in support.read_rows(table)}
            except (FileNotFoundError, KeyError):
                done = set()
            return started - done

        def kill_a_worker(table):
            # Killed while it runs a point, which must then run again on the
            # other worker; on a loaded machine it may be between points at
            # any given moment.
            support.wait_for(lambda: support.rows_in(table) >= 12 and running_on_the_first_worker(table), 150,
                             "12 points on the cluster and one running on the first worker")
            self.processes.kill(self.workers[0])  # the nanny, its worker and their hostsim runs
            # SIGKILL reaches every process of the group at once, but on a
            # loaded machine the last of them may take a moment to end.
            support.wait_for(lambda: not support.group_alive(self.workers[0].pid), 10,
                             "the killed worker's processes gone")

        on_cluster = self.run_campaign("cluster", "--scheduler", self.address, while_running=kill_a_worker)
        self.assertEqual(collections.Counter(r["point"] for r in on_cluster),
                         collections.Counter(str(i) for i in range(POINTS)), "every point exactly once")
        self.assertEqual({r["status"] for r in on_cluster}, {"ok"})
        self.assertEqual(self.comparable(on_cluster), self.comparable(local))
        with open(log) as handle:
            runs = collections.Counter(line.split()[0] for line in handle if line.strip())
        self.assertEqual(set(runs), {str(i) for i in range(POINTS)})
        # The points the lost worker was running ran again on the other one.
        self.assertTrue(any(n > 1 for n in runs.values()), "no point was lost with the worker")
        self.assertEqual(self.workers_connected(), 1)


if __name__ == "__main__":
    unittest.main()
