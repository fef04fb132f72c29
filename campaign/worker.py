"""What a Dask worker does for one point: write its netlist, run hostsim,
read measures.csv. The standard library only: this module travels to the
workers with the tasks (pickled by value), so a cluster's workers need
Python with distributed, hostsim and the plug-in, not this package.

Each attempt runs in a folder of its own (NNNNNN.attempts/ID beside the
point's folder NNNNNN) and takes the point's name only when it is over, so an attempt on a worker that
was lost (and may still be running there) never mixes its files with the
attempt that counts. hostsim runs in a process group of its own, which a
timeout ends as a whole, and dies with the worker thread that waits for it;
its console goes to files, so nothing it leaves running can hold the
worker. An attempt that nobody runs any more (its worker was lost or
killed) keeps its console and measures and loses its waveforms when its
point is published, or when a campaign starts.
"""

import csv
import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid

MEASURES_FILE = "measures.csv"
# What an attempt keeps of hostsim's output folder when waveforms go.
KEPT_OUTPUT = (MEASURES_FILE, "console.txt")
RUN_LOG = "run.log"
# Held by the process that runs the attempt; free once it is gone.
LOCK_FILE = ".running"
STDOUT_FILE = "stdout.txt"
STDERR_FILE = "stderr.txt"
ATTEMPTS = ".attempts"
# In a task's columns: the first column of the result table, whatever its name.
FIRST_COLUMN = ":first"
# hostsim keeps its partial results on SIGTERM; a run that ignores it this
# long after its timeout is killed.
TERMINATE_GRACE_S = 5.0
MESSAGE_LIMIT = 2000
# Of each console stream, the end that run.log and the message take.
CONSOLE_LIMIT = 1 << 20


def usable_cores(cgroup_root="/sys/fs/cgroup", own_cgroup="/proc/self/cgroup"):
    """The CPUs this process may use: its affinity mask, bounded by the CPU
    quota of its cgroup and the cgroups above it (cgroup v2's cpu.max, or v1's
    cpu.cfs_quota_us), in whole CPUs and at least one."""
    try:
        count = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        count = os.cpu_count() or 1
    quota = _cgroup_quota(cgroup_root, own_cgroup)
    return max(1, min(count, int(quota))) if quota is not None else count


def _cgroup_quota(root, own_cgroup):
    """The smallest CPU quota (in CPUs) on the way from the process's cgroup up
    to the root; None without one."""
    try:
        with open(own_cgroup) as handle:
            lines = handle.read().splitlines()
    except OSError:
        lines = []
    places = []  # (folder of the hierarchy, path of the cgroup in it, reader)
    for line in lines:
        number, controllers, path = (line.split(":", 2) + ["", ""])[:3]
        if number == "0" and not controllers:
            for folder in (root, os.path.join(root, "unified")):
                places.append((folder, path, _read_cpu_max))
        elif "cpu" in controllers.split(","):
            for folder in (os.path.join(root, controllers), os.path.join(root, "cpu")):
                places.append((folder, path, _read_cfs_quota))
    if not places:  # no /proc/self/cgroup: the root's own file
        places = [(root, "/", _read_cpu_max)]
    quotas = []
    for folder, path, read in places:
        parts = [part for part in path.split("/") if part and part != ".."]
        for depth in range(len(parts), -1, -1):
            quota = read(os.path.join(folder, *parts[:depth]))
            if quota is not None:
                quotas.append(quota)
    return min(quotas) if quotas else None


def _read_cpu_max(folder):
    try:
        with open(os.path.join(folder, "cpu.max")) as handle:
            quota, period = handle.read().split()[:2]
        return int(quota) / int(period) if quota != "max" and int(period) > 0 else None
    except (OSError, ValueError):
        return None


def _read_cfs_quota(folder):
    try:
        with open(os.path.join(folder, "cpu.cfs_quota_us")) as handle:
            quota = int(handle.read())
        with open(os.path.join(folder, "cpu.cfs_period_us")) as handle:
            period = int(handle.read())
        return quota / period if quota > 0 and period > 0 else None
    except (OSError, ValueError):
        return None


def child_threads(slots_by_host):
    """hostsim's --threads for a point on this worker: the cores it may use
    shared among the task slots of the workers on its host, so that slots
    times threads never exceeds them; at least one."""
    host, own = None, 1
    try:
        from distributed import get_worker
        this = get_worker()
        host = this.address.split("://")[-1].rsplit(":", 1)[0]
        own = getattr(getattr(this, "state", this), "nthreads", 1)
    except (ImportError, ValueError, AttributeError):
        pass
    slots = slots_by_host.get(host, own) if host else own
    return max(1, usable_cores() // max(1, slots))


def check_tools(hostsim, plugin):
    """Run on every worker before the campaign: what this worker lacks."""
    problems = []
    if not (os.path.isfile(hostsim) and os.access(hostsim, os.X_OK)):
        problems.append(f"no executable hostsim at {hostsim}")
    if plugin and not os.path.isfile(plugin):
        problems.append(f"no plug-in at {plugin}")
    return problems


def _message(stderr, limit=MESSAGE_LIMIT):
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    text = " | ".join(lines)
    return text if len(text) <= limit else "..." + text[-limit:]


def read_measures(path, names):
    """name -> text as hostsim wrote it ("" where it could not compute one).
    None when the file is missing or has no row; the number of rows when it
    has more than one (a .step, or several analyses of one kind)."""
    try:
        with open(path, newline="", encoding="utf-8", errors="replace") as handle:
            rows = [row for row in csv.reader(handle) if row]
    except FileNotFoundError:
        return None
    if len(rows) < 2:
        return None
    if len(rows) > 2:
        return len(rows) - 1
    found = {name.strip().lower(): value.strip() for name, value in zip(rows[0], rows[1])}
    return {name: found.get(name.lower(), "") for name in names}


def read_columns(path, names):
    """{name: [values]} of the named columns of a result table (names ignore
    case; FIRST_COLUMN is its first, the swept quantity), or a message why not."""
    try:
        with open(path, newline="", encoding="utf-8", errors="replace") as handle:
            rows = [row for row in csv.reader(handle) if row]
    except FileNotFoundError:
        return f"hostsim wrote no {os.path.basename(path)}"
    if len(rows) < 2:
        return f"{os.path.basename(path)} has no rows"
    header = [name.strip().lower() for name in rows[0]]
    if header[0] == "step":
        return f"{os.path.basename(path)} is stepped (.step); a run gives one curve"
    found = {}
    for name in names:
        column = 0 if name == FIRST_COLUMN else (header.index(name.lower()) if name.lower() in header else None)
        if column is None:
            return f"{os.path.basename(path)} has no column {name} (it has {', '.join(rows[0][:12])})"
        try:
            found[name] = [float(row[column]) for row in rows[1:]]
        except (ValueError, IndexError):
            return f"{os.path.basename(path)}: column {name} holds a value that is no number"
    return found


def _tail(path, limit=CONSOLE_LIMIT):
    try:
        with open(path, "rb") as handle:
            handle.seek(0, os.SEEK_END)
            size = handle.tell()
            handle.seek(max(0, size - limit))
            data = handle.read()
    except OSError:
        return ""
    text = data.decode("utf-8", errors="replace")
    return text if size <= limit else f"[the first {size - limit} bytes left out]\n" + text


def _start_in_own_group():
    """The child's preexec function: a process group of its own, and on
    Linux SIGKILL when the thread that started it ends, so that a killed
    worker leaves no hostsim behind."""
    parent = os.getpid()
    prctl = None
    if sys.platform.startswith("linux"):
        try:
            import ctypes
            prctl = ctypes.CDLL(None, use_errno=True).prctl
        except (OSError, AttributeError):
            prctl = None

    def preexec():
        os.setpgid(0, 0)
        if prctl is not None:
            prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
            if os.getppid() != parent:  # the parent went before the line above
                os._exit(127)
    return preexec


def _signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _wait(process, timeout):
    """process.wait(timeout), woken by the exit itself where the system can
    tell (a pidfd) rather than by the polling of Popen.wait, which comes up
    to 50 ms late and made every point that much longer."""
    try:
        handle = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        return process.wait(timeout=timeout)
    try:
        ready, _, _ = select.select([handle], [], [], timeout)
    finally:
        os.close(handle)
    if not ready:
        raise subprocess.TimeoutExpired(process.args, timeout)
    return process.wait()


def run_command(command, folder, timeout, grace=TERMINATE_GRACE_S):
    """Runs command in folder, its stdout and stderr in files there.
    Returns (exit code or None after a timeout, stdout, stderr)."""
    out_path, err_path = os.path.join(folder, STDOUT_FILE), os.path.join(folder, STDERR_FILE)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=folder,
                                   preexec_fn=_start_in_own_group())
    code = None
    try:
        code = _wait(process, timeout)
    except subprocess.TimeoutExpired:
        _signal_group(process.pid, signal.SIGTERM)
        try:
            _wait(process, grace)
        except subprocess.TimeoutExpired:
            _signal_group(process.pid, signal.SIGKILL)
            process.wait()
    # Whatever of the group is left (the points of a .step run) goes too.
    _signal_group(process.pid, signal.SIGKILL)
    stdout, stderr = _tail(out_path), _tail(err_path)
    for path in (out_path, err_path):
        os.remove(path)
    return code, stdout, stderr


def strip_waveforms(outdir):
    """Removes hostsim's results but its console and measures."""
    try:
        names = os.listdir(outdir)
    except OSError:
        return
    for name in names:
        if name not in KEPT_OUTPUT:
            path = os.path.join(outdir, name)
            try:
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
            except OSError:
                pass


def _held(attempt):
    """Is a process still running this attempt?"""
    try:
        handle = open(os.path.join(attempt, LOCK_FILE), "rb")
    except OSError:
        return False
    with handle:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        return False


def tidy_abandoned(attempts):
    """Strips the waveforms of the attempts in the folder attempts that no
    process runs any more, and removes the folder when it is empty."""
    try:
        names = os.listdir(attempts)
    except OSError:
        return
    for name in names:
        attempt = os.path.join(attempts, name)
        if os.path.isdir(attempt) and not _held(attempt):
            strip_waveforms(os.path.join(attempt, "out"))
    try:
        os.rmdir(attempts)
    except OSError:  # attempts are left (or one has just begun)
        pass


def tidy_workdir(workdir):
    """tidy_abandoned for every point of a work folder."""
    try:
        names = os.listdir(workdir)
    except OSError:
        return
    for name in names:
        if name.endswith(ATTEMPTS):
            tidy_abandoned(os.path.join(workdir, name))


def _published_by(point_dir):
    """The run id in a published point's run.log, "" without one."""
    try:
        with open(os.path.join(point_dir, RUN_LOG), encoding="utf-8", errors="replace") as handle:
            for line in handle:
                if line.startswith("run: "):
                    return line[5:].strip()
                if line.startswith("---"):
                    break
    except OSError:
        pass
    return ""


def _publish(attempt, point_dir, run_id):
    """The attempt's folder becomes the point's folder, unless another
    attempt of the same campaign run got there first. Returns whether it did."""
    if os.path.exists(point_dir):
        if run_id and _published_by(point_dir) == run_id:
            return False
        old = f"{point_dir}.old-{uuid.uuid4().hex[:8]}"
        os.rename(point_dir, old)
        shutil.rmtree(old, ignore_errors=True)
    try:
        os.rename(attempt, point_dir)
    except OSError:  # another attempt was published in between
        return False
    return True


def run_point(task):
    attempt = os.path.join(task["point_dir"] + ATTEMPTS, uuid.uuid4().hex[:8])
    try:
        os.makedirs(attempt)  # with its parents: a cluster's work folder may be new to this worker
    except FileNotFoundError:  # another attempt removed the empty parent in between
        os.makedirs(attempt)
    lock = open(os.path.join(attempt, LOCK_FILE), "wb")
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        return _run_attempt(task, attempt)
    finally:
        lock.close()


def _run_attempt(task, attempt):
    netlist = os.path.join(attempt, "point.cir")
    outdir = os.path.join(attempt, "out")
    with open(netlist, "w", encoding="utf-8") as handle:
        handle.write(task["netlist_text"])
    command = [task["hostsim"], netlist, "-o", outdir, "--quiet", "--no-plot"]
    if task["plugin"]:
        command += ["--plugin", task["plugin"]]
    command += task["hostsim_args"]
    if "--threads" not in task["hostsim_args"] and task.get("slots_by_host") is not None:
        command += ["--threads", str(child_threads(task["slots_by_host"]))]
    status, message, measures = "ok", "", {name: "" for name in task["measures"]}
    started = time.monotonic()
    stdout = stderr = ""
    try:
        code, stdout, stderr = run_command(command, attempt, task["timeout"], task.get("grace", TERMINATE_GRACE_S))
    except OSError as error:
        status, message = "failed", f"cannot start {task['hostsim']}: {error.strerror}"
    else:
        if code is None:
            status = "timeout"
            message = f"stopped after the timeout of {task['timeout']:g} s"
        elif code != 0:
            status = "failed"
            cause = (f"killed by {signal.Signals(-code).name}" if code < 0 and -code in signal.valid_signals()
                     else f"exit status {code}")
            message = _message(stderr) or cause
            if message != cause:
                message = f"{cause}: {message}"
    run_time = time.monotonic() - started
    if status == "ok" and task["measures"]:
        found = read_measures(os.path.join(outdir, MEASURES_FILE), task["measures"])
        if found is None:
            status, message = "failed", f"hostsim wrote no {MEASURES_FILE}"
        elif isinstance(found, int):
            status, message = "failed", (f"hostsim wrote {found} rows of measures (a .step, or several "
                                         f"analyses of one kind); a campaign point takes one")
        else:
            measures = found
    columns = {}
    if status == "ok" and task.get("columns"):
        kind, names = task["columns"]
        found = read_columns(os.path.join(outdir, f"{kind}.csv"), names)
        if isinstance(found, str):
            status, message = "failed", found
        else:
            columns = found
    host = socket.gethostname()
    with open(os.path.join(attempt, RUN_LOG), "w", encoding="utf-8") as log:
        log.write(f"run: {task.get('run_id', '')}\ncommand: {' '.join(command)}\nstatus: {status}\n"
                  f"run time: {run_time:.3f} s\nhost: {host}\n--- stdout\n{stdout}--- stderr\n{stderr}")
    if not task["keep_waveforms"]:
        # The table is the product; a thousand points of waveforms are gigabytes.
        strip_waveforms(outdir)
    published = _publish(attempt, task["point_dir"], task.get("run_id", ""))
    if published:
        os.remove(os.path.join(task["point_dir"], LOCK_FILE))
        # hostsim names the netlist in its messages: name it where it now is.
        message = message.replace(attempt, task["point_dir"])
    else:
        strip_waveforms(outdir)  # a second attempt of this run: the first one stands
    tidy_abandoned(task["point_dir"] + ATTEMPTS)
    if published and status == "ok" and not task.get("keep_ok_folder", True):
        shutil.rmtree(task["point_dir"], ignore_errors=True)
    result = {"index": task["index"], "status": status, "message": message, "measures": measures,
              "run_time_s": run_time, "host": host}
    if task.get("columns"):
        result["columns"] = columns
    return result
