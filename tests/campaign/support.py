"""Shared pieces of the campaign tests: the fake hostsim, campaign files in a
temporary folder, and processes started in groups of their own so that a
test can kill one whole (a runner with its LocalCluster, a Dask worker with
its nanny and its hostsim runs) and prove that nothing it started is left."""

import csv
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FAKE_HOSTSIM = os.path.join(HERE, "fake_hostsim.py")
if REPO not in sys.path:
    sys.path.insert(0, REPO)

NETLIST = """fake circuit for campaign tests
.param a=1 b=2 sleep=0 fail=0 hang=0
R1 x 0 {a}
R2 x 0 {b}
.tran 1n 1u
.end
"""


def write_plan(folder, text, netlist=NETLIST, name="campaign.toml"):
    with open(os.path.join(folder, "circuit.cir"), "w") as handle:
        handle.write(netlist)
    path = os.path.join(folder, name)
    with open(path, "w") as handle:
        handle.write(text.replace("@FAKE@", FAKE_HOSTSIM))
    return path


def read_rows(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def process_alive(pid):
    """Running, or stopped; not gone and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def logged_pids(path):
    try:
        with open(path) as handle:
            return [int(line) for line in handle if line.strip()]
    except FileNotFoundError:
        return []


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A group of zombies only is gone for our purpose.
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False


class ProcessGroups:
    """Processes started each in a process group of its own; stop() ends every one."""

    def __init__(self):
        self.groups = []

    def start(self, command, log=None, env=None, cwd=None):
        out = open(log, "ab") if log else subprocess.DEVNULL
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, env=env, cwd=cwd)
        if log:
            out.close()
        self.groups.append(process)
        return process

    def kill(self, process, sig=signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        process.wait()

    def stop(self):
        for process in self.groups:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        for process in self.groups:
            while group_alive(process.pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            if group_alive(process.pid):
                os.killpg(process.pid, signal.SIGKILL)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def left_running(self):
        return [p.pid for p in self.groups if group_alive(p.pid)]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"waited {timeout} s for {what}")


def rows_in(path):
    """Complete rows of a table being written (0 before it exists)."""
    try:
        with open(path) as handle:
            return max(0, handle.read().count("\n") - 1)
    except FileNotFoundError:
        return 0


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="campaign-test-")
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name


def runner_command(plan, *args):
    return [sys.executable, "-m", "campaign", plan, *args]


def runner_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = REPO + os.pathsep + env.get("PYTHONPATH", "")
    env.update(extra)
    return env
