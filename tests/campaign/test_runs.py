#!/usr/bin/python3
"""Whole campaigns on a LocalCluster, through python3 -m campaign: failing
points are rows like the others, and a runner that is stopped (killed
outright, or asked to stop) resumes without running a recorded point again
and without recording any point twice."""

import collections
import json
import os
import signal
import subprocess
import unittest

import support

CAMPAIGN_FILE = """
[campaign]
netlist = "circuit.cir"
hostsim = "@FAKE@"
timeout = {timeout}
[params]
sleep = {sleep}
[axes]
a = {{ start = 1, stop = {count}, num = {count} }}
b = [0.5, 2]
[measures]
lines = [".meas tran m PARAM='a*b'", ".meas tran peak MAX v(x)"]
"""


class CampaignRunTest(support.TempDirCase):
    def setUp(self):
        super().setUp()
        self.processes = support.ProcessGroups()
        self.addCleanup(self.assert_nothing_left)
        self.addCleanup(self.processes.stop)
        self.log = os.path.join(self.tmp, "runs.log")
        self.pids = os.path.join(self.tmp, "hostsim.pids")
        self.env = support.runner_env(FAKE_HOSTSIM_LOG=self.log, FAKE_HOSTSIM_PIDS=self.pids)

    def assert_nothing_left(self):
        self.assertEqual(self.processes.left_running(), [], "process groups still running")
        # Each hostsim runs in a process group of its own.
        support.wait_for(lambda: not any(map(support.process_alive, support.logged_pids(self.pids))), 15,
                         "every hostsim gone")

    def runner(self, plan, *args):
        return self.processes.start(support.runner_command(plan, "--workers", "2", *args),
                                    log=os.path.join(self.tmp, "runner.out"), env=self.env)

    def output(self):
        with open(os.path.join(self.tmp, "runner.out")) as handle:
            return handle.read()

    def test_failing_points_are_recorded_and_the_campaign_finishes(self):
        text = CAMPAIGN_FILE.format(timeout=1, sleep=0, count=4) + """
[corners]
good = {}
broken = { fail = 1 }
stuck = { hang = 1 }
"""
        plan = support.write_plan(self.tmp, text.replace('b = [0.5, 2]', 'b = [0.5]'))
        process = self.runner(plan)
        self.assertEqual(process.wait(timeout=240), 0, self.output())
        rows = support.read_rows(os.path.join(self.tmp, "campaign", "results.csv"))
        self.assertEqual(sorted(int(r["point"]) for r in rows), list(range(12)))
        by_corner = collections.defaultdict(list)
        for row in rows:
            by_corner[row["corner"]].append(row)
        self.assertEqual({r["status"] for r in by_corner["good"]}, {"ok"})
        self.assertEqual(sorted(float(r["m"]) for r in by_corner["good"]), [0.5, 1.0, 1.5, 2.0])
        self.assertEqual({r["peak"] for r in by_corner["good"]}, {""})  # not computed: an empty field
        self.assertEqual({r["status"] for r in by_corner["broken"]}, {"failed"})
        self.assertTrue(all("no convergence at t = 1.5 us" in r["message"] for r in by_corner["broken"]))
        self.assertEqual({r["status"] for r in by_corner["stuck"]}, {"timeout"})
        self.assertIn("12 points: 4 ok, 8 failed", self.output())
        with open(os.path.join(self.tmp, "campaign", "report.html")) as handle:
            report = handle.read()
        self.assertIn("Failed points (8)", report)
        self.assertIn("no convergence at t = 1.5 us", report)
        self.assertIn("stopped after the timeout of 1 s", report)
        # A second run has nothing to do: failed points count as done ...
        self.assertEqual(self.runner(plan).wait(timeout=240), 0)
        with open(self.log) as handle:
            self.assertEqual(len(handle.read().split()), 12)
        # ... unless asked to run them again.
        self.assertEqual(self.runner(plan, "--retry-failed").wait(timeout=240), 0)
        with open(self.log) as handle:
            self.assertEqual(len(handle.read().split()), 20)
        self.assertEqual(len(support.read_rows(os.path.join(self.tmp, "campaign", "results.csv"))), 12)

    def test_a_wrong_hostsim_is_said_once_before_any_worker_starts(self):
        plan = support.write_plan(self.tmp, CAMPAIGN_FILE.format(timeout=60, sleep=0, count=2).replace(
            "@FAKE@", "/no/such/hostsim"))
        run = subprocess.run(support.runner_command(plan, "--workers", "15"), capture_output=True, text=True,
                             timeout=60, env=self.env)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(run.stderr.count("no executable hostsim at /no/such/hostsim"), 1, run.stderr)
        self.assertNotIn("Traceback", run.stderr)

    def test_hostsim_threads_share_the_cores_the_runner_may_use(self):
        cpus = sorted(os.sched_getaffinity(0))[:2]
        if len(cpus) < 2:
            self.skipTest("needs two CPUs")
        plan = support.write_plan(self.tmp, CAMPAIGN_FILE.format(timeout=60, sleep=0, count=3))
        argv_log = os.path.join(self.tmp, "argv.log")
        # Confined to two CPUs: one worker per CPU at one thread each, or
        # one worker whose hostsim takes both.
        for workers, console, threads in (((), "2 workers, 2 task slots, hostsim --threads 1", "1"),
                                          (("--workers", "1"), "1 worker, 1 task slot, hostsim --threads 2", "2")):
            with self.subTest(workers=workers):
                table = os.path.join(self.tmp, "campaign", "results.csv")
                if os.path.exists(table):
                    os.remove(table)
                if os.path.exists(argv_log):
                    os.remove(argv_log)
                command = ["taskset", "-c", ",".join(map(str, cpus))] + support.runner_command(plan, "--no-report",
                                                                                               *workers)
                run = subprocess.run(command, capture_output=True, text=True, timeout=120,
                                     env=dict(self.env, FAKE_HOSTSIM_ARGV=argv_log))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn(console, run.stdout)
                with open(argv_log) as handle:
                    runs = [json.loads(line) for line in handle]
                self.assertEqual(len(runs), 6)
                for logged in runs:
                    self.assertEqual(logged["cpus"], 2)
                    self.assertEqual(logged["argv"][logged["argv"].index("--threads") + 1], threads)

    def test_a_boundary_search_finds_where_the_condition_starts_and_resumes_from_its_runs(self):
        # m = a * b passes 6 at b = 6 / a; at a = 0.5 not below b = 10.
        text = """
[campaign]
netlist = "circuit.cir"
hostsim = "@FAKE@"
[params]
sleep = 0.1
[axes]
a = [0.5, 1, 2, 3, 4, 5]
[boundary]
b = { low = 0.1, high = 10, rtol = 1e-3, until = "m > 6" }
[derived]
half = "b / 2"
[measures]
lines = [".meas tran m PARAM='a*b'", ".meas tran h PARAM='half'"]
"""
        plan = support.write_plan(self.tmp, text, netlist=support.NETLIST.replace("{b}", "{b} {half}"))
        folder = os.path.join(self.tmp, "campaign")
        process = self.runner(plan)
        support.wait_for(lambda: support.rows_in(os.path.join(folder, "runs.csv")) >= 30, 120, "30 runs")
        process.kill()
        process.wait()
        self.assertEqual(self.runner(plan).wait(timeout=240), 0, self.output())
        rows = {float(r["a"]): r for r in support.read_rows(os.path.join(folder, "results.csv"))}
        self.assertEqual(rows[0.5]["status"], "not found")
        self.assertIn("holds nowhere up to b = 10", rows[0.5]["message"])
        for a in (1, 2, 3, 4, 5):
            with self.subTest(a=a):
                row = rows[float(a)]
                self.assertEqual(row["status"], "ok", row["message"])
                found, below = float(row["b"]), float(row["b_below"])
                self.assertTrue(below <= 6 / a < found, (below, found))
                self.assertLessEqual(found - below, 1e-3 * found)
                self.assertGreater(float(row["m"]), 6)  # the measures of the run at the value found
                self.assertEqual(float(row["h"]), found / 2)  # derived from the searched value per run
        # Every run of a search, recorded once: the resumed run took the
        # recorded ones again instead of making them.
        runs = [(r["point"], r["b"]) for r in support.read_rows(os.path.join(folder, "runs.csv"))]
        self.assertEqual(len(runs), len(set(runs)))
        self.assertEqual(sum(int(r["runs"]) for r in rows.values()), len(runs))
        # hostsim's runs: those, and those the kill cut off or whose results
        # it kept from the table: at most one running and one delivered per
        # worker thread.
        with open(self.log) as handle:
            self.assertLessEqual(len(handle.read().split()), len(runs) + 4)
        # With the rows gone and every run recorded, the searches end from
        # runs.csv alone: the same rows, no run.
        results = os.path.join(folder, "results.csv")
        with open(results) as handle:
            header, *kept = handle.read().splitlines()
        with open(results, "w") as handle:
            handle.write(header + "\n")
        os.remove(self.log)
        self.assertEqual(self.runner(plan).wait(timeout=240), 0, self.output())
        self.assertFalse(os.path.exists(self.log), "hostsim ran")
        with open(results) as handle:
            self.assertEqual([line.rsplit(",", 1)[0] for line in handle.read().splitlines()[1:]],
                             [line.rsplit(",", 1)[0] for line in kept])

    def test_resume_after_the_runner_stops(self):
        # Killed with its whole process group or alone (no chance to tidy
        # up), or stopped with SIGTERM (it cancels its tasks and ends its
        # cluster): the hostsims it was running end with it.
        for how in ("SIGKILL to the group", "SIGKILL to the runner", "SIGTERM to the runner"):
            with self.subTest(how):
                folder = os.path.join(self.tmp, how.replace(" ", "_"))
                os.makedirs(folder)
                plan = support.write_plan(folder, CAMPAIGN_FILE.format(timeout=60, sleep=0.15, count=20))
                table = os.path.join(folder, "campaign", "results.csv")
                if os.path.exists(self.log):
                    os.remove(self.log)
                process = self.runner(plan)
                support.wait_for(lambda: support.rows_in(table) >= 15, 200, "15 rows")
                if how == "SIGKILL to the group":
                    self.processes.kill(process)
                elif how == "SIGKILL to the runner":
                    process.kill()
                    process.wait()
                else:
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(process.wait(timeout=120), 130, self.output())
                    support.wait_for(lambda: not support.group_alive(process.pid), 60,
                                     "the runner's cluster to end")
                support.wait_for(lambda: not any(map(support.process_alive, support.logged_pids(self.pids))), 30,
                                 "the stopped runner's hostsims gone")
                first = {r["point"] for r in support.read_rows(table)}
                self.assertGreaterEqual(len(first), 15)
                self.assertLess(len(first), 40)
                self.assertEqual(self.runner(plan).wait(timeout=240), 0, self.output())
                rows = support.read_rows(table)
                self.assertEqual(sorted(int(r["point"]) for r in rows), list(range(40)))
                for row in rows:
                    self.assertEqual(row["status"], "ok")
                    self.assertEqual(float(row["m"]), float(row["a"]) * float(row["b"]))
                with open(self.log) as handle:
                    runs = collections.Counter(handle.read().split())
                self.assertEqual(set(runs), {str(i) for i in range(40)})
                self.assertEqual([p for p in first if runs[p] != 1], [], "recorded points that ran again")
                # Attempts the stop abandoned keep no waveforms.
                left = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(folder, "campaign", "points"))
                        for f in files if f.startswith("tran.csv")]
                self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
