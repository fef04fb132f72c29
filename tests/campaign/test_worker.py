#!/usr/bin/python3
"""One point on a worker: hostsim's run, its outcome, the point's folder,
and what a run that is stopped or abandoned leaves behind."""

import fcntl
import os
import signal
import subprocess
import sys
import threading
import unittest

import support
from campaign import worker

NETLIST = """point
.param a=3 b=4 {extra}
.tran 1n 1u
.meas tran prod PARAM='a*b'
.meas tran peak MAX v(x)
.end
"""
# A wrapper around hostsim whose own child leaves the process group and
# keeps the wrapper's stdout and stderr open.
ESCAPING_WRAPPER = """#!/bin/sh
setsid sleep 120 &
echo $! > "{pidfile}"
exec sleep 120
"""


class RunPointTest(support.TempDirCase):
    def setUp(self):
        super().setUp()
        self.pids = os.path.join(self.tmp, "pids")
        os.environ["FAKE_HOSTSIM_PIDS"] = self.pids
        self.addCleanup(os.environ.pop, "FAKE_HOSTSIM_PIDS")
        self.addCleanup(self.kill_logged)

    def kill_logged(self):
        for pid in support.logged_pids(self.pids):
            if support.process_alive(pid):
                os.kill(pid, signal.SIGKILL)

    def task(self, extra="", hostsim=support.FAKE_HOSTSIM, measures=("prod", "peak"), keep=False, timeout=60,
             run_id="run1"):
        return {"index": 7, "netlist_text": NETLIST.format(extra=extra), "hostsim": hostsim, "plugin": "",
                "point_dir": os.path.join(self.tmp, "points", "000007"), "timeout": timeout,
                "measures": list(measures), "keep_waveforms": keep, "hostsim_args": [], "run_id": run_id}

    def run_point(self, *args, **kwargs):
        task = self.task(*args, **kwargs)
        return worker.run_point(task), task["point_dir"]

    def test_outcomes(self):
        cases = [
            # extra .params, hostsim, measures -> status, message contains, measures
            ("", support.FAKE_HOSTSIM, ("prod", "peak"), "ok", "", {"prod": "12.0", "peak": ""}),
            ("fail=1", support.FAKE_HOSTSIM, ("prod",), "failed",
             "exit status 1: hostsim: ", {"prod": ""}),
            ("", "/bin/true", ("prod",), "failed", "hostsim wrote no measures.csv", {"prod": ""}),
            ("", "/bin/true", (), "ok", "", {}),
            ("", "/no/such/hostsim", ("prod",), "failed", "cannot start /no/such/hostsim", {"prod": ""}),
            ("hang=1", support.FAKE_HOSTSIM, ("prod",), "timeout", "stopped after the timeout of 0.5 s", {"prod": ""}),
        ]
        for extra, hostsim, measures, status, message, values in cases:
            with self.subTest(extra=extra, hostsim=hostsim, measures=measures):
                result, folder = self.run_point(extra, hostsim, measures, timeout=0.5 if "hang" in extra else 60,
                                                run_id=f"run-{extra}-{hostsim}-{len(measures)}")
                self.assertEqual(result["status"], status, result["message"])
                self.assertIn(message, result["message"])
                self.assertEqual(result["measures"], values)
                self.assertEqual(result["index"], 7)
                self.assertLessEqual({"point.cir", "run.log"}, set(os.listdir(folder)))

    def test_the_message_is_the_end_of_stderr_on_one_line(self):
        result, folder = self.run_point("fail=1")
        self.assertIn("no convergence at t = 1.5 us", result["message"])
        self.assertNotIn("\n", result["message"])
        # hostsim names the netlist: where it is now, not the attempt's folder.
        self.assertIn(os.path.join(folder, "point.cir"), result["message"])

    def test_several_rows_of_measures_fail_the_point(self):
        # A .step in an included file, or two .tran: one row would be a guess.
        script = os.path.join(self.tmp, "stepping.sh")
        with open(script, "w") as handle:
            handle.write('#!/bin/sh\nmkdir -p "$3"\nprintf "step,prod\\n1,1\\n2,4\\n" > "$3/measures.csv"\n')
        os.chmod(script, 0o755)
        result, _ = self.run_point(hostsim=script, measures=("prod",))
        self.assertEqual(result["status"], "failed")
        self.assertIn("hostsim wrote 2 rows of measures", result["message"])

    def test_waveforms_go_unless_asked_for(self):
        # Of any point, ok or not: its netlist, run.log, console and measures stay.
        for extra, keep, left in (("", False, ["measures.csv"]), ("fail=1", False, []),
                                  ("", True, ["measures.csv", "tran.csv"]), ("fail=1", True, ["tran.partial.csv"])):
            with self.subTest(extra=extra, keep=keep):
                result, folder = self.run_point(extra, keep=keep, run_id=f"{extra}{keep}")
                self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))), left)

    def test_a_second_attempt_replaces_one_of_an_earlier_run_only(self):
        self.run_point("fail=1", run_id="earlier")
        result, folder = self.run_point(run_id="now")
        self.assertEqual(result["status"], "ok")
        self.assertEqual(os.listdir(os.path.join(self.tmp, "points")), ["000007"])
        with open(os.path.join(folder, "run.log")) as handle:
            self.assertIn("status: ok", handle.read())
        # Within one run the first attempt to finish stands (a lost worker's
        # attempt that still finished): the later one is left aside, stripped.
        self.run_point("fail=1", run_id="now", keep=True)
        with open(os.path.join(folder, "run.log")) as handle:
            self.assertIn("status: ok", handle.read())
        aside = os.path.join(self.tmp, "points", "000007.attempts")
        (name,) = os.listdir(aside)
        self.assertEqual(os.listdir(os.path.join(aside, name, "out")), [])

    def test_abandoned_attempts_lose_their_waveforms_when_the_point_is_published(self):
        attempts = os.path.join(self.tmp, "points", "000007.attempts")
        for name in ("killed", "running"):
            os.makedirs(os.path.join(attempts, name, "out"))
            for file in ("tran.raw", "measures.csv", "console.txt"):
                open(os.path.join(attempts, name, "out", file), "w").close()
        # "running" is still held by the process that runs it.
        lock = open(os.path.join(attempts, "running", worker.LOCK_FILE), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.run_point()
        self.assertEqual(sorted(os.listdir(os.path.join(attempts, "killed", "out"))), ["console.txt", "measures.csv"])
        self.assertEqual(len(os.listdir(os.path.join(attempts, "running", "out"))), 3)
        lock.close()
        worker.tidy_workdir(os.path.join(self.tmp, "points"))
        self.assertEqual(sorted(os.listdir(os.path.join(attempts, "running", "out"))), ["console.txt", "measures.csv"])

    def test_a_timeout_ends_the_whole_process_group(self):
        # The points of a .step run are hostsim's children.
        result, _ = self.run_point("hang=1 children=1", timeout=0.5)
        self.assertEqual(result["status"], "timeout")
        pids = support.logged_pids(self.pids)
        self.assertEqual(len(pids), 2)
        support.wait_for(lambda: not any(support.process_alive(pid) for pid in pids), 10, "hostsim and its child gone")

    def test_a_timeout_holds_even_when_a_child_keeps_the_console_open(self):
        wrapper = os.path.join(self.tmp, "wrapper.sh")
        escaped = os.path.join(self.tmp, "escaped.pid")
        with open(wrapper, "w") as handle:
            handle.write(ESCAPING_WRAPPER.format(pidfile=escaped))
        os.chmod(wrapper, 0o755)
        results = []
        thread = threading.Thread(target=lambda: results.append(self.run_point(hostsim=wrapper, timeout=0.5)),
                                  daemon=True)
        try:
            thread.start()
            thread.join(30)
            self.assertFalse(thread.is_alive(), "the point did not end after its timeout")
        finally:
            for pid in support.logged_pids(escaped):
                os.kill(pid, signal.SIGKILL)
        self.assertEqual(results[0][0]["status"], "timeout")

    def test_a_killed_worker_leaves_no_hostsim_running(self):
        code = ("import json, sys; from campaign import worker; "
                "worker.run_point(json.loads(sys.argv[1]))")
        import json
        stand_in = subprocess.Popen([sys.executable, "-c", code, json.dumps(self.task("hang=1"))],
                                    env=support.runner_env(FAKE_HOSTSIM_PIDS=self.pids))
        support.wait_for(lambda: support.logged_pids(self.pids), 30, "hostsim started")
        stand_in.kill()
        stand_in.wait()
        (pid,) = support.logged_pids(self.pids)
        support.wait_for(lambda: not support.process_alive(pid), 10, "the killed worker's hostsim gone")

    def test_usable_cores_follow_the_cgroup_quota(self):
        affinity = len(os.sched_getaffinity(0))
        cases = [  # /proc/self/cgroup, files -> cores
            ("0::/a/b\n", {"cpu.max": "max 100000", "a/cpu.max": "250000 100000", "a/b/cpu.max": "max 100000"},
             min(affinity, 2)),
            ("4:cpu,cpuacct:/x\n0::/\n", {"cpu,cpuacct/x/cpu.cfs_quota_us": "150000",
                                          "cpu,cpuacct/x/cpu.cfs_period_us": "100000"}, 1),
            ("0::/\n", {"cpu.max": "50000 100000"}, 1),  # half a CPU: one thread, never none
            ("4:cpu:/\n", {"cpu/cpu.cfs_quota_us": "-1", "cpu/cpu.cfs_period_us": "100000"}, affinity),
        ]
        for own, files, cores in cases:
            with self.subTest(own=own, files=files):
                root = os.path.join(self.tmp, f"cgroup{cases.index((own, files, cores))}")
                for name, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                    with open(os.path.join(root, name), "w") as handle:
                        handle.write(text + "\n")
                with open(root + ".self", "w") as handle:
                    handle.write(own)
                self.assertEqual(worker.usable_cores(root, root + ".self"), cores)

    def test_measure_names_ignore_case(self):
        path = os.path.join(self.tmp, "measures.csv")
        with open(path, "w") as handle:
            handle.write("eoff,TJMAX,other\n1e-05,,3\n")
        self.assertEqual(worker.read_measures(path, ["EOFF", "TjMax", "missing"]),
                         {"EOFF": "1e-05", "TjMax": "", "missing": ""})
        with open(path, "w") as handle:
            handle.write("eoff\n")
        self.assertIsNone(worker.read_measures(path, ["eoff"]))

    def test_tools_check(self):
        self.assertEqual(worker.check_tools(support.FAKE_HOSTSIM, ""), [])
        self.assertEqual(worker.check_tools("/no/hostsim", "/no/lib.so"),
                         ["no executable hostsim at /no/hostsim", "no plug-in at /no/lib.so"])


if __name__ == "__main__":
    unittest.main()
