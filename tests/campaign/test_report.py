#!/usr/bin/python3
"""The reports' axes: units on linear and logarithmic axes, and tick labels
that do not run into each other."""

import unittest

import support  # noqa: F401  (puts the checkout on sys.path)
from campaign.plotting import style_axis, thin_tick_labels

import matplotlib.pyplot as plt  # noqa: E402  (after campaign.plotting chose the backend)


def visible_labels(fig, ax, which):
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    axis = ax.xaxis if which == "x" else ax.yaxis
    low, high = sorted(ax.get_xlim() if which == "x" else ax.get_ylim())
    ticks = [(loc, tick) for loc, tick in zip(axis.get_majorticklocs(), axis.get_major_ticks())] + [
        (loc, tick) for loc, tick in zip(axis.get_minorticklocs(), axis.get_minor_ticks())]
    return [(tick.label1.get_text(), tick.label1.get_window_extent(renderer)) for loc, tick in ticks
            if tick.label1.get_visible() and tick.label1.get_text() and low <= loc <= high]


class AxisTest(unittest.TestCase):
    def figure(self, xs, ys):
        fig, ax = plt.subplots(figsize=(5.2, 4.0))
        self.addCleanup(plt.close, fig)
        ax.plot(xs, ys, marker="o")
        return fig, ax

    def test_value_ticks_on_a_linear_axis_do_not_overlap(self):
        values = [2, 5, 10, 20, 50]
        fig, ax = self.figure(values, [1, 2, 3, 4, 5])
        style_axis(ax, "x", "rg", "Ω", ticks=values)
        fig.tight_layout()
        thin_tick_labels(fig)
        shown = visible_labels(fig, ax, "x")
        texts = [text for text, _ in shown]
        self.assertIn("2 Ω", texts)
        self.assertIn("50 Ω", texts)
        boxes = sorted((box for _, box in shown), key=lambda box: box.x0)
        for left, right in zip(boxes, boxes[1:]):
            self.assertLess(left.x1, right.x0, f"labels overlap: {texts}")
        self.assertEqual(list(ax.get_xticks()), values)  # every value keeps its tick

    def test_units_on_logarithmic_axes(self):
        cases = [  # y values, unit: a span of decades, and one within a decade
            ([1e-3, 1e-2, 0.3, 1.0], "J"),
            ([2.0, 3.0, 4.5], "V"),
        ]
        for ys, unit in cases:
            with self.subTest(unit=unit):
                fig, ax = self.figure(range(len(ys)), ys)
                style_axis(ax, "y", "eoff", unit, log=True)
                fig.tight_layout()
                thin_tick_labels(fig)
                texts = [text for text, _ in visible_labels(fig, ax, "y")]
                self.assertGreaterEqual(len(texts), 2, texts)
                self.assertTrue(all(text.endswith(unit) for text in texts), texts)
                self.assertEqual(ax.get_ylabel(), f"eoff [{unit}]")


if __name__ == "__main__":
    unittest.main()
