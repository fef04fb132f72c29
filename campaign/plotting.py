"""Axes as the reports draw them: the quantity and its unit in the label,
ticks that read as an engineer writes them (5 µJ, 20 Ω) on linear and
logarithmic axes alike, and tick labels that never run into each other."""

import matplotlib

matplotlib.use("Agg")
from matplotlib.ticker import EngFormatter, LogLocator, NullFormatter  # noqa: E402

# Labels closer than this (in pixels) count as running together.
LABEL_GAP_PX = 4


# Units of quantities without one: the label says so, the ticks are plain numbers.
DIMENSIONLESS = ("1", "-")


def label(name, unit):
    return f"{name} [{unit}]" if unit else name


def style_axis(ax, which, name, unit="", log=False, ticks=None):
    """Labels the x or y axis of ax with name and unit and gives its ticks
    the unit. log: a logarithmic axis; ticks: values to put ticks at (the
    values a campaign's axis takes) instead of the automatic ones."""
    axis = ax.xaxis if which == "x" else ax.yaxis
    # Scale first: changing the scale resets the formatters.
    (ax.set_xscale if which == "x" else ax.set_yscale)("log" if log else "linear")
    if ticks is not None:
        (ax.set_xticks if which == "x" else ax.set_yticks)(list(ticks))
    tick_unit = "" if unit in DIMENSIONLESS else unit
    axis.set_major_formatter(EngFormatter(unit=tick_unit, sep=" "))
    if log:
        low, high = sorted(abs(v) for v in (ax.get_xlim() if which == "x" else ax.get_ylim()))
        if high < 100 * low:
            # Within two decades one or no power of ten is labelled: label 2 and 5 times them too.
            axis.set_minor_locator(LogLocator(subs=(2.0, 5.0)))
            axis.set_minor_formatter(EngFormatter(unit=tick_unit, sep=" "))
        else:
            axis.set_minor_formatter(NullFormatter())
    (ax.set_xlabel if which == "x" else ax.set_ylabel)(label(name, unit))


def thin_tick_labels(fig):
    """Blanks tick labels that would overlap their neighbours (values of 2,
    5, 10, 20 and 50 on a linear axis), keeping the first of each crowd.
    Call it once the figure's layout is final."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    for ax in fig.axes:
        for which in ("x", "y"):
            axis = ax.xaxis if which == "x" else ax.yaxis
            for minor in (False, True):
                _thin(ax, axis, which, minor, renderer)


def _thin(ax, axis, which, minor, renderer):
    ticks = axis.get_minor_ticks() if minor else axis.get_major_ticks()
    locations = axis.get_minorticklocs() if minor else axis.get_majorticklocs()
    low, high = sorted(ax.get_xlim() if which == "x" else ax.get_ylim())
    shown = [(loc, tick.label1) for loc, tick in zip(locations, ticks)
             if tick.label1.get_visible() and tick.label1.get_text() and low <= loc <= high]
    if len(shown) < 2:
        return
    start, end = ("x0", "x1") if which == "x" else ("y0", "y1")
    shown.sort(key=lambda item: getattr(item[1].get_window_extent(renderer), start))
    last, blanked = None, set()
    for loc, text in shown:
        box = text.get_window_extent(renderer)
        if last is not None and getattr(box, start) < getattr(last, end) + LABEL_GAP_PX:
            blanked.add(loc)
        else:
            last = box
    if not blanked:
        return
    texts = {loc: text.get_text() for loc, text in shown}
    labels = ["" if loc in blanked else texts.get(loc, "") for loc in locations]
    setter = ax.set_xticks if which == "x" else ax.set_yticks
    setter(list(locations), labels, minor=minor)
