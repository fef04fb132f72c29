"""Fits the plug-in's parameters to measured curves with scipy's
least_squares (trust-region reflective, with bounds), running hostsim on
the campaigns' Dask cluster.

The optimiser works on scaled variables: log10 of a log-scaled parameter,
the ratio to its start value of any other. Each residual is a measured
point's error, relative to the measured value (or to the curve's scale),
times sqrt(weight / points of its curve), so that every curve counts by
its weight and not by its number of points. A point whose run failed (no
convergence, a timeout) counts as FAILED_ERROR, never as a crash. The
Jacobian is one finite difference per parameter, every perturbed run of a
Jacobian submitted at once, and its entries where either run failed are
taken as 0.

Stages run in the fit file's order, each from where the last ended, each
fitting its parameters to its curves. The intervals come from the last
Jacobian of the stage that fitted the parameter: a 95 % interval from the
residuals' variance, with infinite variance along directions the curves
do not see (a parameter they do not depend on).
"""

import csv
import dataclasses
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time

import numpy

from . import cluster
from .formula import FormulaError
from .fitplan import set_card
from .netlist import number_text, render
from .progress import duration
from .worker import FIRST_COLUMN, check_tools

FAILED_ERROR = 10.0  # a failed point counts as 1000 % off
# A parameter whose 95 % interval is wider than this is not identifiable:
# a factor of 10 either way (log-scaled), or +-100 % of its value.
WIDE_LOG = 1.0
WIDE_LINEAR = 1.0
CARD_FILE = "fit.model"
PARAMETERS_FILE = "parameters.csv"
CURVES_FILE = "curves.csv"
SUMMARY_FILE = "fit.json"


@dataclasses.dataclass
class CurveModel:
    """The model's side of one curve at one set of parameters."""
    values: numpy.ndarray  # at the measured points; NaN where not known
    messages: list  # why points are not known
    lines: list  # (the run's .param values, x array, y array) to draw


@dataclasses.dataclass
class Interval:
    value: float
    low: float  # 95 %; None when not known
    high: float
    identifiable: bool
    note: str


def card_text(number):
    return f"{number:.6g}"


class Fitter:
    def __init__(self, plan, batches, out=None):
        self.plan = plan
        self.batches = batches
        self.out = out or sys.stdout
        self.evaluations = 0

    # -- running the model ---------------------------------------------
    def card(self, values):
        """The card's parameters at values (name -> number of the fitted ones)."""
        card = dict(self.plan.held)
        card.update(values)
        return card

    def _runs(self, values, curve):
        """(the run's .param values, indexes of its points) of a curve at values."""
        runs = []
        for params, indexes in curve.runs():
            params = {**curve.params, **params}
            for name, formula in curve.derived:
                params[name] = formula.evaluate(params)
            runs.append((params, indexes))
        return runs

    def _batch(self, value_sets, curves):
        """The runs of all curves at all sets of values, runs that would be the
        same netlist shared: (the runs, for each run the (set, curve, .param
        values, point indexes) that read it)."""
        groups = {}
        for k, values in enumerate(value_sets):
            card = self.card(values)
            for curve in curves:
                try:
                    runs = self._runs(values, curve)
                except FormulaError as error:
                    raise cluster.CampaignError(f"curve '{curve.name}': derived: {error}") from None
                for params, indexes in runs:
                    key = (k, curve.netlist, curve.analysis, tuple(sorted(params.items())))
                    group = groups.get(key)
                    clash = group and curve.measure and any(
                        name == curve.measure_name and line != curve.measure for name, line in group["measures"])
                    if group is None or clash:
                        key += (len(groups),)
                        group = groups[key] = {"template": curve.template, "card": card, "params": params,
                                               "measures": [], "columns": [], "readers": []}
                    if curve.measure and (curve.measure_name, curve.measure) not in group["measures"]:
                        group["measures"].append((curve.measure_name, curve.measure))
                    elif not curve.measure:
                        group["columns"] += (curve.model_x.columns if curve.model_x else [FIRST_COLUMN])
                        group["columns"] += curve.model_y.columns
                    group["readers"].append((k, curve, params, indexes))
        runs, readers = [], []
        for key, group in groups.items():
            template = set_card(group["template"], self.plan.model, group["card"], number_text)
            run = {"netlist_text": render(template, group["params"], [line for _, line in group["measures"]],
                                          note="fit run"),
                   "measures": [name for name, _ in group["measures"]]}
            if group["columns"]:
                run["columns"] = (key[2], list(dict.fromkeys(group["columns"])))
            runs.append(run)
            readers.append(group["readers"])
        return runs, readers

    def evaluate(self, value_sets, curves):
        """For each set of values, {curve name: CurveModel}; every run of all
        sets in one batch."""
        runs, readers = self._batch(value_sets, curves)
        results = self.batches.run(runs)
        self.evaluations += len(value_sets)
        models = [{curve.name: CurveModel(numpy.full(len(curve.points), numpy.nan), [], []) for curve in curves}
                  for _ in value_sets]
        for result, run_readers in zip(results, readers):
            for k, curve, params, indexes in run_readers:
                self._read(models[k][curve.name], curve, params, indexes, result)
        return models

    @staticmethod
    def _read(model, curve, params, indexes, result):
        """The model's values at the curve's points that one run gives."""
        if result["status"] != "ok":
            model.messages.append(f"{_params_text(params)}: {result['message'] or result['status']}")
            return
        if curve.measure:
            text = result["measures"].get(curve.measure_name, "")
            try:
                model.values[indexes[0]] = float(text)
            except ValueError:
                model.messages.append(f"{_params_text(params)}: {curve.measure_name} could not be measured")
            return
        xs, ys = _model_line(curve, result["columns"])
        for i in indexes:
            x = curve.points[i][curve.x]
            if len(xs) and xs[0] <= x <= xs[-1]:
                model.values[i] = numpy.interp(x, xs, ys)
            else:
                model.messages.append(f"{_params_text(params)}: {curve.x} = {x:g} is outside what the "
                                      f"analysis gives")
        model.lines.append((params, xs, ys))

    # -- residuals -------------------------------------------------------
    def errors(self, curve, model):
        """Each point's error (relative, or in units of the curve's scale),
        FAILED_ERROR where its value is not known."""
        measured = numpy.array([point[curve.y] for point in curve.points])
        if curve.error == "relative":
            scale = numpy.maximum(numpy.abs(measured), curve.floor)
        else:
            scale = numpy.full(len(measured), curve.scale)
        errors = (model.values - measured) / scale
        return numpy.where(numpy.isfinite(errors), errors, FAILED_ERROR), ~numpy.isfinite(errors)

    def residuals(self, models, curves):
        parts, failed = [], []
        for curve in curves:
            errors, lost = self.errors(curve, models[curve.name])
            parts.append(errors * math.sqrt(curve.weight / len(curve.points)))
            failed.append(lost)
        return numpy.concatenate(parts), numpy.concatenate(failed)

    # -- one stage -------------------------------------------------------
    def stage(self, stage, values):
        """Fits the stage's parameters from values; returns (values, intervals by name).
        A parameter that no curve of the stage depends on at all (its column
        of the first Jacobian is 0) stays where it is and is reported so:
        left in, it would only slow the optimiser down."""
        from scipy.optimize import least_squares
        curves = [self.plan.curve(name) for name in stage.curves]
        params = [self.plan.parameters[name] for name in stage.parameters]
        cache = {}

        def at(active, z):
            return {**values, **{p.name: _from_z(p, zj) for p, zj in zip(active, z)}}

        def residual(active, z):
            key = (len(active), z.tobytes())
            if key not in cache:
                models = self.evaluate([at(active, z)], curves)[0]
                cache[key] = self.residuals(models, curves)
                self._say_evaluation(stage, cache[key][0], curves, models)
            return cache[key]

        def jacobian(active, z):
            base, base_failed = residual(active, z)
            high = numpy.array([_to_z(p, p.high) for p in active])
            steps = numpy.array([_step(p, zj, stage.diff_step) for p, zj in zip(active, z)])
            steps = numpy.where(z + steps > high, -steps, steps)
            shifted = []
            for j in range(len(z)):
                zj = z.copy()
                zj[j] += steps[j]
                shifted.append(at(active, zj))
            columns = []
            for models in self.evaluate(shifted, curves):
                r, failed = self.residuals(models, curves)
                column = (r - base) / steps[len(columns)]
                columns.append(numpy.where(failed | base_failed, 0.0, column))
            return numpy.column_stack(columns)

        z_all = numpy.array([_to_z(p, values[p.name]) for p in params])
        start = residual(params, z_all)[0]
        print(f"stage {stage.name}: {', '.join(stage.parameters)} to {len(curves)} curve"
              f"{'s' if len(curves) > 1 else ''} ({sum(len(c.points) for c in curves)} points); at the start "
              f"{_rms_text(start)}", file=self.out, flush=True)
        first = jacobian(params, z_all)
        seen = [j for j in range(len(params)) if numpy.any(first[:, j] != 0)]
        active = [params[j] for j in seen]
        intervals = {p.name: Interval(values[p.name], None, None, False,
                                      "not identifiable: the curves do not depend on it")
                     for j, p in enumerate(params) if j not in seen}
        if intervals:
            print(f"stage {stage.name}: its curves do not depend on {', '.join(intervals)}: left as they are",
                  file=self.out, flush=True)
        if not active:
            return values, intervals
        z0, first = z_all[seen], first[:, seen]
        low = numpy.array([_to_z(p, p.low) for p in active])
        high = numpy.array([_to_z(p, p.high) for p in active])
        jacobians = {z0.tobytes(): first}

        def fun(z):
            return residual(active, z)[0]

        def jac(z):
            key = z.tobytes()
            return jacobians.pop(key) if key in jacobians else jacobian(active, z)

        result = least_squares(fun, z0, jac=jac, bounds=(low, high), method="trf", x_scale="jac",
                               max_nfev=stage.max_evaluations, ftol=1e-6, xtol=1e-6, gtol=1e-8)
        residual_now, failed_now = residual(active, result.x)
        found = _intervals(result.jac, residual_now, failed_now, active, result.x, low, high)
        intervals.update(zip((p.name for p in active), found))
        why = {1: "the gradient is flat", 2: "the cost stopped falling", 3: "the parameters stopped moving",
               4: "the cost and the parameters stopped changing", 0: "the evaluation limit was reached"}
        print(f"stage {stage.name}: {result.nfev} evaluations, {result.njev + 1} Jacobians; "
              f"{why.get(result.status, result.message)}; {_rms_text(residual_now)}", file=self.out, flush=True)
        return at(active, result.x), intervals

    def _say_evaluation(self, stage, residual, curves, models):
        lost = sum(len(m.messages) for m in models.values())
        note = f", {lost} points not known" if lost else ""
        print(f"  {stage.name} #{self.evaluations}: {_rms_text(residual)}{note}", file=self.out, flush=True)


def _params_text(params):
    return ", ".join(f"{k} = {v:g}" for k, v in params.items()) or "the run"


def _rms_text(residual):
    return f"cost {0.5 * float(residual @ residual):.4g}"


def _model_line(curve, columns):
    """The run's curve as sorted arrays (x, y), rows that give no number left out."""
    rows = len(next(iter(columns.values()))) if columns else 0
    xs, ys = [], []
    for row in range(rows):
        try:
            x = columns[FIRST_COLUMN][row] if curve.model_x is None else curve.model_x.evaluate(columns, row)
            y = curve.model_y.evaluate(columns, row)
        except FormulaError:
            continue
        xs.append(x)
        ys.append(y)
    order = numpy.argsort(xs, kind="stable")
    return numpy.array(xs)[order], numpy.array(ys)[order]


def _to_z(parameter, value):
    return math.log10(value) if parameter.log else value / abs(parameter.start)


def _from_z(parameter, z):
    return 10.0 ** z if parameter.log else z * abs(parameter.start)


def _step(parameter, z, relative):
    """A step in z that changes the parameter by about `relative` of itself."""
    if parameter.log:
        return relative / math.log(10)
    return relative * max(abs(z), 1e-3)


def _intervals(jac, residual, failed, params, z, low, high):
    """95 % intervals of the parameters at z from the Jacobian there."""
    from scipy.stats import t as student
    # Failed points tell nothing about the parameters (their rows are 0).
    jac, residual = jac[~failed], residual[~failed]
    m, n = jac.shape
    dof = m - n
    if dof <= 0:
        return [Interval(_from_z(p, zj), None, None, False, "more parameters than points") for p, zj in zip(params, z)]
    variance = float(residual @ residual) / dof
    _, singular, vt = numpy.linalg.svd(jac, full_matrices=False)
    tolerance = (singular.max() if singular.size else 0.0) * 1e-9
    weights = vt ** 2  # (directions, parameters)
    blind = singular <= tolerance
    var_z = numpy.zeros(n)
    for k in range(len(singular)):
        if blind[k]:
            var_z = numpy.where(weights[k] > 1e-12, numpy.inf, var_z)
        else:
            var_z = var_z + weights[k] / singular[k] ** 2
    half = student.ppf(0.975, dof) * numpy.sqrt(variance * var_z)
    intervals = []
    for p, zj, width, lo, hi in zip(params, z, half, low, high):
        value = _from_z(p, zj)
        at_bound = zj - lo < 1e-6 * max(1.0, abs(lo)) or hi - zj < 1e-6 * max(1.0, abs(hi))
        if not math.isfinite(width):
            intervals.append(Interval(value, None, None, False, "not identifiable: the curves do not depend on it"))
            continue
        low_value, high_value = _from_z(p, zj - width), _from_z(p, zj + width)
        wide = width > WIDE_LOG if p.log else width * abs(p.start) > WIDE_LINEAR * abs(value)
        note = ("not identifiable: the curves hardly depend on it" if wide else
                "at its bound" if at_bound else "")
        intervals.append(Interval(value, low_value, high_value, not wide, note))
    return intervals


def plugin_parameters(hostsim, plugin):
    """{NAME: unit} of the plug-in's parameters, from hostsim --list-params;
    None when hostsim cannot tell (not on this machine)."""
    command = [hostsim, "--list-params", "--markdown"] + (["--plugin", plugin] if plugin else [])
    try:
        text = subprocess.run(command, capture_output=True, text=True, timeout=60, check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    found = {}
    for line in text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) >= 4 and re.match(r"^`[A-Z0-9_]+`$", cells[0]):
            found[cells[0].strip("`")] = "" if cells[3] in ("-", "1") else cells[3]
    return found or None


def run(plan, scheduler=None, workers=None, dashboard=False, stream=None):
    """Runs every stage; writes the card, the tables and the report. Returns
    (values, intervals by name, per-curve summary)."""
    from . import fitreport
    out = stream or sys.stdout
    units = plugin_parameters(plan.hostsim, plan.plugin)
    if units is not None:
        for section, names in (("parameters", plan.parameters), ("held", plan.held)):
            for name in names:
                if name.upper() not in units:
                    raise cluster.CampaignError(f"{plan.path}: {section}.{name}: the plug-in has no parameter "
                                                f"{name} (hostsim --list-params)")
    lacking = [] if scheduler else check_tools(plan.hostsim, plan.plugin)
    if lacking:
        raise cluster.CampaignError("; ".join(lacking) + " (set [fit] hostsim and plugin, or --hostsim)")
    os.makedirs(plan.output, exist_ok=True)
    # The folders of an earlier fit's failed runs would pass for this one's
    # (only the output folder's own runs/: a [cluster] workdir is the user's).
    shutil.rmtree(plan.workdir, ignore_errors=True)
    values = {name: p.start for name, p in plan.parameters.items()}
    intervals = {}
    with cluster.stop_on_sigterm(), cluster.connect(scheduler, workers, dashboard) as client:
        if dashboard:
            cluster.print_dashboard(client, out)
        cluster.check_workers(client, plan, scheduler is not None)
        batches = cluster.Batches(client, plan, scheduler is not None, plan.tools(scheduler is not None)[2], "fit")
        cluster.print_cluster(client, plan, batches.slots, out)
        fitter = Fitter(plan, batches, out)
        started = time.monotonic()
        start_models = fitter.evaluate([values], plan.curves)[0]
        for stage in plan.stages:
            values, found = fitter.stage(stage, values)
            intervals.update(found)
        final_models = fitter.evaluate([values], plan.curves)[0]
        seconds = time.monotonic() - started
    summary = _summary(fitter, plan, start_models, final_models)
    _write(plan, values, intervals, summary, units or {})
    _print_results(plan, values, intervals, summary, units or {}, out)
    print(f"{batches.runs} hostsim runs in {duration(seconds)}", file=out)
    report = fitreport.write(plan, values, intervals, summary, start_models, final_models, units or {})
    print(f"card: {os.path.join(plan.output, CARD_FILE)}\nreport: {report}", file=out)
    return values, intervals, summary


def card_line(plan, values):
    card = dict(plan.held)
    card.update(values)
    return f".model {plan.model} bjtplugin " + " ".join(f"{name}={card_text(v)}" for name, v in card.items())


def _summary(fitter, plan, start_models, final_models):
    rows = []
    for curve in plan.curves:
        row = {"curve": curve.name, "points": len(curve.points), "error": curve.error}
        for when, models in (("start", start_models), ("fitted", final_models)):
            errors, lost = fitter.errors(curve, models[curve.name])
            known = errors[~lost]
            row[f"{when}_rms"] = float(numpy.sqrt(numpy.mean(known ** 2))) if known.size else None
            row[f"{when}_max"] = float(numpy.max(numpy.abs(known))) if known.size else None
            row[f"{when}_not_known"] = int(lost.sum())
        row["messages"] = final_models[curve.name].messages[:5]
        rows.append(row)
    return rows


def _write(plan, values, intervals, summary, units):
    with open(os.path.join(plan.output, CARD_FILE), "w", encoding="utf-8") as handle:
        handle.write(card_line(plan, values) + "\n")
    with open(os.path.join(plan.output, PARAMETERS_FILE), "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(["parameter", "unit", "start", "value", "low95", "high95", "identifiable", "note"])
        for name, p in plan.parameters.items():
            i = intervals.get(name)
            writer.writerow([name, units.get(name.upper(), ""), repr(p.start), repr(values[name]),
                             "" if i is None or i.low is None else repr(i.low),
                             "" if i is None or i.high is None else repr(i.high),
                             "" if i is None else str(i.identifiable).lower(), "" if i is None else i.note])
    with open(os.path.join(plan.output, CURVES_FILE), "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        keys = ["curve", "points", "error", "start_rms", "fitted_rms", "fitted_max", "fitted_not_known"]
        writer.writerow(keys)
        for row in summary:
            writer.writerow(["" if row[k] is None else row[k] for k in keys])
    with open(os.path.join(plan.output, SUMMARY_FILE), "w", encoding="utf-8") as handle:
        json.dump({"card": card_line(plan, values), "values": values,
                   "intervals": {k: dataclasses.asdict(v) for k, v in intervals.items()},
                   "curves": summary}, handle, indent=1)


def error_text(value, kind):
    if value is None:
        return "-"
    return f"{100 * value:.3g} %" if kind == "relative" else f"{value:.3g} of its scale"


def _print_results(plan, values, intervals, summary, units, out):
    print(f"\nfitted card:\n{card_line(plan, values)}\n", file=out)
    print(f"{'parameter':<12} {'value':>12}  {'95 % interval':<28} {'unit':<6} note", file=out)
    for name in plan.parameters:
        i = intervals[name]
        span = f"{card_text(i.low)} to {card_text(i.high)}" if i.low is not None else "-"
        print(f"{name:<12} {card_text(values[name]):>12}  {span:<28} {units.get(name.upper(), ''):<6} {i.note}",
              file=out)
    print(f"\n{'curve':<28} {'points':>6}  {'start':>10} {'fitted':>10}  (rms error)", file=out)
    for row in summary:
        lost = f"  {row['fitted_not_known']} points not known" if row["fitted_not_known"] else ""
        print(f"{row['curve']:<28} {row['points']:>6}  {error_text(row['start_rms'], row['error']):>10} "
              f"{error_text(row['fitted_rms'], row['error']):>10}{lost}", file=out)
