#!/usr/bin/python3
"""A campaign across hosts, as it would run: a scheduler, three workers and
the runner each in a network namespace of its own (an address on a bridge
of a namespace of their own too, as test hosts), sharing this machine's
files. In the middle of the campaign one worker is cut off from the network
with nftables, another is killed, then the scheduler is killed; a new
scheduler starts at its address, the workers that can reach it start again
(Dask's workers end with their scheduler) and the runner goes on with
--resume. Every
point must be in the table exactly once, with the results it has on a
LocalCluster, and no point recorded in the first run may have run again.

Needs root, iproute2 (ip netns, veth, bridge) and nftables; skipped
otherwise. Everything is torn down at the end, also when a test fails, and
a watchdog stops it all well before ctest's timeout."""

import collections
import os
import shutil
import subprocess
import sys
import threading
import unittest

import support

SUBNET = "10.77.0"
SCHEDULER, CLIENT, WORKERS = 1, 9, (2, 3, 4)
PORT = 8786
POINTS = 150
CAMPAIGN_FILE = """
[campaign]
netlist = "circuit.cir"
hostsim = "@FAKE@"
retries = 1
[params]
sleep = 0.5
[axes]
a = { start = 1, stop = 15, num = 15 }
b = [0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9]
[measures]
lines = [".meas tran m PARAM='a*b'"]
"""
# A worker whose heartbeats stop is declared lost this long after.
WORKER_TTL = "6s"
WATCHDOG_S = 400
CUT_OFF = """table inet cut {
  chain in { type filter hook input priority 0; policy drop; iif "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oif "lo" accept; }
}
"""


def _why_not():
    if os.geteuid() != 0:
        return "needs root (network namespaces)"
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            return f"needs {tool} (iproute2, nftables)"
    probe = f"campaign-probe-{os.getpid()}"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return f"cannot make a network namespace: {made.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


class Hosts:
    """Network namespaces joined by a bridge in a namespace of its own: host n
    has the address SUBNET.n. Nothing changes in this machine's own network."""

    def __init__(self):
        self.tag = f"cmp{os.getpid() % 100000}"
        self.hub = f"{self.tag}-hub"
        self.made = []

    def ip(self, *args):
        subprocess.run(["ip", *args], check=True, capture_output=True, text=True)

    def name(self, n):
        return f"{self.tag}-h{n}"

    def start(self, numbers):
        self.ip("netns", "add", self.hub)
        self.made.append(self.hub)
        self.ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        self.ip("-n", self.hub, "link", "set", "br0", "up")
        for n in numbers:
            host = self.name(n)
            self.ip("netns", "add", host)
            self.made.append(host)
            self.ip("-n", self.hub, "link", "add", f"v{n}", "type", "veth", "peer", "name", "eth0", "netns", host)
            self.ip("-n", self.hub, "link", "set", f"v{n}", "master", "br0", "up")
            self.ip("-n", host, "addr", "add", f"{SUBNET}.{n}/24", "dev", "eth0")
            self.ip("-n", host, "link", "set", "eth0", "up")
            self.ip("-n", host, "link", "set", "lo", "up")

    def command(self, n, command):
        return ["ip", "netns", "exec", self.name(n)] + command

    def cut_off(self, n):
        subprocess.run(self.command(n, ["nft", "-f", "-"]), input=CUT_OFF, text=True, check=True)

    def stop(self):
        for name in reversed(self.made):
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
        self.made = []


@unittest.skipIf(_why_not(), _why_not())
class CampaignAcrossHostsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = support.tempfile.TemporaryDirectory(prefix="campaign-hosts-")
        self.tmp = self._tmp.name
        self.processes = support.ProcessGroups()
        self.hosts = Hosts()
        self.watchdog = threading.Timer(WATCHDOG_S, self._give_up)
        self.watchdog.daemon = True
        self.watchdog.start()
        self.addCleanup(self._tear_down)
        self.hosts.start((SCHEDULER, CLIENT) + WORKERS)
        self.log = os.path.join(self.tmp, "runs.log")
        self.pids = os.path.join(self.tmp, "hostsim.pids")
        # Workers know nothing of the campaign package: the tasks bring their code.
        self.env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        self.env.update(FAKE_HOSTSIM_LOG=self.log, FAKE_HOSTSIM_PIDS=self.pids,
                        DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL=WORKER_TTL)
        self.address = f"tcp://{SUBNET}.{SCHEDULER}:{PORT}"

    def _give_up(self):
        print(f"watchdog: the test ran {WATCHDOG_S} s; stopping everything it started", file=sys.stderr)
        self.processes.stop()
        self.hosts.stop()
        os._exit(1)

    def _tear_down(self):
        self.watchdog.cancel()
        self.processes.stop()
        left = self.processes.left_running()
        self.hosts.stop()
        self._tmp.cleanup()
        self.assertEqual(left, [], "process groups still running")

    def start_scheduler(self):
        return self.processes.start(self.hosts.command(SCHEDULER, [
            sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", f"{SUBNET}.{SCHEDULER}",
            "--port", str(PORT), "--no-dashboard", "--idle-timeout", "300"]),
            log=os.path.join(self.tmp, "scheduler.log"), env=self.env, cwd=self.tmp)

    def start_worker(self, n):
        return self.processes.start(self.hosts.command(n, [
            sys.executable, "-m", "distributed.cli.dask_worker", self.address, "--host", f"{SUBNET}.{n}",
            "--nthreads", "2", "--no-dashboard", "--death-timeout", "120", "--name", f"worker-{n}",
            "--local-directory", os.path.join(self.tmp, f"worker-{n}")]),
            log=os.path.join(self.tmp, f"worker-{n}.log"), env=dict(self.env, FAKE_HOSTSIM_WORKER=f"worker-{n}"),
            cwd=self.tmp)

    def connected(self, expected, timeout):
        """Whether the scheduler has exactly `expected` workers within timeout."""
        code = (f"import sys, time\nfrom distributed import Client\n"
                f"with Client('{self.address}', timeout='20s') as c:\n"
                f"    end = time.monotonic() + {timeout}\n"
                f"    while len(c.scheduler_info()['workers']) != {expected}:\n"
                f"        if time.monotonic() > end: sys.exit(1)\n"
                f"        time.sleep(0.2)\n")
        run = subprocess.run(self.hosts.command(CLIENT, [sys.executable, "-c", code]), env=self.env,
                             capture_output=True, text=True, timeout=timeout + 60)
        return run.returncode == 0

    def runner(self, plan, *args):
        return self.processes.start(
            self.hosts.command(CLIENT, support.runner_command(plan, "--no-report", "--scheduler", self.address,
                                                              *args)),
            log=os.path.join(self.tmp, "runner.out"), env=support.runner_env(**self.env))

    def logs(self):
        """The ends of the scheduler's and workers' logs, for a failure's message."""
        text = ""
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith(".log") and name != "runs.log":
                with open(os.path.join(self.tmp, name), errors="replace") as handle:
                    text += f"\n--- {name}\n" + "".join(handle.readlines()[-15:])
        return text

    def output(self):
        with open(os.path.join(self.tmp, "runner.out")) as handle:
            return handle.read()

    def test_a_cut_off_worker_a_killed_worker_and_a_new_scheduler_lose_no_point(self):
        scheduler = self.start_scheduler()
        workers = {n: self.start_worker(n) for n in WORKERS}
        self.assertTrue(self.connected(len(WORKERS), 120), "the workers did not join the scheduler" + self.logs())
        plan = support.write_plan(self.tmp, CAMPAIGN_FILE)
        table = os.path.join(self.tmp, "campaign", "results.csv")
        runner = self.runner(plan)

        def ran_on(n):
            try:
                with open(self.log) as handle:
                    return sum(1 for line in handle if line.split()[1:] == [f"worker-{n}"])
            except FileNotFoundError:
                return 0

        support.wait_for(lambda: support.rows_in(table) >= 12 and ran_on(WORKERS[0]) >= 2, 120,
                         "12 points, two of them on the first worker")
        self.hosts.cut_off(WORKERS[0])  # its runs go on, their results never arrive
        # The scheduler gives it up when its heartbeats stop (WORKER_TTL) and
        # gives its points to the others.
        self.assertTrue(self.connected(len(WORKERS) - 1, 60), "the cut-off worker stayed" + self.logs())
        self.assertLess(support.rows_in(table), POINTS - 30, "the campaign went too fast for the test")
        self.processes.kill(workers[WORKERS[1]])  # the nanny, its worker and their hostsims
        done = support.rows_in(table)
        support.wait_for(lambda: support.rows_in(table) >= done + 8, 120, "8 more points")
        self.processes.kill(scheduler)
        code = runner.wait(timeout=120)
        self.assertNotEqual(code, 0, "the runner went on without its scheduler")
        self.assertIn("run the campaign again", self.output())
        first = {row["point"] for row in support.read_rows(table)}
        self.assertLess(len(first), POINTS)
        first_log = self.log + ".first"
        os.rename(self.log, first_log)

        # Workers end when their scheduler does; their hosts start them again
        # (here the killed one's too), the cut-off one stays cut off.
        self.start_scheduler()
        for n in WORKERS[1:]:
            self.start_worker(n)
        self.assertTrue(self.connected(len(WORKERS) - 1, 120), "the workers did not join the new scheduler" +
                        self.logs())
        self.assertEqual(self.runner(plan, "--resume").wait(timeout=200), 0, self.output())
        rows = support.read_rows(table)
        self.assertEqual(collections.Counter(r["point"] for r in rows),
                         collections.Counter(str(i) for i in range(POINTS)), "every point exactly once")
        for row in rows:
            self.assertEqual(row["status"], "ok", row["message"])
            self.assertEqual(float(row["m"]), float(row["a"]) * float(row["b"]))
        def runs(path):
            with open(path) as handle:
                return [line.split() for line in handle if line.strip()]

        before, after = runs(first_log), runs(self.log)
        counts = collections.Counter(point for point, _ in before)
        self.assertEqual({p for p, _ in before} | {p for p, _ in after}, {str(i) for i in range(POINTS)},
                         "a point never ran")
        self.assertEqual(sorted(first & {p for p, _ in after}), [], "points recorded before that ran again")
        # The scheduler gave the cut-off worker up, and what the lost workers
        # had started and not delivered ran again on the others.
        with open(os.path.join(self.tmp, "scheduler.log")) as handle:
            self.assertIn("failed to heartbeat", handle.read())
        lost = {p for p, w in before if w in (f"worker-{WORKERS[0]}", f"worker-{WORKERS[1]}")} - first
        self.assertTrue(lost, "the lost workers held no point")
        self.assertEqual(sorted(p for p in lost if counts[p] < 2 and p not in {q for q, _ in after}), [])


if __name__ == "__main__":
    unittest.main()
