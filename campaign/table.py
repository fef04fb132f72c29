"""results.csv: one row per point, appended as points finish, so that a
campaign that stops resumes with the points it has.

A row counts for a point when its index and every parameter value match
the point as the plan gives it now; the values are written as Python's
shortest exact text, so they compare as text. On opening, a cut-off last
line (the runner stopped while writing it) is dropped, rows that match no
point of the plan (it was edited) or repeat a point are moved to
results.stale.csv, and a table made from another netlist, other measures
or other fixed parameters (campaign.json's fingerprint) is moved aside
whole.
"""

import csv
import errno
import fcntl
import hashlib
import json
import os

from .netlist import number_text

STALE_FILE = "results.stale.csv"
FINGERPRINT_FILE = "campaign.json"
LOCK_FILE = ".campaign.lock"


class TableError(Exception):
    """The table cannot be used as asked (no table to resume, another runner has it)."""


class TableBusy(TableError):
    """Another runner has the table open."""


def cell(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return number_text(value)
    return str(value)


def fingerprint(plan):
    """What the results depend on besides the points' own values."""
    digest = hashlib.sha256()
    for part in (plan.template, "\n".join(m.line for m in plan.measures),
                 json.dumps(sorted((k.lower(), number_text(v)) for k, v in plan.params.items())),
                 json.dumps([(name, formula.text) for name, formula in plan.derived]),
                 json.dumps(plan.hostsim_args), json.dumps(plan.boundary.spec() if plan.boundary else None)):
        digest.update(part.encode())
        digest.update(b"\0")
    return digest.hexdigest()


def _free_name(path):
    stem, ext = os.path.splitext(path)
    n = 1
    while os.path.exists(f"{stem}.{n}{ext}"):
        n += 1
    return f"{stem}.{n}{ext}"


class ResultsTable:
    def __init__(self, path, plan):
        self.path = path
        self.plan = plan
        self.param_columns = plan.varied_names()
        head = ["point"] + (["corner"] if plan.corners else []) + (["draw"] if plan.montecarlo else [])
        self.identity_columns = head + self.param_columns
        self.columns = self.identity_columns + plan.result_names() + ["status", "message", "run_time_s"]
        self._handle = None
        self._writer = None
        self._lock = None
        self.notes = []  # what opening changed, for the console

    def identity(self, point):
        row = {"point": str(point.index), "corner": point.corner,
               "draw": str(point.draw) if point.draw >= 0 else ""}
        row.update({name: cell(point.values.get(name)) for name in self.param_columns})
        return [row[column] for column in self.identity_columns]

    def open(self, points, retry_failed=False, resume=False):
        """Opens for appending; returns {index: row} of the points already done.
        A file of the folder that is no regular file (a folder, a FIFO that
        would block) raises OSError with its name. resume: there must be a
        table of this plan to go on with (TableError), never a fresh one."""
        folder = os.path.dirname(self.path)
        os.makedirs(folder, exist_ok=True)
        for name in (LOCK_FILE, FINGERPRINT_FILE, os.path.basename(self.path), STALE_FILE):
            _regular_or_absent(os.path.join(folder, name))
        # Two runners on one table would run every point twice.
        self._lock = open(os.path.join(folder, LOCK_FILE), "w")
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self._lock.close()
            self._lock = None
            raise TableBusy(f"another campaign is running with {self.path}") from None
        stamp_path = os.path.join(folder, FINGERPRINT_FILE)
        stamp = fingerprint(self.plan)
        if os.path.exists(self.path):
            try:
                with open(stamp_path, encoding="utf-8") as handle:
                    previous = json.load(handle).get("fingerprint")
            except (OSError, ValueError):
                previous = None
            if previous != stamp:
                if resume:
                    self.close()
                    raise TableError(f"{self.path} was made with another netlist, other measures or other "
                                     f"fixed parameters; without --resume it is set aside and every point runs")
                self._move_aside("was made with another netlist, other measures or other fixed parameters")
        elif resume:
            self.close()
            raise TableError(f"there is no {self.path} to resume; without --resume the campaign starts it")
        with open(stamp_path, "w", encoding="utf-8") as handle:
            json.dump({"fingerprint": stamp, "plan": self.plan.path}, handle, indent=1)
        done, keep, stale = {}, [], []
        if os.path.exists(self.path):
            header, rows = self._read()
            if header != self.columns:
                self._move_aside("has other columns than this plan gives")
                rows = []
            for row in rows:
                if not row:
                    continue
                index = _index(row[0]) if len(row) == len(self.columns) else None
                if (index is None or index >= len(points) or index in done
                        or row[:len(self.identity_columns)] != self.identity(points[index])):
                    stale.append(row)
                elif retry_failed and row[self.columns.index("status")] != "ok":
                    continue
                else:
                    done[index] = dict(zip(self.columns, row))
                    keep.append(row)
            if stale or len(keep) != len(rows):
                self._rewrite(keep)
            if stale:
                self._save_stale(stale)
        if not os.path.exists(self.path):
            self._rewrite([])
        self._handle = open(self.path, "a", newline="", encoding="utf-8")
        self._writer = csv.writer(self._handle, lineterminator="\n")
        return done

    def append(self, point, result):
        """One finished point: its values, results (measures and, of a search,
        its columns), status, message and run time."""
        found = {**result.get("measures", {}), **result.get("search", {})}
        row = self.identity(point) + [cell(found.get(name, "")) for name in self.plan.result_names()]
        row += [result["status"], result.get("message", ""), f"{result.get('run_time_s', 0.0):.3f}"]
        self._writer.writerow(row)
        self._handle.flush()

    def close(self):
        """Ends the run's writing; the rows, appended as points finished, are
        then put in the order of the points."""
        if self._handle:
            self._handle.flush()
            os.fsync(self._handle.fileno())
            self._handle.close()
            self._handle = None
            _, rows = self._read()
            ordered = sorted(rows, key=lambda row: _index(row[0]))
            if ordered != rows:
                self._rewrite(ordered)
        if self._lock:
            self._lock.close()  # releases the lock
            self._lock = None

    def _read(self):
        with open(self.path, "rb") as handle:
            data = handle.read()
        if data and not data.endswith(b"\n"):
            # The runner stopped in the middle of this row.
            data = data[:data.rfind(b"\n") + 1]
            self.notes.append("dropped a row cut off when the campaign stopped")
            with open(self.path, "r+b") as handle:
                handle.truncate(len(data))
        try:
            rows = list(csv.reader(data.decode("utf-8", errors="replace").replace("\0", "").splitlines()))
        except csv.Error:  # e.g. a field beyond the csv module's size limit
            self.notes.append(f"{os.path.basename(self.path)} could not be read as CSV")
            return None, []
        if not rows:
            return None, []
        return rows[0], rows[1:]

    def _rewrite(self, rows):
        temporary = f"{self.path}.tmp"
        with open(temporary, "w", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            writer.writerow(self.columns)
            writer.writerows(rows)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, self.path)

    def _save_stale(self, rows):
        path = os.path.join(os.path.dirname(self.path), STALE_FILE)
        fresh = not os.path.exists(path)
        with open(path, "a", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            if fresh:
                writer.writerow(self.columns)
            writer.writerows(rows)
        self.notes.append(f"{len(rows)} row(s) match no point of the plan any more, repeat one or are "
                          f"malformed: moved to {STALE_FILE}, those points run again")

    def _move_aside(self, why):
        target = _free_name(self.path)
        os.replace(self.path, target)
        self.notes.append(f"{os.path.basename(self.path)} {why}: moved to "
                          f"{os.path.basename(target)}, every point runs again")


def _regular_or_absent(path):
    if os.path.lexists(path) and not os.path.isfile(path):
        code = errno.EISDIR if os.path.isdir(path) else errno.EINVAL
        raise OSError(code, "Is a directory" if code == errno.EISDIR else "not a regular file", path)


def _index(text):
    """A point's number, None for any other text."""
    try:
        index = int(text)
    except ValueError:
        return None
    return index if index >= 0 else None


def read(path):
    """The table as a pandas DataFrame of text cells (for reports): its
    well-formed rows only, as a run would count them."""
    import pandas
    with open(path, newline="", encoding="utf-8", errors="replace") as handle:
        rows = list(csv.reader(line.replace("\0", "") for line in handle))
    header = rows[0] if rows else ["point"]
    kept = [row for row in rows[1:] if len(row) == len(header) and _index(row[0]) is not None]
    return pandas.DataFrame(kept, columns=header)
