"""A fit file (TOML): the model card to fit, the parameters with start
values and bounds, the measured curves and how hostsim reproduces each,
and the stages of the fit. Every problem is reported with the dotted key
it concerns, before any run; see docs/fitting.md for the format.
"""

import csv
import dataclasses
import math
import os
import re

from .formula import CONSTANTS, FUNCTIONS, Formula, FormulaError
from .plan import Reader, read_derived, read_run_settings, read_template, read_toml, spice_number

ERRORS = ("relative", "absolute")
# A run's result table by the analysis that writes it.
ANALYSES = ("dc", "tran", "ac")
# Result columns in an expression: v(node), i(Vname), vm(node), vp(node) and
# Name.OUTPUT; any other word is a column of that name (the swept quantity).
_COLUMN = re.compile(r"\b(?:v|i|vm|vp|vdb)\([^()]*\)|\b[A-Za-z_][\w.]*\.[A-Za-z_]\w*", re.IGNORECASE)
_CARD = re.compile(r"([A-Za-z_]\w*)\s*=\s*([^\s()=]+)")


class ColumnExpression:
    """Arithmetic over the columns of a result table: "N1.CBE + N1.CBC",
    "(N1.TEMPJNCT - 20) / N1.PEL", or a bare column name such as "time"."""

    def __init__(self, text):
        self.text = text
        places = {}

        def place(match):
            key = match.group(0)
            places.setdefault(key.lower(), (f"_c{len(places)}", key))
            return places[key.lower()][0]

        self._formula = Formula(_COLUMN.sub(place, text))
        by_variable = {variable: column for variable, column in places.values()}
        self.columns = []  # result columns, as written
        self._variables = []  # the formula's name of each
        for name in self._formula.names:
            self.columns.append(by_variable.get(name, name))
            self._variables.append(name)

    def evaluate(self, columns, row):
        """The value at one row; columns: {column name: list of values}."""
        return self._formula.evaluate({variable: columns[column][row]
                                       for variable, column in zip(self._variables, self.columns)})


@dataclasses.dataclass
class Parameter:
    name: str
    start: float
    low: float
    high: float
    log: bool


@dataclasses.dataclass
class Curve:
    name: str
    netlist: str
    template: str
    data: str
    x: str  # column of the measured points: the x axis
    y: str  # column of the measured values
    by: list  # columns that are .params of the run, one run per value (column mode)
    points: list  # of dicts column -> value, as in the file
    analysis: str  # column mode: dc, tran or ac (default: the template's one); "" in measure mode
    model_x: object  # ColumnExpression, or None for the table's first column
    model_y: object  # ColumnExpression (column mode)
    measure: str  # measure mode: the .meas line whose value is compared with y
    measure_name: str
    params: dict  # .params the same at every run of the curve
    derived: list  # (name, Formula) computed per run from the curve's names
    error: str
    weight: float
    floor: float  # relative error: values below it (in magnitude) count as it
    scale: float  # absolute error: the error's unit
    units: dict  # column -> unit, for the report
    log_x: bool
    log_y: bool

    def runs(self):
        """The curve's runs: (the .param values of the run, the indexes of its
        measured points). Column mode: one run per value of the by columns;
        measure mode: one run per point."""
        if self.measure:
            return [({name: point[name] for name in [self.x] + self.by}, [i]) for i, point in enumerate(self.points)]
        groups = {}
        for i, point in enumerate(self.points):
            key = tuple(point[name] for name in self.by)
            groups.setdefault(key, []).append(i)
        return [(dict(zip(self.by, key)), indexes) for key, indexes in groups.items()]


@dataclasses.dataclass
class Stage:
    name: str
    parameters: list  # names of the parameters it fits
    curves: list  # names of the curves it compares
    diff_step: float  # relative step of its finite differences
    max_evaluations: int


@dataclasses.dataclass
class FitPlan:
    path: str
    model: str
    hostsim: str
    plugin: str
    output: str
    workdir: str
    cluster_hostsim: str
    cluster_plugin: str
    cluster_workdir: str
    timeout: float
    hostsim_args: list
    diff_step: float
    max_evaluations: int
    parameters: dict  # name -> Parameter, in the file's order
    held: dict  # name -> number, on the card as they are
    curves: list
    stages: list

    def tools(self, distributed):
        """(hostsim, plug-in, run folder root) as the workers see them."""
        if not distributed:
            return self.hostsim, self.plugin, self.workdir
        return (self.cluster_hostsim or self.hostsim, self.cluster_plugin or self.plugin,
                self.cluster_workdir or self.workdir)

    def curve(self, name):
        return next(curve for curve in self.curves if curve.name == name)


def load(path, hostsim=None, output=None, plugin=None):
    return parse(read_toml(path), path, hostsim=hostsim, output=output, plugin=plugin)


def parse(data, path, hostsim=None, output=None, plugin=None):
    r = Reader(path)
    r.table(data, "", ("fit", "cluster", "parameters", "held", "curves", "stages"),
            required=("fit", "parameters", "curves"))
    top = r.table(data["fit"], "fit", ("model", "hostsim", "plugin", "output", "timeout", "hostsim_args",
                                       "diff_step", "max_evaluations"), required=("model",))
    model = r.text(top["model"], "fit.model")
    if not re.match(r"^[A-Za-z_][\w.:-]*$", model):
        r.fail("fit.model", f"'{model}' is no model name")
    hostsim, plugin, output, timeout, args, cluster = read_run_settings(
        r, data, "fit", 120, "seconds per run", hostsim=hostsim, plugin=plugin, output=output)
    diff_step = _diff_step(r, top.get("diff_step", 1e-3), "fit.diff_step")
    max_evaluations = r.integer(top.get("max_evaluations", 50), "fit.max_evaluations", 1)

    parameters = {}
    for name, spec in r.items(data, "parameters"):
        parameters[_card_name(r, name, f"parameters.{name}", parameters)] = _parameter(r, name, spec)
    if not parameters:
        r.fail("parameters", "expected at least one parameter to fit")
    held = {}
    for name, value in r.items(data, "held"):
        key = f"held.{name}"
        _card_name(r, name, key, parameters)
        if name.upper() in (n.upper() for n in held):
            r.fail(key, f"'{name}' is held twice")
        held[name] = r.number(value, key)

    entries = data["curves"]
    if not isinstance(entries, list) or not entries:
        r.fail("curves", "expected [[curves]] tables, at least one")
    curves = []
    for i, entry in enumerate(entries):
        curve = _curve(r, entry, f"curves[{i}]", model, set(n.upper() for n in list(parameters) + list(held)))
        if any(c.name == curve.name for c in curves):
            r.fail(f"curves[{i}].name", f"'{curve.name}' names another curve too")
        curves.append(curve)
    stages = _stages(r, data.get("stages"), parameters, curves, diff_step, max_evaluations)
    return FitPlan(path=os.path.abspath(path), model=model, hostsim=hostsim, plugin=plugin, output=output,
                   workdir=os.path.join(output, "runs"), cluster_hostsim=cluster.get("hostsim", ""),
                   cluster_plugin=cluster.get("plugin", ""), cluster_workdir=cluster.get("workdir", ""),
                   timeout=timeout, hostsim_args=args, diff_step=diff_step, max_evaluations=max_evaluations,
                   parameters=parameters, held=held, curves=curves, stages=stages)


def _card_name(r, name, key, parameters):
    if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", name):
        r.fail(key, f"'{name}' is no parameter name")
    if key.startswith("held") and name.upper() in (n.upper() for n in parameters):
        r.fail(key, f"'{name}' is fitted (parameters.{name}); it cannot be held too")
    if key.startswith("parameters") and name.upper() in (n.upper() for n in parameters):
        r.fail(key, f"'{name}' is given twice")
    return name


def _parameter(r, name, spec):
    key = f"parameters.{name}"
    r.table(spec, key, ("start", "min", "max", "log"), required=("start", "min", "max"))
    start, low, high = (r.number(spec[k], f"{key}.{k}") for k in ("start", "min", "max"))
    log = spec.get("log", False)
    if not isinstance(log, bool):
        r.fail(f"{key}.log", f"expected true or false, got {log!r}")
    if not low < high:
        r.fail(f"{key}.max", "must be greater than min")
    if not low <= start <= high:
        r.fail(f"{key}.start", f"{start:g} is outside min to max ({low:g} to {high:g})")
    if log and low <= 0:
        r.fail(f"{key}.min", "a log-scaled parameter needs min greater than 0")
    if not log and start == 0:
        r.fail(f"{key}.start", "0 gives the parameter no scale; start elsewhere or make it log")
    return Parameter(name, start, low, high, log)


def _curve(r, entry, key, model, card_names):
    r.table(entry, key, ("name", "netlist", "data", "x", "y", "by", "analysis", "model_x", "model_y", "measure",
                         "params", "derived", "error", "weight", "floor", "scale", "units", "log_x", "log_y"),
            required=("name", "netlist", "data", "x", "y"))
    name = r.line(entry["name"], f"{key}.name")
    netlist = r.local_path(entry["netlist"], f"{key}.netlist")
    template = read_template(r, netlist, f"{key}.netlist")
    if not _has_card(template, model):
        r.fail(f"{key}.netlist", f"{os.path.basename(netlist)} has no '.model {model} ...' line for the fit to set")
    data = r.local_path(entry["data"], f"{key}.data")
    header, points = _read_points(r, data, f"{key}.data")
    x, y = (r.text(entry[k], f"{key}.{k}") for k in ("x", "y"))
    by = entry.get("by", [])
    if not isinstance(by, list) or not all(isinstance(b, str) for b in by):
        r.fail(f"{key}.by", "expected a list of column names")
    for role, column in [("x", x), ("y", y)] + [(f"by[{i}]", b) for i, b in enumerate(by)]:
        if column not in header:
            r.fail(f"{key}.{role}", f"'{column}' is no column of {os.path.basename(data)} "
                                    f"(it has {', '.join(header)})")
    measure = entry.get("measure", "")
    if measure and ("analysis" in entry or "model_y" in entry or "model_x" in entry):
        r.fail(f"{key}.measure", "give either measure or analysis/model_y, not both")
    analysis, model_x, model_y, measure_name = "", None, None, ""
    if measure:
        found = re.match(r"^\s*\.meas(?:ure)?\s+\w+\s+([A-Za-z_]\w*)\s", r.line(measure, f"{key}.measure"),
                         re.IGNORECASE)
        if not found:
            r.fail(f"{key}.measure", f"'{measure}' is no single '.meas ANALYSIS NAME ...' line")
        measure_name = found.group(1)
    else:
        if "model_y" not in entry:
            r.fail(f"{key}.model_y", "missing (the result column, or an expression of columns, to compare "
                                     "with y), or give measure")
        kinds = sorted({line.split()[0].lower()[1:] for line in template.splitlines()[1:]
                        if line.split() and line.split()[0].lower()[1:] in ANALYSES and line.lstrip().startswith(".")})
        if "analysis" not in entry and len(kinds) != 1:
            r.fail(f"{key}.analysis", f"missing: {os.path.basename(netlist)} runs "
                                      f"{' and '.join('.' + k for k in kinds) or 'no .dc, .tran or .ac'}; "
                                      f"say which result to read")
        analysis = entry.get("analysis", kinds[0] if kinds else "")
        if analysis not in ANALYSES:
            r.fail(f"{key}.analysis", f"expected one of {', '.join(ANALYSES)}, got {analysis!r}")
        model_y = _expression(r, entry["model_y"], f"{key}.model_y")
        if "model_x" in entry:
            model_x = _expression(r, entry["model_x"], f"{key}.model_x")
    params = {}
    for pname, value in r.items(entry, "params"):
        params[pname] = r.number(value, f"{key}.params.{pname}")
    known = {n.lower() for n in list(params) + by + ([x] if measure else [])}
    derived = read_derived(r, r.items(entry, "derived"), f"{key}.derived", known,
                           lambda name, _: known.add(name.lower()),
                           "is none of the curve's params, by columns or (with measure) x")
    for pname in [n for n, _ in derived] + list(params) + by:
        if pname.upper() in card_names:
            r.fail(key, f"'{pname}' is a parameter of the card; the fit sets it there")
    error = entry.get("error", "relative")
    if error not in ERRORS:
        r.fail(f"{key}.error", f"expected \"relative\" or \"absolute\", got {error!r}")
    weight = r.number(entry.get("weight", 1), f"{key}.weight")
    if weight <= 0:
        r.fail(f"{key}.weight", "must be greater than 0")
    values = [abs(point[y]) for point in points]
    floor = r.number(entry["floor"], f"{key}.floor") if "floor" in entry else 0.01 * max(values)
    scale = (r.number(entry["scale"], f"{key}.scale") if "scale" in entry
             else math.sqrt(sum(v * v for v in values) / len(values)))
    if (floor if error == "relative" else scale) <= 0:
        r.fail(f"{key}.{'floor' if error == 'relative' else 'scale'}", "must be greater than 0")
    units = {}
    for column, unit in r.items(entry, "units"):
        if column not in header:
            r.fail(f"{key}.units.{column}", f"is no column of {os.path.basename(data)}")
        units[column] = r.text(unit, f"{key}.units.{column}")
    flags = {}
    for flag in ("log_x", "log_y"):
        flags[flag] = entry.get(flag, False)
        if not isinstance(flags[flag], bool):
            r.fail(f"{key}.{flag}", f"expected true or false, got {flags[flag]!r}")
    return Curve(name=name, netlist=netlist, template=template, data=data, x=x, y=y, by=by, points=points,
                 analysis=analysis, model_x=model_x, model_y=model_y, measure=measure.strip(),
                 measure_name=measure_name, params=params, derived=derived, error=error, weight=weight,
                 floor=floor, scale=scale, units=units, **flags)


def _expression(r, text, key):
    try:
        expression = ColumnExpression(r.line(text, key))
    except FormulaError as error:
        r.fail(key, str(error))
    if not expression.columns:
        r.fail(key, f"'{text}' names no column of the result")
    for column in expression.columns:
        if column in FUNCTIONS or column in CONSTANTS:
            r.fail(key, f"'{column}' is a function, not a column")
    return expression


def _read_points(r, path, key):
    """The measured points: a CSV with a header; numbers as in a netlist."""
    try:
        with open(path, newline="", encoding="utf-8") as handle:
            rows = [row for row in csv.reader(line for line in handle if not line.lstrip().startswith("#")) if row]
    except OSError as error:
        r.fail(key, f"cannot read {path}: {error.strerror}")
    except (UnicodeDecodeError, csv.Error) as error:
        r.fail(key, f"{path} is no CSV text ({error})")
    if len(rows) < 2:
        r.fail(key, f"{os.path.basename(path)} needs a header and at least one row of points")
    header = [name.strip() for name in rows[0]]
    points = []
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(header):
            r.fail(key, f"{os.path.basename(path)} row {number} has {len(row)} fields, its header {len(header)}")
        try:
            points.append({name: spice_number(value.strip()) for name, value in zip(header, row)})
        except ValueError as error:
            r.fail(key, f"{os.path.basename(path)} row {number}: {error}")
    return header, points


def _has_card(template, model):
    return any(_card_line(line, model) for line in template.splitlines()[1:])


def _card_line(line, model):
    words = line.split()
    return len(words) >= 2 and words[0].lower() == ".model" and words[1].lower() == model.lower()


def set_card(template, model, values, number_text):
    """The template with the named card holding values (name -> number) in
    place of or beside its own parameters; continuation lines are joined."""
    lines = template.splitlines()
    out = lines[:1]
    i = 1
    while i < len(lines):
        if not _card_line(lines[i], model):
            out.append(lines[i])
            i += 1
            continue
        card = lines[i].split(";")[0]
        i += 1
        while i < len(lines) and lines[i].lstrip().startswith("+"):
            card += " " + lines[i].lstrip()[1:].split(";")[0]
            i += 1
        words = card.split(None, 3)
        own = dict((m.group(1), m.group(2)) for m in _CARD.finditer(words[3] if len(words) > 3 else ""))
        upper = {name.upper() for name in values}
        kept = [f"{name}={value}" for name, value in own.items() if name.upper() not in upper]
        given = [f"{name}={number_text(value)}" for name, value in values.items()]
        out.append(f".model {words[1]} {words[2]} " + " ".join(kept + given))
    return "\n".join(out) + "\n"


def _diff_step(r, value, key):
    step = r.number(value, key)
    if not 1e-8 <= step <= 0.1:
        r.fail(key, "expected a relative step from 1e-8 to 0.1")
    return step


def _stages(r, data, parameters, curves, diff_step, max_evaluations):
    if data is None:
        return [Stage("fit", list(parameters), [c.name for c in curves], diff_step, max_evaluations)]
    if not isinstance(data, list) or not data:
        r.fail("stages", "expected [[stages]] tables, at least one")
    stages = []
    for i, entry in enumerate(data):
        key = f"stages[{i}]"
        r.table(entry, key, ("name", "parameters", "curves", "diff_step", "max_evaluations"),
                required=("name", "parameters"))
        name = r.line(entry["name"], f"{key}.name")
        names = entry["parameters"]
        if not isinstance(names, list) or not names:
            r.fail(f"{key}.parameters", "expected a list of at least one fitted parameter")
        for pname in names:
            if pname not in parameters:
                r.fail(f"{key}.parameters", f"'{pname}' is no parameter of [parameters]")
        chosen = entry.get("curves", [c.name for c in curves])
        if not isinstance(chosen, list) or not chosen:
            r.fail(f"{key}.curves", "expected a list of at least one curve name")
        for cname in chosen:
            if not any(c.name == cname for c in curves):
                r.fail(f"{key}.curves", f"'{cname}' is no curve of [[curves]]")
        step = _diff_step(r, entry["diff_step"], f"{key}.diff_step") if "diff_step" in entry else diff_step
        evaluations = (r.integer(entry["max_evaluations"], f"{key}.max_evaluations", 1)
                       if "max_evaluations" in entry else max_evaluations)
        stages.append(Stage(name, list(names), list(chosen), step, evaluations))
    staged = {name for stage in stages for name in stage.parameters}
    for name in parameters:
        if name not in staged:
            r.fail(f"parameters.{name}", "is fitted by no stage (add it to a stage's parameters, or hold it)")
    return stages
