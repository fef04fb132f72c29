#!/usr/bin/python3
"""The points of a campaign: the seeded draws, the order and count of the
points, derived values, and the netlist each point gets."""

import os
import statistics
import unittest

import support  # noqa: F401
from campaign import netlist, points, plan as plan_module


def montecarlo_plan(folder, params, draws=50, seed=11, axes=None, corners=None, derived=None):
    data = {"campaign": {"netlist": "circuit.cir", "hostsim": "/bin/true"},
            "montecarlo": {"draws": draws, "seed": seed, "params": params}}
    if axes:
        data["axes"] = axes
    if corners:
        data["corners"] = corners
    if derived:
        data["derived"] = derived
    return plan_module.parse(data, os.path.join(folder, "c.toml"))


NORMAL = {"dist": "normal", "mean": 250, "sigma": 25}
LOGNORMAL = {"dist": "lognormal", "median": 1e-14, "sigma": 0.5}
UNIFORM = {"dist": "uniform", "low": 0.9, "high": 1.1}


class DrawTest(support.TempDirCase):
    def setUp(self):
        super().setUp()
        support.write_plan(self.tmp, "")

    def drawn(self, **kwargs):
        plan = montecarlo_plan(self.tmp, **kwargs)
        return [{k: p.values[k] for k in kwargs["params"]} for p in points.expand(plan)]

    def test_a_seed_gives_the_same_draws(self):
        params = {"bn": NORMAL, "isat": LOGNORMAL}
        self.assertEqual(self.drawn(params=params), self.drawn(params=params))
        self.assertNotEqual(self.drawn(params=params), self.drawn(params=params, seed=12))

    def test_a_draw_does_not_depend_on_the_others(self):
        # Other parameters in another order, or more draws: draw k stays what it was.
        alone = self.drawn(params={"bn": NORMAL}, draws=20)
        with_others = self.drawn(params={"rth": UNIFORM, "bn": NORMAL, "isat": LOGNORMAL}, draws=60)
        self.assertEqual([d["bn"] for d in alone], [d["bn"] for d in with_others[:20]])
        # Parameters of one draw are independent streams, not the same numbers.
        self.assertNotEqual(self.drawn(params={"x": NORMAL, "y": NORMAL})[0]["x"],
                            self.drawn(params={"x": NORMAL, "y": NORMAL})[0]["y"])

    def test_a_draw_is_the_same_device_at_every_axis_point_and_corner(self):
        plan = montecarlo_plan(self.tmp, params={"bn": NORMAL}, draws=5,
                               axes={"v": [1, 2, 3]}, corners={"typ": {}, "hot": {"t": 1}})
        by_draw = {}
        for point in points.expand(plan):
            by_draw.setdefault(point.draw, set()).add(point.values["bn"])
        self.assertEqual(sorted(by_draw), list(range(5)))
        self.assertTrue(all(len(values) == 1 for values in by_draw.values()))

    def test_distributions(self):
        n = 4000
        got = self.drawn(params={"bn": NORMAL, "isat": LOGNORMAL, "rth": UNIFORM}, draws=n)
        bn = [d["bn"] for d in got]
        self.assertAlmostEqual(statistics.fmean(bn), 250, delta=4 * 25 / n ** 0.5)
        self.assertAlmostEqual(statistics.stdev(bn), 25, delta=25 * 0.06)
        isat = sorted(d["isat"] for d in got)
        self.assertAlmostEqual(isat[n // 2] / 1e-14, 1.0, delta=0.05)
        self.assertTrue(all(v > 0 for v in isat))
        rth = [d["rth"] for d in got]
        self.assertTrue(all(0.9 <= v <= 1.1 for v in rth))
        self.assertAlmostEqual(statistics.fmean(rth), 1.0, delta=0.005)

    def test_order_count_and_derived(self):
        plan = plan_module.parse({
            "campaign": {"netlist": "circuit.cir", "hostsim": "/bin/true"},
            "axes": {"i": [1, 2], "v": [10, 20, 30]},
            "corners": {"typ": {}, "slow": {"bn": 100}},
            "derived": {"l": "v / i", "l2": "2 * l"},
        }, os.path.join(self.tmp, "c.toml"))
        got = points.expand(plan)
        self.assertEqual([p.index for p in got], list(range(12)))
        # Corners outermost, then the first axis, the second innermost.
        self.assertEqual([(p.corner, p.values["i"], p.values["v"]) for p in got[:4]],
                         [("typ", 1, 10), ("typ", 1, 20), ("typ", 1, 30), ("typ", 2, 10)])
        self.assertEqual(got[6].corner, "slow")
        self.assertEqual(got[6].values["bn"], 100)
        self.assertNotIn("bn", got[0].values)
        self.assertEqual((got[5].values["l"], got[5].values["l2"]), (15.0, 30.0))
        self.assertTrue(all(p.draw == -1 for p in got))

    def test_a_derived_value_that_cannot_be_computed_stops_before_any_run(self):
        plan = plan_module.parse({
            "campaign": {"netlist": "circuit.cir", "hostsim": "/bin/true"},
            "axes": {"i": [1, 0]}, "derived": {"l": "1 / i"},
        }, os.path.join(self.tmp, "c.toml"))
        with self.assertRaisesRegex(plan_module.PlanError, r"derived.l: .* at point 1"):
            points.expand(plan)


TEMPLATE = """Title line .param a=5 stays as it is
* comment .param a=7
.param a=1 b = 2 ; a=3 in a comment stays
+ c=3
R1 x 0 {a}
.PARAM D=4
.temp 27
.tran 1n 1u
.end
after the end
"""


class NetlistTest(unittest.TestCase):
    def test_values_in_place_new_ones_added_meas_before_end(self):
        text = netlist.render(TEMPLATE, {"a": 1.25e-05, "C": 30.0, "d": 0.1, "e": 7.0, "TEMP": 125.0},
                              [".meas tran x MAX v(x)"], note="campaign point 3")
        self.assertEqual(text.splitlines(), [
            "Title line .param a=5 stays as it is",
            "* campaign point 3",
            "* comment .param a=7",
            ".param a=1.25e-05 b = 2 ; a=3 in a comment stays",
            "+ c=30.0",
            "R1 x 0 {a}",
            ".PARAM D=0.1",
            ".temp 125.0",
            ".tran 1n 1u",
            ".param e=7.0",
            ".meas tran x MAX v(x)",
            ".end",
            "after the end",
        ])

    def test_without_end_and_temperature_line(self):
        text = netlist.render("t\nR1 a 0 1\n.tran 1n 1u\n", {"temp": -40.0, "q": 0.1 + 0.2}, [".meas tran m MAX v(a)"])
        self.assertEqual(text.splitlines()[3:], [".param q=0.30000000000000004", ".temp -40.0", ".meas tran m MAX v(a)"])
        # The text reads back as the same double.
        self.assertEqual(float("0.30000000000000004"), 0.1 + 0.2)

    def test_subcircuit_parameters_are_set_where_they_are_defined(self):
        # The subcircuit's default and an X line's override would hide a
        # global .param of the name; elements' own words stay as they are.
        template = ("t\n.subckt cell a b params: rg=10 cg={2*rg}\nR1 a b {rg}\nC1 a b 1n IC=0\n.ends\n"
                    "X1 n1 0 cell\nX2 n2 0 cell rg={ 3 * 5 }\n+ cg=1n\n"
                    "N1 b 0 c q BN0=bn\n.tran 1n 1u\n.end\n")
        text = netlist.render(template, {"rg": 2.5, "bn0": 7.0, "ic": 1.0}, [])
        self.assertEqual(text.splitlines()[1:8], [
            ".subckt cell a b params: rg=2.5 cg={2*rg}", "R1 a b {rg}", "C1 a b 1n IC=0", ".ends",
            "X1 n1 0 cell", "X2 n2 0 cell rg=2.5", "+ cg=1n"])
        self.assertIn("N1 b 0 c q BN0=bn", text)
        self.assertIn(".param bn0=7.0", text)
        self.assertIn(".param ic=1.0", text)

    def test_unused_names(self):
        self.assertEqual(netlist.unused_names(TEMPLATE, ["a", "b", "temp", "zz"]), ["b", "zz"])


if __name__ == "__main__":
    unittest.main()
