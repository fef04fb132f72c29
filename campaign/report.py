"""report.html beside results.csv, its figures as PNG files in report/:
a heat map per measure over two axes, curves over one axis (one line per
value of another), histograms of the Monte Carlo draws with mean, sigma and
percentiles, and the failed points with their messages.

Dimensions a figure does not show (further axes, corners) give one panel
per value, at most MAX_PANELS, unless the plan's "at" fixes them; Monte
Carlo draws at the same place are shown as their mean (curves: with
+-sigma bars).
"""

import html
import itertools
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402
import pandas  # noqa: E402
from matplotlib.ticker import EngFormatter, MaxNLocator  # noqa: E402

from . import table as table_module  # noqa: E402
from .plotting import label, style_axis, thin_tick_labels  # noqa: E402

MAX_PANELS = 12
PERCENTILES = (1, 5, 50, 95, 99)
REPORT_FILE = "report.html"
FIGURE_FOLDER = "report"


_PREFIXES = {-24: "y", -21: "z", -18: "a", -15: "f", -12: "p", -9: "n", -6: "\u00b5", -3: "m", 0: "",
             3: "k", 6: "M", 9: "G", 12: "T", 15: "P", 18: "E", 21: "Z", 24: "Y"}


def eng(value, unit=""):
    """4 significant digits with an SI prefix: 53.57 \u00b5J."""
    if value is None or isinstance(value, str):
        return value or ""
    value = float(value)
    if not math.isfinite(value):
        return ""
    if value == 0:
        return f"0 {unit}".strip()
    exponent = min(24, max(-24, int(math.floor(math.log10(abs(value)) / 3) * 3)))
    mantissa = float(f"{value / 10 ** exponent:.4g}")
    if abs(mantissa) >= 1000 and exponent < 24:
        exponent += 3
        mantissa = float(f"{mantissa / 1000:.4g}")
    return f"{mantissa:g} {_PREFIXES[exponent]}{unit}".strip()


def _short(value):
    """3 digits and the prefix, for the cells of a heat map."""
    text = eng(float(f"{value:.3g}"))
    return text


class _Report:
    def __init__(self, plan, frame):
        self.plan = plan
        self.folder = os.path.join(plan.output, FIGURE_FOLDER)
        os.makedirs(self.folder, exist_ok=True)
        for stale in os.listdir(self.folder):
            if stale.endswith(".png"):
                os.remove(os.path.join(self.folder, stale))
        self.frame = frame
        self.measures = ([plan.boundary.name] if plan.boundary else []) + [m.name for m in plan.measures]
        for name in self.measures + plan.varied_names():
            frame[name] = pandas.to_numeric(frame[name], errors="coerce")
        self.ok = frame[frame["status"] == "ok"]
        self.dims = [a.name for a in plan.axes] + (["corner"] if plan.corners else [])
        self.units = plan.units
        self.sections = []
        self.pngs = []

    # -- shared by the sections --------------------------------------
    def _save(self, fig, name):
        path = os.path.join(self.folder, f"{name}.png")
        fig.savefig(path, dpi=110)
        plt.close(fig)
        self.pngs.append(path)
        return f"{FIGURE_FOLDER}/{name}.png"

    def _panels(self, shown, at):
        """(title, rows) per panel: the dimensions not shown, each value once."""
        rows = self.ok
        for name, value in at.items():
            rows = rows[rows[name] == value]
        rest = [d for d in self.dims if d not in shown and d not in at]
        if not rest:
            return [("", rows)], False
        groups = list(rows.groupby(rest if len(rest) > 1 else rest[0], sort=False)) if len(rows) else []
        order = [self._axis_values(d) for d in rest]
        groups.sort(key=lambda item: [o.index(k) for o, k in
                                      zip(order, item[0] if isinstance(item[0], tuple) else (item[0],))])
        panels = []
        for key, group in groups:
            key = key if isinstance(key, tuple) else (key,)
            panels.append((", ".join(f"{d} = {eng(v, self.units.get(d, ''))}" for d, v in zip(rest, key)), group))
        return panels[:MAX_PANELS], len(panels) > MAX_PANELS

    def _grid(self, count, width=5.2, height=4.0):
        cols = min(count, 3)
        rows = math.ceil(count / cols)
        fig, axes = plt.subplots(rows, cols, figsize=(width * cols, height * rows), squeeze=False)
        for ax in axes.flat[count:]:
            ax.set_visible(False)
        return fig, list(axes.flat[:count])

    def _axis_values(self, name):
        if name == "corner":
            return [c.name for c in self.plan.corners]
        return next(a.values for a in self.plan.axes if a.name == name)

    def _scale(self, name):
        return next((a.scale for a in self.plan.axes if a.name == name), "list")

    def _note_mean(self):
        return (" Where several Monte Carlo draws share a place, the figure shows their mean."
                if self.plan.montecarlo else "")

    # -- sections ------------------------------------------------------
    def summary(self):
        frame = self.frame
        empty = [m for m in self.measures if m not in self._with_values()]
        counts = frame["status"].value_counts().to_dict()
        run = pandas.to_numeric(frame["run_time_s"], errors="coerce")
        items = [("plan", self.plan.path), ("netlist", self.plan.netlist),
                 ("points in the table", str(len(frame))),
                 ("ok", str(counts.get("ok", 0))),
                 ("failed", str(len(frame) - counts.get("ok", 0)) +
                  "".join(f" ({n} {s})" for s, n in counts.items() if s not in ("ok", "failed"))),
                 ("hostsim run time per point", f"median {eng(run.median(), 's')}, "
                                                 f"max {eng(run.max(), 's')}, total {eng(run.sum(), 's')}")]
        if empty:
            items.append(("measures without any value", ", ".join(empty)))
        rows = "".join(f"<tr><th>{html.escape(k)}</th><td>{html.escape(v)}</td></tr>" for k, v in items)
        self.sections.append(f"<h2>Summary</h2><table class=summary>{rows}</table>")

    def _with_values(self):
        return [m for m in self.measures if self.ok[m].notna().any()]

    def heatmap(self, figure, number):
        out = []
        for measure in self._with_values():
            panels, cut = self._panels((figure.x, figure.y), figure.at)
            if not panels or all(len(rows) == 0 for _, rows in panels):
                continue
            xs, ys = self._axis_values(figure.x), self._axis_values(figure.y)
            grids = []
            for title, rows in panels:
                mean = rows.groupby([figure.y, figure.x])[measure].mean()
                grid = numpy.full((len(ys), len(xs)), numpy.nan)
                for (y, x), value in mean.items():
                    grid[ys.index(y), xs.index(x)] = value
                grids.append((title, grid))
            finite = numpy.concatenate([g[numpy.isfinite(g)] for _, g in grids])
            if finite.size == 0:
                continue
            low, high = float(finite.min()), float(finite.max())
            fig, axes = self._grid(len(grids), width=5.6, height=4.4)
            cmap = plt.get_cmap("viridis").copy()
            cmap.set_bad("#d0d0d0")
            unit = self.units.get(measure, "")
            for ax, (title, grid) in zip(axes, grids):
                image = ax.imshow(numpy.ma.masked_invalid(grid), origin="lower", aspect="auto", cmap=cmap,
                                  vmin=low, vmax=high if high > low else low + abs(low) * 1e-9 + 1e-300)
                ax.set_xticks(range(len(xs)), [eng(v) for v in xs], rotation=45 if len(xs) > 6 else 0)
                ax.set_yticks(range(len(ys)), [eng(v) for v in ys])
                ax.set_xlabel(label(figure.x, self.units.get(figure.x, "")))
                ax.set_ylabel(label(figure.y, self.units.get(figure.y, "")))
                if title:
                    ax.set_title(title, fontsize=10)
                if grid.size <= 120:
                    for (i, j), value in numpy.ndenumerate(grid):
                        text = _short(value) if math.isfinite(value) else "failed"
                        shade = (value - low) / (high - low) if high > low and math.isfinite(value) else 0.0
                        ax.text(j, i, text, ha="center", va="center", fontsize=7,
                                color="black" if shade > 0.6 or not math.isfinite(value) else "white")
                fig.colorbar(image, ax=ax, label=label(measure, unit),
                             format=EngFormatter(unit=unit, sep=" "))
            fig.suptitle(f"{measure} over {figure.x} and {figure.y}" + self._at_plain(figure.at))
            fig.tight_layout()
            thin_tick_labels(fig)
            src = self._save(fig, f"heatmap{number}_{measure}")
            note = " (only the first panels are shown)" if cut else ""
            out.append(f"<figure><img src='{src}'><figcaption>{html.escape(measure)}: grey cells "
                       f"have no value (the point failed or the measure could not be computed)."
                       f"{self._note_mean()}{note}</figcaption></figure>")
        if out:
            self.sections.append(f"<h2>Heat maps over {html.escape(figure.x)} and {html.escape(figure.y)}"
                              f"{self._at_text(figure.at)}</h2>" + "".join(out))

    def _at_plain(self, at):
        return "".join(f", {k} = {eng(v, self.units.get(k, ''))}" for k, v in at.items())

    def _at_text(self, at):
        return "".join(f", {html.escape(k)} = {html.escape(eng(v, self.units.get(k, '')))}" for k, v in at.items())

    def curves(self, figure, number):
        out = []
        shown = (figure.x,) + ((figure.y,) if figure.y else ())
        for measure in self._with_values():
            panels, cut = self._panels(shown, figure.at)
            if not panels or all(len(rows) == 0 for _, rows in panels):
                continue
            fig, axes = self._grid(len(panels))
            for ax, (title, rows) in zip(axes, panels):
                lines = self._axis_values(figure.y) if figure.y else [None]
                for value in lines:
                    subset = rows if value is None else rows[rows[figure.y] == value]
                    stats = subset.groupby(figure.x)[measure].agg(["mean", "std", "count"]).dropna(subset=["mean"])
                    if stats.empty:
                        continue
                    label = None if value is None else eng(value, self.units.get(figure.y, ""))
                    if self.plan.montecarlo and (stats["count"] > 1).any():
                        ax.errorbar(stats.index, stats["mean"], yerr=stats["std"], marker="o", ms=4,
                                    capsize=3, label=label)
                    else:
                        ax.plot(stats.index, stats["mean"], marker="o", ms=4, label=label)
                if figure.x == "corner":
                    ax.set_xlabel("corner")
                else:
                    xs = self._axis_values(figure.x)
                    log_x = self._scale(figure.x) == "log"
                    style_axis(ax, "x", figure.x, self.units.get(figure.x, ""), log=log_x,
                               ticks=xs if not log_x and len(xs) <= 12 else None)
                values = rows[measure].dropna()
                positive = bool(len(values) and values.min() > 0)
                log = positive and (figure.log if figure.log is not None else values.max() / values.min() > 100)
                style_axis(ax, "y", measure, self.units.get(measure, ""), log=log)
                ax.grid(True, alpha=0.3)
                if title:
                    ax.set_title(title, fontsize=10)
                if figure.y and ax.get_legend_handles_labels()[0]:
                    ax.legend(title=figure.y, fontsize=8)
            fig.suptitle(f"{measure} against {figure.x}" + (f", one curve per {figure.y}" if figure.y else "") +
                         self._at_plain(figure.at))
            fig.tight_layout()
            thin_tick_labels(fig)
            src = self._save(fig, f"curves{number}_{measure}")
            note = " (only the first panels are shown)" if cut else ""
            bars = " Bars: +-1 sigma of the draws." if self.plan.montecarlo else ""
            caption = f"<figcaption>{bars.strip()}{note}</figcaption>" if bars or note else ""
            out.append(f"<figure><img src='{src}'>{caption}</figure>")
        if out:
            self.sections.append(f"<h2>Curves over {html.escape(figure.x)}{self._at_text(figure.at)}</h2>" +
                              "".join(out))

    def histograms(self):
        if not (self.plan.montecarlo and self.plan.histograms) or self.ok.empty:
            return
        out = []
        for measure in self._with_values():
            panels, cut = self._panels((), {})
            panels = [(title, rows[measure].dropna()) for title, rows in panels]
            panels = [(title, values) for title, values in panels if len(values)]
            if not panels:
                continue
            fig, axes = self._grid(len(panels))
            unit = self.units.get(measure, "")
            rows_html = []
            for ax, (title, values) in zip(axes, panels):
                stats = _statistics(values)
                ax.hist(values, bins=min(40, max(8, int(math.sqrt(len(values))) * 2)), color="#4c72b0", alpha=0.8)
                ax.axvline(stats["mean"], color="black", lw=1.5, label="mean")
                if stats["sigma"] > 0:
                    for sign in (-1, 1):
                        ax.axvline(stats["mean"] + sign * stats["sigma"], color="black", ls="--", lw=1,
                                   label="mean +- sigma" if sign < 0 else None)
                for p, style in ((5, ":"), (95, ":")):
                    ax.axvline(stats[f"p{p}"], color="#c44e52", ls=style, lw=1.2,
                               label="5 % / 95 %" if p == 5 else None)
                ax.xaxis.set_major_locator(MaxNLocator(5))
                ax.xaxis.set_major_formatter(EngFormatter(unit=unit, sep=" "))
                ax.set_xlabel(label(measure, unit))
                ax.set_ylabel("draws")
                ax.set_title((title + "\n" if title else "") +
                             f"n = {stats['n']}, mean {eng(stats['mean'], unit)}, sigma {eng(stats['sigma'], unit)}",
                             fontsize=9)
                ax.legend(fontsize=7)
                rows_html.append((title, stats))
            fig.suptitle(f"{measure}: {self.plan.montecarlo.draws} Monte Carlo draws, seed {self.plan.montecarlo.seed}")
            fig.tight_layout()
            src = self._save(fig, f"histogram_{measure}")
            out.append(f"<figure><img src='{src}'></figure>" + _statistics_table(rows_html, unit) +
                       (" <p>(only the first panels are shown)</p>" if cut else ""))
        drawn = self._drawn_parameters() + self._correlations()
        if out or drawn:
            self.sections.append("<h2>Monte Carlo</h2>" + "".join(out) + drawn)

    def _correlations(self):
        """Which drawn parameter moves which measure (Pearson's r over all ok points)."""
        params = [d.name for d in self.plan.montecarlo.params]
        measures = self._with_values()
        if not measures or len(self.ok) < 3:
            return ""
        head = "<th></th>" + "".join(f"<th>{html.escape(p)}</th>" for p in params)
        body = ""
        for measure in measures:
            cells = ""
            for param in params:
                pair = self.ok[[param, measure]].dropna()
                r = pair[param].corr(pair[measure]) if len(pair) > 2 else float("nan")
                cells += f"<td>{r:+.2f}</td>" if math.isfinite(r) else "<td></td>"
            body += f"<tr><th>{html.escape(measure)}</th>{cells}</tr>"
        return ("<h3>Correlation of the measures with the drawn parameters</h3>"
                f"<table class=stats><tr>{head}</tr>{body}</table>")

    def _drawn_parameters(self):
        """The draws themselves, to check the distributions the plan asked for."""
        params = self.plan.montecarlo.params
        per_draw = self.frame.drop_duplicates("draw")
        fig, axes = self._grid(len(params), width=4.2, height=3.2)
        for ax, dist in zip(axes, params):
            values = per_draw[dist.name].dropna()
            log = dist.kind == "lognormal"
            data = numpy.log10(values) if log else values
            ax.hist(data, bins=min(40, max(8, int(math.sqrt(len(values))) * 2)), color="#55a868", alpha=0.8)
            args = ", ".join(f"{k} {eng(v)}" for k, v in dist.args.items())
            ax.set_title(f"{dist.name}: {dist.kind} ({args})", fontsize=9)
            ax.set_xlabel(f"log10({dist.name})" if log else dist.name)
            if not log:
                ax.xaxis.set_major_locator(MaxNLocator(5))
                ax.xaxis.set_major_formatter(EngFormatter(unit=self.units.get(dist.name, ""), sep=" "))
            ax.set_ylabel("draws")
        fig.tight_layout()
        src = self._save(fig, "drawn_parameters")
        return f"<h3>The drawn parameters</h3><figure><img src='{src}'></figure>"

    def failures(self):
        failed = self.frame[self.frame["status"] != "ok"]
        if failed.empty:
            self.sections.append("<h2>Failed points</h2><p>None.</p>")
            return
        shown = failed.head(500)
        columns = [c for c in self.plan_columns() if c in shown.columns]
        head = "".join(f"<th>{html.escape(c)}</th>" for c in columns + ["status", "message"])
        body = ""
        for _, row in shown.iterrows():
            cells = [eng(row[c]) if isinstance(row[c], float) else str(row[c]) for c in columns]
            cells += [row["status"], row["message"] if isinstance(row["message"], str) else ""]
            body += "<tr>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in cells) + "</tr>"
        more = f"<p>... and {len(failed) - len(shown)} more in results.csv.</p>" if len(failed) > len(shown) else ""
        self.sections.append(f"<h2>Failed points ({len(failed)})</h2><table class=failed><tr>{head}</tr>{body}</table>{more}")

    def plan_columns(self):
        return (["point"] + (["corner"] if self.plan.corners else []) + (["draw"] if self.plan.montecarlo else [])
                + self.plan.varied_names())

    def html(self):
        title = f"Campaign {os.path.splitext(os.path.basename(self.plan.path))[0]}"
        style = ("body{font-family:sans-serif;max-width:1400px;margin:1em auto;padding:0 1em}"
                 "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px 6px;"
                 "font-size:90%;text-align:left}figure{margin:1em 0}img{max-width:100%}"
                 "figcaption{font-size:90%;color:#444}")
        return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{html.escape(title)}</title>"
                f"<style>{style}</style></head><body><h1>{html.escape(title)}</h1>" + "\n".join(self.sections) +
                "</body></html>\n")


def _statistics(values):
    values = numpy.asarray(values, dtype=float)
    stats = {"n": len(values), "mean": float(values.mean()),
             "sigma": float(values.std(ddof=1)) if len(values) > 1 else 0.0,
             "min": float(values.min()), "max": float(values.max())}
    for p, v in zip(PERCENTILES, numpy.percentile(values, PERCENTILES)):
        stats[f"p{p}"] = float(v)
    return stats


def _statistics_table(rows, unit):
    keys = ["n", "mean", "sigma", "min"] + [f"p{p}" for p in PERCENTILES] + ["max"]
    names = {f"p{p}": f"{p} %" for p in PERCENTILES}
    head = "<th></th>" + "".join(f"<th>{names.get(k, k)}</th>" for k in keys)
    body = ""
    for title, stats in rows:
        cells = "".join(f"<td>{stats[k] if k == 'n' else html.escape(eng(stats[k], unit))}</td>" for k in keys)
        body += f"<tr><th>{html.escape(title or 'all draws')}</th>{cells}</tr>"
    return f"<table class=stats><tr>{head}</tr>{body}</table>"


def write(plan):
    """Writes report.html from results.csv; returns its path (None without a table)."""
    path = os.path.join(plan.output, "results.csv")
    if not os.path.exists(path):
        return None
    frame = table_module.read(path)
    report = _Report(plan, frame)
    report.summary()
    counts = itertools.count(1)
    for figure in plan.figures:
        if figure.kind == "heatmap":
            report.heatmap(figure, next(counts))
        else:
            report.curves(figure, next(counts))
    report.histograms()
    report.failures()
    target = os.path.join(plan.output, REPORT_FILE)
    with open(target + ".tmp", "w", encoding="utf-8") as handle:
        handle.write(report.html())
    os.replace(target + ".tmp", target)
    return target
