"""What a Dask worker does for one point: write its netlist, run hostsim,
read measures.csv. The standard library only: this module travels to the
workers with the tasks (pickled by value), so a cluster's workers need
Python with distributed, hostsim and the plug-in, not this package.

Each attempt runs in a folder of its own beside the point's folder and
takes the point's name only when it is over, so an attempt on a worker that
was lost (and may still be running there) never mixes its files with the
attempt that counts.
"""

import csv
import os
import shutil
import signal
import socket
import subprocess
import time
import uuid

MEASURES_FILE = "measures.csv"
# hostsim keeps its partial results on SIGTERM; a run that ignores it this
# long after its timeout is killed.
TERMINATE_GRACE_S = 5.0
MESSAGE_LIMIT = 2000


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
    None when the file is missing or has no row."""
    try:
        with open(path, newline="", encoding="utf-8") as handle:
            rows = list(csv.reader(handle))
    except FileNotFoundError:
        return None
    if len(rows) < 2:
        return None
    found = {name.strip().lower(): value.strip() for name, value in zip(rows[0], rows[1])}
    return {name: found.get(name.lower(), "") for name in names}


def _publish(attempt, point_dir):
    """The attempt's folder becomes the point's folder."""
    if os.path.exists(point_dir):
        old = f"{point_dir}.old-{uuid.uuid4().hex[:8]}"
        os.rename(point_dir, old)
        shutil.rmtree(old, ignore_errors=True)
    os.rename(attempt, point_dir)


def run_point(task):
    attempt = f"{task['point_dir']}.attempt-{uuid.uuid4().hex[:8]}"
    os.makedirs(attempt)  # with its parent: a cluster's work folder may be new to this worker
    netlist = os.path.join(attempt, "point.cir")
    outdir = os.path.join(attempt, "out")
    with open(netlist, "w", encoding="utf-8") as handle:
        handle.write(task["netlist_text"])
    command = [task["hostsim"], netlist, "-o", outdir, "--quiet", "--no-plot"]
    if task["plugin"]:
        command += ["--plugin", task["plugin"]]
    command += task["hostsim_args"]
    status, message, measures = "ok", "", {name: "" for name in task["measures"]}
    started = time.monotonic()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace", cwd=attempt)
    except OSError as error:
        status, message = "failed", f"cannot start {task['hostsim']}: {error.strerror}"
        stdout = stderr = ""
    else:
        try:
            stdout, stderr = process.communicate(timeout=task["timeout"])
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                stdout, stderr = process.communicate(timeout=TERMINATE_GRACE_S)
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
            status = "timeout"
            message = f"stopped after the timeout of {task['timeout']:g} s"
        else:
            code = process.returncode
            if code != 0:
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
        else:
            measures = found
    with open(os.path.join(attempt, "run.log"), "w", encoding="utf-8") as log:
        log.write(f"command: {' '.join(command)}\nstatus: {status}\nrun time: {run_time:.3f} s\n"
                  f"--- stdout\n{stdout}--- stderr\n{stderr}")
    if status == "ok" and not task["keep_waveforms"] and os.path.isdir(outdir):
        # The table is the product; a thousand points of waveforms are gigabytes.
        for name in os.listdir(outdir):
            if name != MEASURES_FILE:
                path = os.path.join(outdir, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    _publish(attempt, task["point_dir"])
    # hostsim names the netlist in its messages: name it where it now is.
    message = message.replace(attempt, task["point_dir"])
    return {"index": task["index"], "status": status, "message": message, "measures": measures,
            "run_time_s": run_time, "host": socket.gethostname()}
