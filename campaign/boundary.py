"""Campaigns that search: at every point of the grid, the smallest value of
the [boundary] parameter from low to high at which its condition holds on
the run's measures (FAULT_IC latches, the junction passes TEMPBREAK), found
by cutting the bracket into probes + 1 parts per round, linearly or in
log10, until it is narrower than rtol of its top. The condition is taken
to hold from some value on and not below it.

The searches of all points run at once, each round's runs on the cluster
together. Every run is a row of runs.csv as it finishes; a campaign that
stops takes the recorded runs again when it resumes (the searches are
deterministic), so only the runs still missing are made. A point's row of
results.csv is written when its search ends: the value found (the top of
the bracket), the bottom of the bracket, the number of runs, and the
measures of the run at the value found.
"""

import csv
import math
import os

from .cluster import CampaignError
from .formula import FormulaError
from .netlist import number_text
from .points import derive
from .plan import PlanError
from .table import fingerprint
from .tasks import point_folder, task

RUNS_FILE = "runs.csv"


class _Search:
    """One point's search: the bracket, the round in flight."""

    def __init__(self, point):
        self.point = point
        self.low = self.high = None  # (value, result) of the bracket's ends
        self.round = {}  # value text -> (value, result or None while running)
        self.runs = 0  # values probed, the recorded ones taken again included
        self.run_time = 0.0


class Searches:
    def __init__(self, plan, todo, table, progress, tools, distributed, run_id, slots):
        self.plan, self.table, self.progress = plan, table, progress
        self.boundary = plan.boundary
        self.folder = lambda index, k: point_folder(plan, distributed, progress.total, index) + f".r{k:03d}"
        self.make = lambda point, values, folder: task(plan, point, values, folder, tools, run_id, slots)
        self.searches = {point.index: _Search(point) for point in todo}
        self.log = _RunLog(os.path.join(plan.output, RUNS_FILE), plan, table)
        self.unfinished = []
        self.pool = None

    # -- the job of engine._run_points ------------------------------------
    def start(self, pool):
        self.pool = pool
        # A search whose runs are all recorded ends at once, leaving the dict.
        for search in list(self.searches.values()):
            self._ask(search, [self.boundary.low, self.boundary.high])

    def finished(self, name, result):
        index, text = name.split("@", 1)
        search = self.searches[int(index)]
        if result is None:
            self.unfinished.append(search.point.index)
            search.round.clear()
            return
        self.log.append(search.point, text, result)
        self._settle(search, text, result)

    def end(self):
        self.log.close()
        if self.unfinished or self.searches:
            raise CampaignError(f"{len(self.searches)} searches were cut short by the cluster and are not in "
                                f"{self.table.path}; run the campaign again to finish them (their runs so far "
                                f"are kept in {RUNS_FILE})")

    # -- searching -----------------------------------------------------------
    def _ask(self, search, values):
        """Starts a round: runs at values, from the log where it has them."""
        search.round = {number_text(v): (v, None) for v in values}
        for text, (value, _) in list(search.round.items()):
            search.runs += 1
            recorded = self.log.recorded(search.point, text)
            if recorded is not None:
                self._settle(search, text, recorded)
                continue
            try:
                values_here = derive(self.plan, {**search.point.values, self.boundary.name: value},
                                     f" at point {search.point.index}, {self.boundary.name} = {value:g}")
            except PlanError as error:
                self._settle(search, text, {"status": "failed", "message": str(error), "run_time_s": 0.0})
                continue
            self.pool.submit(f"{search.point.index}@{text}",
                             self.make(search.point, values_here, self.folder(search.point.index, search.runs)))

    def _settle(self, search, text, result):
        if text not in search.round:
            return
        value, _ = search.round[text]
        search.round[text] = (value, result)
        search.run_time += float(result.get("run_time_s", 0.0) or 0.0)
        if any(r is None for _, r in search.round.values()):
            return
        self._next(search)

    def holds(self, search, result):
        """True or False, or a message why the run tells neither."""
        if result["status"] != "ok":
            return True if self.boundary.failed_holds else f"the run {result['status']}: {result.get('message', '')}"
        values = dict(search.point.values)
        for name, text in result.get("measures", {}).items():
            if text == "":
                continue
            values[name] = float(text)
        try:
            return self.boundary.until.holds(values)
        except FormulaError as error:
            return f"the condition cannot be tested: {error}"

    def _next(self, search):
        b = self.boundary
        done = sorted(search.round.values(), key=lambda item: item[0])
        search.round = {}
        outcomes = []
        for value, result in done:
            verdict = self.holds(search, result)
            if isinstance(verdict, str):
                return self._end(search, "failed", f"{b.name} = {value:g}: {verdict}", None)
            outcomes.append((value, verdict, result))
        if search.low is None:  # the first round: both ends
            (low, low_holds, low_result), (high, high_holds, high_result) = outcomes
            if low_holds:
                return self._end(search, "not found", f"{b.until.text} holds already at {b.name} = {low:g}",
                                 low_result)
            if not high_holds:
                return self._end(search, "not found", f"{b.until.text} holds nowhere up to {b.name} = {high:g}",
                                 high_result)
            search.low, search.high = (low, low_result), (high, high_result)
        else:
            first = next((item for item in outcomes if item[1]), None)
            below = [item for item in outcomes if not item[1] and (first is None or item[0] < first[0])]
            if first is not None:
                search.high = (first[0], first[2])
            if below:
                search.low = (below[-1][0], below[-1][2])
        if self._narrow(search.low[0], search.high[0]):
            return self._end(search, "ok", "", search.high[1], found=True)
        self._ask(search, self._inside(search.low[0], search.high[0]))

    def _narrow(self, low, high):
        b = self.boundary
        if b.log:
            return high / low <= 1 + b.rtol
        return high - low <= b.rtol * abs(high)

    def _inside(self, low, high):
        b = self.boundary
        k = b.probes
        if b.log:
            a, z = math.log10(low), math.log10(high)
            return [10 ** (a + (z - a) * i / (k + 1)) for i in range(1, k + 1)]
        return [low + (high - low) * i / (k + 1) for i in range(1, k + 1)]

    def _end(self, search, status, message, result, found=False):
        b = self.boundary
        row = {"status": status, "message": message, "run_time_s": search.run_time,
               "measures": dict(result.get("measures", {})) if result and result["status"] == "ok" else {},
               "search": {"runs": str(search.runs)}}
        if found:
            row["search"].update({b.name: search.high[0], f"{b.name}_below": search.low[0]})
        self.table.append(search.point, row)
        self.progress.finished(status == "ok")
        del self.searches[search.point.index]


class _RunLog:
    """runs.csv: every run of the searches, with the campaign's fingerprint
    so that runs of another plan count for nothing."""

    def __init__(self, path, plan, table):
        self.path, self.plan, self.table = path, plan, table
        self.stamp = fingerprint(plan)[:16]
        self.columns = (["plan"] + table.identity_columns + [plan.boundary.name] + [m.name for m in plan.measures]
                        + ["status", "message", "run_time_s"])
        self.cache = {}
        if os.path.exists(path):
            with open(path, newline="", encoding="utf-8", errors="replace") as handle:
                rows = list(csv.reader(line.replace("\0", "") for line in handle))
            if rows and rows[0] == self.columns:
                for row in rows[1:]:
                    if len(row) == len(self.columns) and row[0] == self.stamp:
                        self.cache[(row[1], tuple(row[1:len(table.identity_columns) + 1]),
                                    row[len(table.identity_columns) + 1])] = row
            else:
                os.replace(path, path + ".old")
        fresh = not os.path.exists(path)
        self.handle = open(path, "a", newline="", encoding="utf-8")
        self.writer = csv.writer(self.handle, lineterminator="\n")
        if fresh:
            self.writer.writerow(self.columns)
            self.handle.flush()

    def recorded(self, point, text):
        """The result of a recorded run of the point at the value text, or None."""
        row = self.cache.get((str(point.index), tuple(self.table.identity(point)), text))
        if row is None:
            return None
        start = len(self.table.identity_columns) + 2
        names = [m.name for m in self.plan.measures]
        measures = dict(zip(names, row[start:start + len(names)]))
        status, message, run_time = row[start + len(names):]
        return {"status": status, "message": message, "measures": measures, "run_time_s": float(run_time or 0)}

    def append(self, point, text, result):
        measures = result.get("measures", {})
        self.writer.writerow([self.stamp] + self.table.identity(point) + [text] +
                             [measures.get(m.name, "") for m in self.plan.measures] +
                             [result["status"], result.get("message", ""), f"{result.get('run_time_s', 0.0):.3f}"])
        self.handle.flush()

    def close(self):
        if self.handle:
            self.handle.close()
            self.handle = None
