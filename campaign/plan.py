"""A campaign file (TOML): what to vary, what to measure, where to
run and where the results go. Every problem is reported with the dotted key
it concerns ("axes.iload.num: ..."), before any point runs.

See examples/campaign/*.toml and README.md, "Campaigns", for the format.
"""

import dataclasses
import decimal
import math
import os
import re
import tomllib

from .formula import Condition, Formula, FormulaError

# Columns of the results table that no parameter or measure may take.
RESERVED_COLUMNS = ("point", "corner", "draw", "status", "message", "run_time_s")
# The circuit temperature is no .param in hostsim: the name sets the .temp line.
TEMPERATURE = "temp"
# A campaign of more points is refused before any is made: the table, the
# point folders and the list of points grow with it.
MAX_POINTS = 1_000_000

_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
_SPICE_NUMBER = re.compile(r"^([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(meg|mil|[fpnumkgt])?[a-z]*$",
                           re.IGNORECASE)
# Decimal, so that "5f" is the double nearest 5e-15 and not 5 * 1e-15.
_SCALES = {"f": "1e-15", "p": "1e-12", "n": "1e-9", "u": "1e-6", "m": "1e-3", "k": "1e3",
           "meg": "1e6", "mil": "25.4e-6", "g": "1e9", "t": "1e12"}


class PlanError(Exception):
    """A plan that cannot run; the text names the file and the key."""


@dataclasses.dataclass
class Axis:
    name: str
    values: list
    scale: str  # "linear", "log" or "list": how reports lay the axis out


@dataclasses.dataclass
class Corner:
    name: str
    values: dict


@dataclasses.dataclass
class Distribution:
    name: str
    kind: str  # normal, uniform, lognormal
    args: dict


@dataclasses.dataclass
class MonteCarlo:
    draws: int
    seed: int
    params: list  # of Distribution, in the plan's order


@dataclasses.dataclass
class Measure:
    name: str
    line: str


@dataclasses.dataclass
class Figure:
    kind: str  # heatmap or curves
    x: str
    y: str  # the second axis: heat map rows, or one curve per value
    at: dict
    log: bool = None  # curves: a logarithmic y axis (None: where the values span more than 100)


@dataclasses.dataclass
class Boundary:
    """A parameter searched for, at every point of the grid, as the smallest
    value in low to high at which the condition holds."""
    name: str
    low: float
    high: float
    rtol: float  # the search ends when the bracket is this narrow, relative to its top
    log: bool  # search in log10 of the value
    until: object  # formula.Condition on the run's measures and parameters
    probes: int  # runs per round inside the bracket
    failed_holds: bool  # a run that fails counts as the condition holding (else it ends the search)

    def spec(self):
        return [self.name, self.low, self.high, self.rtol, self.log, self.until.text, self.probes,
                self.failed_holds]


@dataclasses.dataclass
class Plan:
    path: str
    netlist: str
    template: str
    output: str
    hostsim: str
    plugin: str
    workdir: str  # where point folders live, as the workers see it
    cluster_hostsim: str
    cluster_plugin: str
    cluster_workdir: str
    timeout: float
    retries: int
    keep_waveforms: bool
    hostsim_args: list
    params: dict
    derived: list  # of (name, Formula)
    axes: list
    corners: list
    montecarlo: MonteCarlo
    measures: list
    figures: list
    histograms: bool
    units: dict  # column name -> unit text, for the report's labels
    boundary: Boundary = None

    def varied_names(self):
        """Every parameter that may differ from point to point, in table order.
        With a boundary the derived values differ from run to run of a point
        and are none of its columns."""
        names = [axis.name for axis in self.axes]
        for corner in self.corners:
            names += [name for name in corner.values if name not in names]
        if self.montecarlo:
            names += [d.name for d in self.montecarlo.params]
        return names + ([] if self.boundary else [name for name, _ in self.derived])

    def result_names(self):
        """The table's columns of results: the boundary's, then the measures."""
        head = [self.boundary.name, f"{self.boundary.name}_below", "runs"] if self.boundary else []
        return head + [m.name for m in self.measures]

    def tools(self, distributed):
        """(hostsim, plug-in, point folder root) as the workers see them."""
        if not distributed:
            return self.hostsim, self.plugin, self.workdir
        return (self.cluster_hostsim or self.hostsim, self.cluster_plugin or self.plugin,
                self.cluster_workdir or self.workdir)


def spice_number(value):
    """A TOML number, or a text the way a netlist writes it ("10u", "1meg")."""
    if isinstance(value, bool):
        raise ValueError(f"{value!r} is no number")
    if isinstance(value, (int, float)):
        result = float(value)
    elif isinstance(value, str):
        match = _SPICE_NUMBER.match(value.strip())
        if not match:
            raise ValueError(f"'{value}' is no number")
        scale = decimal.Decimal(_SCALES.get((match.group(2) or "").lower(), "1"))
        result = float(decimal.Decimal(match.group(1)) * scale)
    else:
        raise ValueError(f"{value!r} is no number")
    if not math.isfinite(result):
        raise ValueError(f"{value!r} is not finite")
    return result


class Reader:
    """Walks the parsed TOML, keeping the dotted key for messages; paths
    in it are relative to the file's folder."""

    def __init__(self, path):
        self.path = path
        self.base = os.path.dirname(os.path.abspath(path))

    def local_path(self, value, key):
        return os.path.normpath(os.path.join(self.base, os.path.expanduser(self.line(value, key))))

    def items(self, data, key):
        section = data.get(key, {})
        if not isinstance(section, dict):
            self.fail(key, "expected a table")
        return section.items()

    def fail(self, key, message):
        # A key may be any text (a quoted TOML key): shown escaped, on one line.
        key = "".join(c if c.isprintable() else repr(c)[1:-1] for c in key)
        raise PlanError(f"{self.path}: {key}: {message}")

    def table(self, data, key, known, required=()):
        if not isinstance(data, dict):
            self.fail(key, "expected a table")
        for name in data:
            if name not in known:
                self.fail(f"{key}.{name}" if key else name,
                          f"unknown key (known here: {', '.join(known)})")
        for name in required:
            if name not in data:
                self.fail(f"{key}.{name}" if key else name, "missing")
        return data

    def number(self, value, key):
        try:
            return spice_number(value)
        except ValueError as error:
            self.fail(key, str(error))

    def integer(self, value, key, minimum):
        if isinstance(value, bool) or not isinstance(value, int) or value < minimum:
            self.fail(key, f"expected a whole number of at least {minimum}, got {value!r}")
        return value

    def text(self, value, key):
        if not isinstance(value, str) or not value.strip():
            self.fail(key, f"expected a text, got {value!r}")
        return value

    def line(self, value, key):
        """A text that becomes (part of) one netlist line or file name: no
        line breaks, NUL or other control characters."""
        self.text(value, key)
        bad = next((c for c in value if ord(c) < 32 and c != "\t" or ord(c) == 127), None)
        if bad is not None:
            self.fail(key, f"contains the control character {bad!r}")
        return value

    def name(self, value, key):
        if not _IDENTIFIER.match(value):
            self.fail(key, f"'{value}' is no parameter name (letters, digits, '_')")
        if value.lower() in RESERVED_COLUMNS:
            self.fail(key, f"'{value}' is a column of the results table; choose another name")
        return value


def read_toml(path):
    """The parsed TOML file, or PlanError."""
    try:
        with open(path, "rb") as handle:
            return tomllib.load(handle)
    except OSError as error:
        raise PlanError(f"{path}: {error.strerror}") from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise PlanError(f"{path}: not TOML: {error}") from None


def load(path, hostsim=None, output=None, plugin=None):
    """Reads and checks the campaign file; hostsim, output and plugin override its entries."""
    return parse(read_toml(path), path, hostsim=hostsim, output=output, plugin=plugin)


def parse(data, path, hostsim=None, output=None, plugin=None):
    r = Reader(path)

    r.table(data, "", ("campaign", "cluster", "params", "derived", "axes", "corners",
                       "montecarlo", "boundary", "measures", "report"), required=("campaign",))
    top = r.table(data["campaign"], "campaign",
                  ("netlist", "output", "hostsim", "plugin", "timeout", "retries",
                   "keep_waveforms", "hostsim_args"), required=("netlist",))
    netlist = r.local_path(top["netlist"], "campaign.netlist")
    template = read_template(r, netlist, "campaign.netlist")
    hostsim, plugin, output, timeout, args, cluster = read_run_settings(
        r, data, "campaign", 600, "seconds per point", hostsim=hostsim, plugin=plugin, output=output)
    retries = r.integer(top.get("retries", 2), "campaign.retries", 0)
    keep = top.get("keep_waveforms", False)
    if not isinstance(keep, bool):
        r.fail("campaign.keep_waveforms", f"expected true or false, got {keep!r}")

    owners = {}  # lower-case name -> the key that sets it, for clashes

    def claim(name, key):
        r.name(name, key)
        lower = name.lower()
        if lower in owners and owners[lower] != key:
            r.fail(key, f"'{name}' is already set by {owners[lower]}")
        owners[lower] = key

    params = {}
    for name, value in r.items(data, "params"):
        claim(name, f"params.{name}")
        params[name] = r.number(value, f"params.{name}")

    axes = [_axis(r, name, plan, claim) for name, plan in r.items(data, "axes")]

    corners = []
    for name, values in r.items(data, "corners"):
        key = f"corners.{name}"
        r.line(name, key)  # it names the point in its netlist's comment line
        if not isinstance(values, dict):
            r.fail(key, "expected a table of parameter = value")
        corner = Corner(name, {})
        for param, value in values.items():
            r.name(param, f"{key}.{param}")
            owner = owners.get(param.lower())
            if owner and owner != "corners":
                r.fail(f"{key}.{param}", f"'{param}' is already set by {owner}")
            owners[param.lower()] = "corners"
            corner.values[param] = r.number(value, f"{key}.{param}")
        corners.append(corner)

    montecarlo = _montecarlo(r, data["montecarlo"], claim) if "montecarlo" in data else None

    boundary_data = list(r.items(data, "boundary"))
    if len(boundary_data) > 1:
        r.fail("boundary", "one boundary is searched at a time")
    for name, _ in boundary_data:
        claim(name, f"boundary.{name}")

    derived = read_derived(r, r.items(data, "derived"), "derived", owners, claim,
                           "is no parameter of the campaign (axes, params, corners, montecarlo, boundary "
                           "or an earlier derived entry)")

    total = max(1, len(corners)) * (montecarlo.draws if montecarlo else 1)
    for axis in axes:
        total *= len(axis.values)
    if total > MAX_POINTS:
        r.fail("axes", f"the axes, corners and draws give {total:.4g} points; "
                       f"a campaign has at most {MAX_POINTS}")

    measures = _measures(r, data.get("measures", {}), owners)
    boundary = _boundary(r, *boundary_data[0], owners, measures) if boundary_data else None
    columns = ([a.name for a in axes] + [n for c in corners for n in c.values] +
               ([d.name for d in montecarlo.params] if montecarlo else []) +
               ([] if boundary else [name for name, _ in derived]) + [m.name for m in measures] +
               ([boundary.name, f"{boundary.name}_below"] if boundary else []))
    figures, histograms, units = _report(r, data.get("report", {}), axes, corners, montecarlo, columns)
    workdir = os.path.join(output, "points")
    return Plan(path=os.path.abspath(path), netlist=netlist, template=template, output=output,
                hostsim=hostsim, plugin=plugin, workdir=workdir,
                cluster_hostsim=cluster.get("hostsim", ""), cluster_plugin=cluster.get("plugin", ""),
                cluster_workdir=cluster.get("workdir", ""), timeout=timeout, retries=retries,
                keep_waveforms=keep, hostsim_args=args, params=params, derived=derived, axes=axes,
                corners=corners, montecarlo=montecarlo, measures=measures, figures=figures,
                histograms=histograms, units=units, boundary=boundary)


def read_run_settings(r, data, section, timeout, per, hostsim=None, plugin=None, output=None):
    """What campaigns and fits set alike in their first section and [cluster]:
    (hostsim, plug-in, output folder, timeout, hostsim_args, the cluster's paths).
    hostsim, plugin and output given here override the file's."""
    top = data[section]
    if hostsim is None:
        if "hostsim" not in top:
            r.fail(f"{section}.hostsim", "missing (the path of hostsim, e.g. \"../../build/hostsim\")")
        hostsim = r.local_path(top["hostsim"], f"{section}.hostsim")
    if plugin is None:
        plugin = r.local_path(top["plugin"], f"{section}.plugin") if "plugin" in top else ""
    if output is None:
        output = (r.local_path(top["output"], f"{section}.output") if "output" in top
                  else os.path.splitext(os.path.abspath(r.path))[0])
    timeout = r.number(top.get("timeout", timeout), f"{section}.timeout")
    if timeout <= 0:
        r.fail(f"{section}.timeout", f"must be greater than 0 ({per})")
    args = top.get("hostsim_args", [])
    if not isinstance(args, list) or not all(isinstance(a, str) for a in args):
        r.fail(f"{section}.hostsim_args", "expected a list of texts")
    for i, arg in enumerate(args):
        r.line(arg, f"{section}.hostsim_args[{i}]")
    cluster = r.table(data.get("cluster", {}), "cluster", ("hostsim", "plugin", "workdir"))
    for key in cluster:
        if not os.path.isabs(r.line(cluster[key], f"cluster.{key}")):
            r.fail(f"cluster.{key}", f"'{cluster[key]}' is not absolute: it is a path on the workers")
    return hostsim, plugin, output, timeout, args, cluster


def read_derived(r, items, prefix, known, add, unknown):
    """(name, Formula) of each entry of a [derived] table, in order; a formula
    may use the names in known (lower case) and the entries before it, which
    add(name, key) makes known."""
    derived = []
    for name, text in items:
        key = f"{prefix}.{name}"
        try:
            formula = Formula(r.text(text, key))
        except FormulaError as error:
            r.fail(key, str(error))
        for used in formula.names:
            if used.lower() not in known:
                r.fail(key, f"'{used}' {unknown}")
        add(name, key)
        derived.append((name, formula))
    return derived


def _boundary(r, name, spec, owners, measures):
    key = f"boundary.{name}"
    r.table(spec, key, ("low", "high", "rtol", "scale", "until", "probes", "failed"),
            required=("low", "high", "until"))
    low, high = r.number(spec["low"], f"{key}.low"), r.number(spec["high"], f"{key}.high")
    if not low < high:
        r.fail(f"{key}.high", "must be greater than low")
    scale = spec.get("scale", "linear")
    if scale not in ("linear", "log"):
        r.fail(f"{key}.scale", f"expected \"linear\" or \"log\", got {scale!r}")
    if scale == "log" and low <= 0:
        r.fail(f"{key}.low", "a log search needs low greater than 0")
    rtol = r.number(spec.get("rtol", 0.01), f"{key}.rtol")
    if not 1e-9 <= rtol <= 0.5:
        r.fail(f"{key}.rtol", "expected a relative width from 1e-9 to 0.5")
    probes = r.integer(spec.get("probes", 3), f"{key}.probes", 1)
    if probes > 16:
        r.fail(f"{key}.probes", "at most 16 runs per round")
    failed = spec.get("failed", "stops")
    if failed not in ("stops", "holds"):
        r.fail(f"{key}.failed", f"expected \"stops\" (a failed run ends the search) or \"holds\" "
                                f"(it counts as the condition holding), got {failed!r}")
    try:
        until = Condition(r.text(spec["until"], f"{key}.until"))
    except FormulaError as error:
        r.fail(f"{key}.until", str(error))
    known = {m.name.lower() for m in measures} | set(owners)
    for used in until.names:
        if used.lower() not in known:
            r.fail(f"{key}.until", f"'{used}' is no measure or parameter of the campaign")
    if not measures:
        r.fail("measures.lines", "a boundary needs the .meas lines its condition reads")
    return Boundary(name, low, high, rtol, scale == "log", until, probes, failed == "holds")


def read_template(r, path, key):
    """The netlist template's text. A .step in it is refused: a point is one
    run with one row of measures, and the campaign's axes step in parallel."""
    try:
        with open(path, encoding="utf-8") as handle:
            template = handle.read()
    except OSError as error:
        r.fail(key, f"cannot read {path}: {error.strerror}")
    except UnicodeDecodeError as error:
        r.fail(key, f"{path} is not UTF-8 text ({error.reason} at byte {error.start})")
    for number, line in enumerate(template.splitlines()[1:], start=2):
        words = line.split(None, 2)
        if words and words[0].lower() == ".step":
            what = words[2].split()[0] if len(words) > 2 and words[1].lower() == "param" else (
                words[1] if len(words) > 1 else "")
            r.fail(key, f"line {number} of {os.path.basename(path)} steps {what or 'a value'} "
                        f"('{line.strip()[:80]}'): a campaign point is one run with one row of measures; "
                        f"make it an axis of the campaign instead ([axes] {what or 'NAME'} = [...])")
    return template


def _axis(r, name, plan, claim):
    key = f"axes.{name}"
    claim(name, key)
    if isinstance(plan, list):
        plan = {"values": plan}
    r.table(plan, key, ("values", "start", "stop", "num", "step", "scale"))
    if "values" in plan:
        for other in ("start", "stop", "num", "step", "scale"):
            if other in plan:
                r.fail(f"{key}.{other}", "give either values or start/stop, not both")
        if not isinstance(plan["values"], list) or not plan["values"]:
            r.fail(f"{key}.values", "expected a list of at least one number")
        values = [r.number(v, f"{key}.values[{i}]") for i, v in enumerate(plan["values"])]
        if len(set(values)) != len(values):
            r.fail(f"{key}.values", "a value appears twice")
        return Axis(name, values, "list")
    for required in ("start", "stop"):
        if required not in plan:
            r.fail(f"{key}.{required}", "missing (or give values = [...])")
    scale = plan.get("scale", "linear")
    if scale not in ("linear", "log"):
        r.fail(f"{key}.scale", f"expected \"linear\" or \"log\", got {scale!r}")
    start, stop = r.number(plan["start"], f"{key}.start"), r.number(plan["stop"], f"{key}.stop")
    if ("num" in plan) == ("step" in plan):
        r.fail(f"{key}.num", "give exactly one of num (points) and step")
    if "step" in plan:
        if scale == "log":
            r.fail(f"{key}.step", "a log axis takes num, its number of points")
        step = r.number(plan["step"], f"{key}.step")
        count = (stop - start) / step if step else -1
        if not math.isfinite(count) or count > MAX_POINTS:
            r.fail(f"{key}.step", f"{step:g} from {start:g} to {stop:g} gives {count:.4g} steps; "
                                  f"a campaign has at most {MAX_POINTS} points")
        num = round(count) + 1
        if step == 0 or count < -1e-9 or abs(count - round(count)) > 1e-9 * max(1.0, abs(count)):
            r.fail(f"{key}.step", f"{step:g} does not lead from {start:g} to {stop:g} in whole steps")
    else:
        num = r.integer(plan["num"], f"{key}.num", 1)
    if num > MAX_POINTS:
        r.fail(f"{key}.{'step' if 'step' in plan else 'num'}",
               f"gives {num:.4g} values; a campaign has at most {MAX_POINTS} points")
    if num > 1 and start == stop:
        r.fail(f"{key}.stop", "equals start: the points would repeat")
    if scale == "log":
        if start <= 0 or stop <= 0:
            r.fail(f"{key}.start", "a log axis needs start and stop greater than 0")
        values = [start * (stop / start) ** (i / (num - 1)) if num > 1 else start for i in range(num)]
    else:
        values = [start + (stop - start) * i / (num - 1) if num > 1 else start for i in range(num)]
    if num > 1:
        values[-1] = stop  # exact end point, whatever the rounding
    if not all(math.isfinite(v) for v in values):
        r.fail(key, f"from {start:g} to {stop:g} the values leave the range of doubles")
    if len(set(values)) != len(values):
        r.fail(f"{key}.{'step' if 'step' in plan else 'num'}",
               "the steps are too small for the values to differ as doubles")
    return Axis(name, values, scale)


def _montecarlo(r, data, claim):
    r.table(data, "montecarlo", ("draws", "seed", "params"), required=("draws", "seed", "params"))
    draws = r.integer(data["draws"], "montecarlo.draws", 1)
    if draws > MAX_POINTS:
        r.fail("montecarlo.draws", f"{draws} draws; a campaign has at most {MAX_POINTS} points")
    seed = r.integer(data["seed"], "montecarlo.seed", 0)
    params = []
    if not isinstance(data["params"], dict) or not data["params"]:
        r.fail("montecarlo.params", "expected a table of at least one parameter")
    needs = {"normal": ("mean", "sigma"), "uniform": ("low", "high"), "lognormal": ("median", "sigma")}
    for name, plan in data["params"].items():
        key = f"montecarlo.params.{name}"
        claim(name, key)
        if not isinstance(plan, dict):
            r.fail(key, "expected { dist = \"normal\", mean = ..., sigma = ... }")
        kind = plan.get("dist")
        if kind not in needs:
            r.fail(f"{key}.dist", f"expected one of {', '.join(needs)}, got {kind!r}")
        r.table(plan, key, ("dist",) + needs[kind], required=needs[kind])
        args = {arg: r.number(plan[arg], f"{key}.{arg}") for arg in needs[kind]}
        if "sigma" in args and args["sigma"] < 0:
            r.fail(f"{key}.sigma", "must not be negative")
        if kind == "uniform" and args["low"] > args["high"]:
            r.fail(f"{key}.high", "is below low")
        if kind == "lognormal" and args["median"] <= 0:
            r.fail(f"{key}.median", "must be greater than 0")
        params.append(Distribution(name, kind, args))
    return MonteCarlo(draws, seed, params)


_MEAS = re.compile(r"^\s*\.meas(?:ure)?\s+(\w+)\s+(\S+)", re.IGNORECASE)


def _measures(r, data, owners):
    r.table(data, "measures", ("lines",))
    lines = data.get("lines", [])
    if not isinstance(lines, list):
        r.fail("measures.lines", "expected a list of .meas lines")
    measures, seen = [], {}
    for i, line in enumerate(lines):
        key = f"measures.lines[{i}]"
        match = _MEAS.match(r.line(line, key))
        if not match:
            r.fail(key, f"'{line}' is no single '.meas ANALYSIS NAME ...' line")
        name = match.group(2)
        r.name(name, key)
        if name.lower() in seen:
            r.fail(key, f"the measure '{name}' is already defined by measures.lines[{seen[name.lower()]}]")
        if name.lower() in owners:
            r.fail(key, f"'{name}' is also a parameter ({owners[name.lower()]}); columns need distinct names")
        seen[name.lower()] = i
        measures.append(Measure(name, line.strip()))
    return measures


def _report(r, data, axes, corners, montecarlo, columns):
    r.table(data, "report", ("heatmaps", "curves", "histograms", "units"))
    dims = [axis.name for axis in axes] + (["corner"] if corners else [])
    figures = []
    for kind, second in (("heatmaps", "y"), ("curves", "lines")):
        entries = data.get(kind)
        if entries is None:
            entries = _default_figures(kind, dims, second)
        if not isinstance(entries, list):
            r.fail(f"report.{kind}", f"expected a list of {{ x = ..., {second} = ... }}")
        for i, entry in enumerate(entries):
            key = f"report.{kind}[{i}]"
            # A curve may stand alone; a heat map needs its second axis.
            r.table(entry, key, ("x", second, "at") + (("log",) if kind == "curves" else ()),
                    required=("x", second) if kind == "heatmaps" else ("x",))
            if not isinstance(entry.get("log", False), bool):
                r.fail(f"{key}.log", f"expected true or false, got {entry['log']!r}")
            roles = [role for role in ("x", second) if role in entry]
            for role in roles:
                if entry[role] not in dims:
                    r.fail(f"{key}.{role}", f"'{entry[role]}' is no axis (axes: {', '.join(dims) or 'none'})")
            if entry.get(second) == entry["x"]:
                r.fail(f"{key}.{second}", "is the same axis as x")
            chosen = [entry[role] for role in roles]
            at = r.table(entry.get("at", {}), f"{key}.at", [d for d in dims if d not in chosen])
            checked = {}
            for name, value in at.items():
                if name == "corner":
                    if value not in [c.name for c in corners]:
                        r.fail(f"{key}.at.corner", f"'{value}' is no corner")
                    checked[name] = value
                else:
                    number = r.number(value, f"{key}.at.{name}")
                    axis = next(a for a in axes if a.name == name)
                    nearest = min(axis.values, key=lambda v: abs(v - number))
                    if not math.isclose(nearest, number, rel_tol=1e-9, abs_tol=1e-300):
                        r.fail(f"{key}.at.{name}", f"{value} is no value of the axis")
                    checked[name] = nearest
            figures.append(Figure("heatmap" if kind == "heatmaps" else "curves", entry["x"],
                                  entry.get(second, ""), checked, entry.get("log")))
    histograms = data.get("histograms", montecarlo is not None)
    if not isinstance(histograms, bool):
        r.fail("report.histograms", f"expected true or false, got {histograms!r}")
    units = {}
    for name, unit in r.items(data, "units"):
        match = next((c for c in columns if c.lower() == name.lower()), None)
        if match is None:
            r.fail(f"report.units.{name}", "is no varied parameter or measure of the campaign")
        units[match] = r.text(unit, f"report.units.{name}")
    return figures, histograms, units


def _default_figures(kind, dims, second):
    """Without report entries: the first two axes (curves also over a single one)."""
    if len(dims) >= 2:
        return [{"x": dims[0], second: dims[1]}]
    if len(dims) == 1 and kind == "curves":
        return [{"x": dims[0]}]
    return []
