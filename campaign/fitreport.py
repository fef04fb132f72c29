"""report.html of a fit, its figures in report/: for every curve the
measured points, the fitted model's curves over them and the start
model's curves faded beside them; the card, the parameters with their
intervals, and the error of every curve at the start and fitted."""

import html
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

from .fit import card_line, card_text, error_text  # noqa: E402
from .plotting import style_axis, thin_tick_labels  # noqa: E402
from .report import eng  # noqa: E402

REPORT_FILE = "report.html"
FIGURE_FOLDER = "report"
COLOURS = plt.get_cmap("tab10").colors


def _group_label(curve, params):
    return ", ".join(f"{name} = {eng(params[name], curve.units.get(name, ''))}" for name in curve.by)


def _figure(plan, curve, start, fitted, folder, number):
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    groups = {}
    for i, point in enumerate(curve.points):
        groups.setdefault(tuple(point[name] for name in curve.by), []).append(i)
    for k, (key, indexes) in enumerate(groups.items()):
        colour = COLOURS[k % len(COLOURS)]
        params = dict(zip(curve.by, key))
        label = _group_label(curve, params)
        xs = numpy.array([curve.points[i][curve.x] for i in indexes])
        ys = numpy.array([curve.points[i][curve.y] for i in indexes])
        for model, style in ((start, dict(alpha=0.35, ls="--", lw=1.2)), (fitted, dict(lw=1.6))):
            if curve.measure:
                line_x, line_y = xs, model.values[indexes]
            else:
                line = next((l for l in model.lines if all(l[0].get(n) == params[n] for n in curve.by)), None)
                if line is None:
                    continue
                line_x, line_y = line[1], line[2]
                inside = (line_x >= xs.min()) & (line_x <= xs.max()) if len(xs) else slice(None)
                line_x, line_y = line_x[inside], line_y[inside]
            ax.plot(line_x, line_y, color=colour, **style)
        ax.plot(xs, ys, "o", color=colour, ms=4.5, mfc="none", mew=1.2, label=label or "measured")
    # What the styles mean, once.
    ax.plot([], [], color="0.3", lw=1.6, label="fitted")
    ax.plot([], [], color="0.3", alpha=0.35, ls="--", lw=1.2, label="start")
    positive_y = all(p[curve.y] > 0 for p in curve.points)
    style_axis(ax, "x", curve.x, curve.units.get(curve.x, ""), log=curve.log_x)
    style_axis(ax, "y", curve.y, curve.units.get(curve.y, ""), log=curve.log_y and positive_y)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=8, loc="best")
    ax.set_title(curve.name, fontsize=11)
    fig.tight_layout()
    thin_tick_labels(fig)
    path = os.path.join(folder, f"curve{number}.png")
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return f"{FIGURE_FOLDER}/curve{number}.png"


def write(plan, values, intervals, summary, start_models, final_models, units):
    folder = os.path.join(plan.output, FIGURE_FOLDER)
    os.makedirs(folder, exist_ok=True)
    for stale in os.listdir(folder):
        if stale.endswith(".png"):
            os.remove(os.path.join(folder, stale))
    sections = [f"<h2>Card</h2><pre>{html.escape(card_line(plan, values))}</pre>"]
    rows = ""
    for name, p in plan.parameters.items():
        i = intervals[name]
        span = f"{card_text(i.low)} to {card_text(i.high)}" if i.low is not None else "-"
        stage = next((s.name for s in reversed(plan.stages) if name in s.parameters), "")
        rows += (f"<tr><th>{html.escape(name)}</th><td>{card_text(p.start)}</td><td>{card_text(values[name])}</td>"
                 f"<td>{html.escape(span)}</td><td>{html.escape(units.get(name.upper(), ''))}</td>"
                 f"<td>{html.escape(stage)}</td><td>{html.escape(i.note)}</td></tr>")
    held = "".join(f"<tr><th>{html.escape(n)}</th><td colspan=6>{card_text(v)} (held)</td></tr>"
                   for n, v in plan.held.items())
    sections.append("<h2>Parameters</h2><table><tr><th></th><th>start</th><th>fitted</th><th>95 % interval</th>"
                    f"<th>unit</th><th>stage</th><th>note</th></tr>{rows}{held}</table>")
    rows = ""
    for row in summary:
        rows += (f"<tr><th>{html.escape(row['curve'])}</th><td>{row['points']}</td>"
                 f"<td>{html.escape(error_text(row['start_rms'], row['error']))}</td>"
                 f"<td>{html.escape(error_text(row['fitted_rms'], row['error']))}</td>"
                 f"<td>{html.escape(error_text(row['fitted_max'], row['error']))}</td>"
                 f"<td>{row['fitted_not_known']}</td></tr>")
    sections.append("<h2>Curves</h2><table><tr><th></th><th>points</th><th>rms error at the start</th>"
                    f"<th>fitted</th><th>largest fitted</th><th>points not known</th></tr>{rows}</table>")
    for number, curve in enumerate(plan.curves, start=1):
        src = _figure(plan, curve, start_models[curve.name], final_models[curve.name], folder, number)
        messages = final_models[curve.name].messages
        note = ("<p>Points the fitted model did not give: " + html.escape("; ".join(messages[:5])) + "</p>"
                if messages else "")
        sections.append(f"<h3>{html.escape(curve.name)}</h3><figure><img src='{src}'><figcaption>Circles: the "
                        f"measured points of {html.escape(os.path.basename(curve.data))}; lines: the fitted "
                        f"model; dashed and faded: the start model.</figcaption></figure>{note}")
    title = f"Fit {os.path.splitext(os.path.basename(plan.path))[0]}"
    style = ("body{font-family:sans-serif;max-width:1100px;margin:1em auto;padding:0 1em}"
             "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px 6px;"
             "font-size:90%;text-align:left}pre{white-space:pre-wrap;background:#f4f4f4;padding:6px}"
             "img{max-width:100%}figcaption{font-size:90%;color:#444}")
    target = os.path.join(plan.output, REPORT_FILE)
    with open(target + ".tmp", "w", encoding="utf-8") as handle:
        handle.write(f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{html.escape(title)}</title>"
                     f"<style>{style}</style></head><body><h1>{html.escape(title)}</h1>" + "\n".join(sections) +
                     "</body></html>\n")
    os.replace(target + ".tmp", target)
    return target
