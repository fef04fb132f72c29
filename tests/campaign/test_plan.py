#!/usr/bin/python3
"""The plan reader: what a good plan gives, and that a bad one is refused
with a message naming the key."""

import copy
import os
import subprocess
import sys
import unittest

import support  # noqa: F401  (puts the checkout on sys.path)
from campaign import plan as plan_module
from campaign.plan import PlanError


def good():
    return {
        "campaign": {"netlist": "circuit.cir", "hostsim": "bin/hostsim", "timeout": 30},
        "params": {"sleep": 0},
        "axes": {
            "a": {"start": 1, "stop": 2, "num": 3},
            "b": [10, "20k"],
            "f": {"start": 1, "stop": 1000, "num": 4, "scale": "log"},
        },
        "corners": {"typ": {}, "slow": {"bn": 150, "isat": "5f"}},
        "montecarlo": {"draws": 4, "seed": 1,
                       "params": {"rth": {"dist": "uniform", "low": 1, "high": 2}}},
        "derived": {"lload": "b * 10e-6 / a"},
        "measures": {"lines": [".meas tran eoff INTEG par('N1.VCE*N1.IC') FROM=1u TO=2u",
                               ".MEASURE TRAN TjMax MAX N1.TEMPJNCT"]},
        "report": {"units": {"eoff": "J", "a": "A"}},
    }


class PlanTest(support.TempDirCase):
    def parse(self, data):
        return plan_module.parse(data, os.path.join(self.tmp, "c.toml"))

    def setUp(self):
        super().setUp()
        support.write_plan(self.tmp, "")

    def test_a_good_plan(self):
        plan = self.parse(good())
        self.assertEqual([a.name for a in plan.axes], ["a", "b", "f"])
        self.assertEqual(plan.axes[0].values, [1.0, 1.5, 2.0])
        self.assertEqual(plan.axes[1].values, [10.0, 20e3])
        self.assertEqual(plan.axes[2].scale, "log")
        for got, want in zip(plan.axes[2].values, [1, 10, 100, 1000]):
            self.assertAlmostEqual(got, want, delta=want * 1e-12)
        self.assertEqual(plan.axes[2].values[-1], 1000.0)  # the end point exactly
        self.assertEqual(plan.corners[1].values, {"bn": 150.0, "isat": 5e-15})
        self.assertEqual([m.name for m in plan.measures], ["eoff", "TjMax"])
        self.assertEqual(plan.varied_names(), ["a", "b", "f", "bn", "isat", "rth", "lload"])
        self.assertEqual(plan.hostsim, os.path.join(self.tmp, "bin", "hostsim"))
        self.assertEqual(plan.output, os.path.join(self.tmp, "c"))  # beside the plan, named after it
        self.assertEqual(plan.units, {"eoff": "J", "a": "A"})
        # Default figures: the first two axes.
        self.assertEqual([(f.kind, f.x, f.y) for f in plan.figures], [("heatmap", "a", "b"), ("curves", "a", "b")])
        self.assertTrue(plan.histograms)

    def test_steps_and_single_points(self):
        data = good()
        data["axes"] = {"i": {"start": 8, "stop": 64, "step": 8}, "v": {"start": 5, "stop": 5, "num": 1}}
        del data["derived"], data["report"]
        plan = self.parse(data)
        self.assertEqual(plan.axes[0].values, [8.0 * k for k in range(1, 9)])
        self.assertEqual(plan.axes[1].values, [5.0])

    def test_the_loaded_file(self):
        path = support.write_plan(self.tmp, '[campaign]\nnetlist = "circuit.cir"\nhostsim = "/x/hostsim"\n'
                                            '[axes]\na = [1, 2]\n')
        plan = plan_module.load(path, output=os.path.join(self.tmp, "elsewhere"))
        self.assertEqual(plan.output, os.path.join(self.tmp, "elsewhere"))
        self.assertEqual(plan.hostsim, "/x/hostsim")
        self.assertIsNone(plan.montecarlo)
        self.assertFalse(plan.histograms)

    def test_not_toml(self):
        path = support.write_plan(self.tmp, "[campaign\nnetlist = 1\n")
        with self.assertRaisesRegex(PlanError, "not TOML"):
            plan_module.load(path)

    def test_bad_campaign_files_name_the_key(self):
        def with_(path, value):
            def change(data):
                *parents, last = path
                node = data
                for key in parents:
                    node = node[key]
                if value is DELETE:
                    del node[last]
                else:
                    node[last] = value
            return change

        DELETE = object()
        cases = [
            (with_(["campaign"], DELETE), "campaign: missing"),
            (with_(["campaign", "netlist"], "nothere.cir"), "campaign.netlist: cannot read"),
            (with_(["campaign", "hostsim"], DELETE), "campaign.hostsim: missing"),
            (with_(["campaign", "timeout"], 0), "campaign.timeout: must be greater than 0"),
            (with_(["campaign", "retries"], -1), "campaign.retries: expected a whole number"),
            (with_(["campaign", "timout"], 3), "campaign.timout: unknown key"),
            (with_(["campaign", "keep_waveforms"], "yes"), "campaign.keep_waveforms: expected true or false"),
            (with_(["axess"], {}), "axess: unknown key"),
            (with_(["axes", "a", "num"], 0), "axes.a.num: expected a whole number of at least 1"),
            (with_(["axes", "a", "step"], 0.5), "axes.a.num: give exactly one of num"),
            (with_(["axes", "a"], {"start": 1, "stop": 2, "step": 0.3}), "axes.a.step: 0.3 does not lead"),
            (with_(["axes", "a"], {"start": 1, "stop": 1, "num": 3}), "axes.a.stop: equals start"),
            (with_(["axes", "f", "start"], 0), "axes.f.start: a log axis needs"),
            (with_(["axes", "f", "scale"], "ln"), "axes.f.scale: expected"),
            (with_(["axes", "b"], [1, "1x2"]), r"axes.b.values\[1\]: '1x2' is no number"),
            (with_(["axes", "b"], [1, 1.0]), "axes.b.values: a value appears twice"),
            (with_(["axes", "b"], []), "axes.b.values: expected a list"),
            (with_(["axes", "B"], [1]), "axes.B: 'B' is already set by axes.b"),
            (with_(["axes", "status"], [1]), "axes.status: 'status' is a column"),
            (with_(["axes", "1x"], [1]), "axes.1x: '1x' is no parameter name"),
            (with_(["axes", "sleep"], [1]), "axes.sleep: 'sleep' is already set by params.sleep"),
            (with_(["corners", "slow", "a"], 3), "corners.slow.a: 'a' is already set by axes.a"),
            (with_(["corners", "fast"], 3), "corners.fast: expected a table"),
            (with_(["montecarlo", "seed"], -1), "montecarlo.seed: expected a whole number of at least 0"),
            (with_(["montecarlo", "draws"], DELETE), "montecarlo.draws: missing"),
            (with_(["montecarlo", "params", "rth", "dist"], "gauss"), "montecarlo.params.rth.dist: expected one of"),
            (with_(["montecarlo", "params", "rth"], {"dist": "normal", "mean": 1}),
             "montecarlo.params.rth.sigma: missing"),
            (with_(["montecarlo", "params", "rth"], {"dist": "normal", "mean": 1, "sigma": 1, "low": 0}),
             "montecarlo.params.rth.low: unknown key"),
            (with_(["montecarlo", "params", "rth"], {"dist": "uniform", "low": 2, "high": 1}),
             "montecarlo.params.rth.high: is below low"),
            (with_(["montecarlo", "params", "rth"], {"dist": "lognormal", "median": 0, "sigma": 1}),
             "montecarlo.params.rth.median: must be greater than 0"),
            (with_(["montecarlo", "params", "bn"], {"dist": "normal", "mean": 1, "sigma": 1}),
             "montecarlo.params.bn: 'bn' is already set by corners"),
            (with_(["derived", "lload"], "b / q"), "derived.lload: 'q' is no parameter"),
            (with_(["derived", "lload"], "__import__('os')"), "derived.lload: .*only numbers, names"),
            (with_(["derived", "lload"], "a.real"), "derived.lload: .*only numbers, names"),
            (with_(["derived", "lload"], "b *"), "derived.lload: 'b \\*' is not an arithmetic expression"),
            (with_(["derived", "a"], "b"), "derived.a: 'a' is already set by axes.a"),
            (with_(["measures", "lines"], ["meas tran x MAX v(a)"]), r"measures.lines\[0\]: .*is no single"),
            (with_(["measures", "lines"], [".meas tran eoff MAX v(a)", ".meas tran EOFF MIN v(a)"]),
             r"measures.lines\[1\]: the measure 'EOFF' is already defined"),
            (with_(["measures", "lines"], [".meas tran a MAX v(a)"]), r"measures.lines\[0\]: 'a' is also a parameter"),
            (with_(["report", "heatmaps"], [{"x": "a", "y": "zz"}]), r"report.heatmaps\[0\].y: 'zz' is no axis"),
            (with_(["report", "heatmaps"], [{"x": "a"}]), r"report.heatmaps\[0\].y: missing"),
            (with_(["report", "curves"], [{"x": "a", "lines": "a"}]), r"report.curves\[0\].lines: is the same axis"),
            (with_(["report", "curves"], [{"x": "a", "at": {"b": 15}}]), r"report.curves\[0\].at.b: 15 is no value"),
            (with_(["report", "curves"], [{"x": "a", "at": {"corner": "hot"}}]),
             r"report.curves\[0\].at.corner: 'hot' is no corner"),
            (with_(["report", "units", "zz"], "V"), "report.units.zz: is no varied parameter"),
            (with_(["cluster"], {"hostsim": "relative/hostsim"}), "cluster.hostsim: 'relative/hostsim' is not absolute"),
            (with_(["boundary"], {"ib": {"low": 1, "high": 2}}), "boundary.ib.until: missing"),
            (with_(["boundary"], {"ib": {"low": 2, "high": 1, "until": "eoff > 1"}}), "boundary.ib.high: must be"),
            (with_(["boundary"], {"ib": {"low": 0, "high": 1, "scale": "log", "until": "eoff > 1"}}),
             "boundary.ib.low: a log search needs"),
            (with_(["boundary"], {"ib": {"low": 1, "high": 2, "until": "eoff"}}), "boundary.ib.until: .*comparisons"),
            (with_(["boundary"], {"ib": {"low": 1, "high": 2, "until": "zz > 1"}}), "boundary.ib.until: 'zz' is no"),
            (with_(["boundary"], {"ib": {"low": 1, "high": 2, "until": "eoff > 1", "failed": "x"}}),
             "boundary.ib.failed: expected"),
            (with_(["boundary"], {"a": {"low": 1, "high": 2, "until": "eoff > 1"}}), "boundary.a: 'a' is already set"),
            (with_(["boundary"], {"p": {"low": 1, "high": 2, "until": "eoff > 1"},
                                  "q": {"low": 1, "high": 2, "until": "eoff > 1"}}), "boundary: one boundary"),
        ]
        for change, message in cases:
            with self.subTest(message):
                data = copy.deepcopy(good())
                change(data)
                with self.assertRaisesRegex(PlanError, message):
                    self.parse(data)

    def test_hostile_campaign_files_are_refused_at_once(self):
        # Each is loaded and its points made in a process of its own, which
        # must answer with a refusal naming the key, not hang or crash.
        driver = ("import sys\nfrom campaign import plan, points\ntry:\n"
                  "    points.expand(plan.load(sys.argv[1]))\nexcept plan.PlanError as error:\n"
                  "    print(error)\n    sys.exit(2)\n")
        head = '[campaign]\nnetlist = "circuit.cir"\nhostsim = "/bin/true"\n'
        cases = [
            ('[axes]\na = [1]\n[derived]\nx = "9**9**9"\n', "derived.x: '9\\*\\*9\\*\\*9': .*range"),
            ('[axes]\na = [1]\n[derived]\nx = "2**100000000"\n', "derived.x: .*range"),
            ('[axes]\na = [1]\n[derived]\nx = "1e308 * 10"\n', "derived.x: .*not a finite number"),
            ('[axes]\na = [1]\n[derived]\nx = "' + "1+" * 5000 + '1"\n', "derived.x: a formula of 10001"),
            ('[axes]\na = [1]\n[derived]\nx = "' + "-" * 1990 + "a" + '"\n', "derived.x: .*nested too deeply"),
            ("[axes]\na = { start = 0, stop = 1, step = 1e-300 }\n", "axes.a.step: .*at most 1000000"),
            ("[axes]\na = { start = 0, stop = 1, step = 1e-320 }\n", "axes.a.step: .*at most 1000000"),
            ("[axes]\na = { start = 0, stop = 1, num = 1000000000000000 }\n", "axes.a.num: .*at most"),
            ("[axes]\na = { start = 1, stop = 1.0000000000000002, num = 5 }\n", "axes.a.num: the steps are too small"),
            ("[axes]\na = { start = -1e308, stop = 1e308, num = 3 }\n", "axes.a: .*range of doubles"),
            ("[axes]\na = { start = 1, stop = 1000, num = 1000 }\nb = { start = 1, stop = 1000, num = 1001 }\n",
             "axes: .*1.001e\\+06 points"),
            ('[montecarlo]\ndraws = 1000000000000\nseed = 1\n[montecarlo.params]\nx = { dist = "normal", '
             'mean = 1, sigma = 1 }\n', "montecarlo.draws: "),
            ('[corners]\n"a\\n.include /etc/passwd" = {}\n', r"corners.a\\n.include /etc/passwd: contains the control character"),
            ('[measures]\nlines = [".meas tran m MAX v(a)\\r.end"]\n', r"measures.lines\[0\]: contains"),
            ('[axes]\na = [1]\n', "campaign.netlist: line 3 of circuit.cir steps rl", "t\nR1 a 0 1\n.step param rl list 1 2\n"),
            ('[axes]\na = [1]\n', "campaign.netlist: .* is not UTF-8 text", b"t\n* \xff\xfe\n"),
        ]
        for case in cases:
            text, message = case[:2]
            with self.subTest(message):
                folder = os.path.join(self.tmp, str(cases.index(case)))
                os.makedirs(folder)
                netlist = case[2] if len(case) > 2 else support.NETLIST
                with open(os.path.join(folder, "circuit.cir"), "wb") as handle:
                    handle.write(netlist if isinstance(netlist, bytes) else netlist.encode())
                path = os.path.join(folder, "c.toml")
                with open(path, "w") as handle:
                    handle.write(head + text)
                run = subprocess.run([sys.executable, "-c", driver, path], capture_output=True, text=True,
                                     timeout=20, env=support.runner_env())
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertRegex(run.stdout, message)
        # A NUL can only come as an escape in the TOML text.
        with open(os.path.join(self.tmp, "nul.toml"), "w") as handle:
            handle.write('[campaign]\nnetlist = "circ\\u0000uit.cir"\nhostsim = "/bin/true"\n')
        with self.assertRaisesRegex(PlanError, "campaign.netlist: contains the control character '\\\\x00'"):
            plan_module.load(os.path.join(self.tmp, "nul.toml"))

    def test_a_python_without_the_packages_is_told_which_it_needs(self):
        # -S leaves out the site packages, where Debian's dask and numpy live.
        run = subprocess.run([sys.executable, "-S", "-m", "campaign", "c.toml"], capture_output=True, text=True,
                             timeout=60, env=support.runner_env(), cwd=self.tmp)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("python3-dask python3-distributed", run.stderr)
        self.assertIn("lacks dask", run.stderr)
        self.assertNotIn("Traceback", run.stderr)

    def test_spice_numbers(self):
        for text, value in [("10u", 10e-6), ("1meg", 1e6), ("2.2k", 2.2e3), ("5m", 5e-3), ("10uF", 10e-6),
                            ("-1.5e-3", -1.5e-3), (3, 3.0)]:
            with self.subTest(text):
                self.assertAlmostEqual(plan_module.spice_number(text), value, delta=abs(value) * 1e-15)
        for bad in ("u10", "1..2", True, "inf", float("nan")):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    plan_module.spice_number(bad)


if __name__ == "__main__":
    unittest.main()
