"""The console line: points done, failed, running, and the time left.

On a terminal the line is redrawn every second; into a file or a pipe a
line is written every ten seconds, so logs stay readable.
"""

import sys
import time


def duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds}s"
    if seconds < 3600:
        return f"{seconds // 60}m{seconds % 60:02d}s"
    return f"{seconds // 3600}h{seconds % 3600 // 60:02d}m"


class Progress:
    def __init__(self, total, done, failed, stream=None):
        self.stream = stream or sys.stdout
        self.tty = self.stream.isatty()
        self.interval = 1.0 if self.tty else 10.0
        self.total = total
        self.done = done  # every recorded point, failed ones included
        self.failed = failed
        self.running = 0
        self.started = None
        self.last_finished = None
        self.finished_here = 0
        self._last = 0.0

    def start(self):
        """The first point is submitted: the rate counts from here."""
        self.started = time.monotonic()

    def elapsed(self):
        """From start() to the last point finished."""
        if self.started is None or self.last_finished is None:
            return 0.0
        return self.last_finished - self.started

    def finished(self, ok):
        self.last_finished = time.monotonic()
        self.done += 1
        self.finished_here += 1
        if not ok:
            self.failed += 1

    def due(self):
        return time.monotonic() - self._last >= self.interval

    def eta(self):
        """Seconds left at this run's rate so far; None before the first point."""
        if not self.finished_here or self.started is None:
            return None
        rate = self.finished_here / (time.monotonic() - self.started)
        return (self.total - self.done) / rate

    def line(self):
        eta = self.eta()
        left = f"about {duration(eta)} left" if eta is not None else "time left not known yet"
        return (f"{self.done}/{self.total} done, {self.failed} failed, {self.running} running, "
                f"{left}")

    def show(self, force=False):
        if not force and not self.due():
            return
        self._last = time.monotonic()
        if self.tty:
            self.stream.write("\r\033[K" + self.line())
        else:
            self.stream.write(self.line() + "\n")
        self.stream.flush()

    def end(self):
        if self.tty:
            self.stream.write("\r\033[K")
        self.stream.flush()
