#!/usr/bin/python3
"""Fitting cards to measured curves: the fit file, the pieces the fit is
made of, and fits with the real hostsim ($CAMPAIGN_HOSTSIM and
$CAMPAIGN_PLUGIN; ctest sets both) to curves made from cards the fits never
see, 1 % noise on them: the example part of examples/fit/ from a generic
start, and its DC curves from a start a decade off."""

import copy
import csv
import io
import math
import os
import subprocess
import sys
import tomllib
import unittest

import numpy

import support
import fit_data
from campaign import fit, fitplan
from campaign.plan import PlanError, spice_number

HOSTSIM = os.environ.get("CAMPAIGN_HOSTSIM", os.path.join(support.REPO, "build", "hostsim"))
PLUGIN = os.environ.get("CAMPAIGN_PLUGIN", os.path.join(support.REPO, "build", "libbjtmodel.so"))
EXAMPLE = os.path.join(support.REPO, "examples", "fit", "example_part.toml")
# The card examples/fit/data/*.csv were made from (with 1 % noise, seed 60):
# known to this test only, so that the example's fit shows what a fit finds.
HIDDEN_CARD = {
    "BN0": 80, "BI0": 4, "M_BJT": 1.2, "ISAT0_BJT": 3e-13, "VEARLY": 150, "RBASE": 0.5,
    "M_FWD": 1.5, "ISAT0_FWD": 5e-9, "RB_FWD": 0.02,
    "C0_BE": 2e-9, "C0_BC": 3e-10, "C0_CE": 1e-9, "ALPHA_BC": 0.4, "ALPHA_CE": 0.45,
    "TAU_BE": 4e-8, "TAU_BC": 3e-7,
    "R_THERM_I": 0.05, "R_THERM_C": 0.35, "C_THERM_J": 2e-3, "C_THERM_I": 3e-2, "C_THERM_AMB": 0.8,
}
NOISE, SEED = 0.01, 60


def parameters_table(folder):
    with open(os.path.join(folder, fit.PARAMETERS_FILE), newline="") as handle:
        return {row["parameter"]: row for row in csv.DictReader(handle)}


class FitFileTest(support.TempDirCase):
    def good(self):
        template = os.path.join(self.tmp, "t.cir")
        with open(template, "w") as handle:
            handle.write("t\n.param ib=1\nIB 0 b DC {ib}\nVC c 0 DC 1\nN1 b 0 c part\n.model part bjtplugin\n"
                         ".dc VC 0 5 0.1\n.end\n")
        with open(os.path.join(self.tmp, "d.csv"), "w") as handle:
            handle.write("ib,vce,ic\n0.1,1,8\n0.1,2,8.1\n0.2,1,16\n")
        return {
            "fit": {"model": "part", "hostsim": "/bin/true"},
            "parameters": {"BN0": {"start": 100, "min": 10, "max": 1000, "log": True},
                           "VEARLY": {"start": 100, "min": 10, "max": "1meg"}},
            "held": {"RBASE": 0.1},
            "curves": [{"name": "out", "netlist": "t.cir", "data": "d.csv", "x": "vce", "y": "ic", "by": ["ib"],
                        "model_y": "N1.IC"}],
        }

    def parse(self, data):
        return fitplan.parse(data, os.path.join(self.tmp, "f.toml"))

    def test_the_example_and_a_minimal_file(self):
        example = fitplan.load(EXAMPLE)
        self.assertEqual([s.name for s in example.stages], ["dc", "diode", "capacitances", "switching", "thermal"])
        self.assertEqual(sorted(n for s in example.stages for n in s.parameters), sorted(example.parameters))
        zth = example.curve("transient thermal impedance")
        self.assertEqual((zth.analysis, zth.model_y.columns), ("tran", ["N1.TEMPJNCT", "N1.PEL"]))
        plan = self.parse(self.good())
        curve = plan.curves[0]
        self.assertEqual((curve.analysis, curve.error, curve.floor), ("dc", "relative", 0.16))
        self.assertEqual([params for params, _ in curve.runs()], [{"ib": 0.1}, {"ib": 0.2}])
        self.assertEqual(plan.parameters["VEARLY"].high, 1e6)
        self.assertEqual([(s.name, s.parameters) for s in plan.stages], [("fit", ["BN0", "VEARLY"])])

    def test_bad_fit_files_name_the_key(self):
        def change(path, value):
            def apply(data):
                node = data
                for key in path[:-1]:
                    node = node[key]
                if value is None:
                    del node[path[-1]]
                else:
                    node[path[-1]] = value
            return apply

        cases = [
            (change(["fit", "model"], "q"), "curves\\[0\\].netlist: t.cir has no '.model q"),
            (change(["parameters", "BN0", "start"], 5), "parameters.BN0.start: 5 is outside min to max"),
            (change(["parameters", "BN0", "min"], 0), "parameters.BN0.min: a log-scaled parameter needs min"),
            (change(["parameters", "VEARLY"], {"start": 0, "min": -10, "max": 10}),
             "parameters.VEARLY.start: 0 gives the parameter no scale"),
            (change(["held", "BN0"], 3), "held.BN0: 'BN0' is fitted"),
            (change(["curves", 0, "y"], "icc"), "curves\\[0\\].y: 'icc' is no column of d.csv"),
            (change(["curves", 0, "model_y"], None), "curves\\[0\\].model_y: missing"),
            (change(["curves", 0, "model_y"], "N1.IC +"), "curves\\[0\\].model_y: .* is not an arithmetic"),
            (change(["curves", 0, "analysis"], "op"), "curves\\[0\\].analysis: expected one of dc, tran, ac"),
            (change(["curves", 0, "measure"], ".meas tran e MAX v(a)"), "curves\\[0\\].measure: give either"),
            (change(["curves", 0, "by"], ["bn0"]), "curves\\[0\\].by\\[0\\]: 'bn0' is no column"),
            (change(["curves", 0, "derived"], {"x": "ib * q"}), "curves\\[0\\].derived.x: 'q' is none"),
            (change(["stages"], [{"name": "s", "parameters": ["BNO"]}]), "stages\\[0\\].parameters: 'BNO' is no"),
            (change(["stages"], [{"name": "s", "parameters": ["BN0"], "curves": ["x"]}]), "stages\\[0\\].curves: 'x'"),
            (change(["stages"], [{"name": "s", "parameters": ["BN0"]}]), "parameters.VEARLY: is fitted by no stage"),
        ]
        for apply, message in cases:
            with self.subTest(message):
                data = copy.deepcopy(self.good())
                apply(data)
                with self.assertRaisesRegex(PlanError, message):
                    self.parse(data)


class PiecesTest(unittest.TestCase):
    def test_column_expressions(self):
        cases = [  # text, columns, a row, value
            ("N1.CBE + N1.CBC", ["N1.CBE", "N1.CBC"], {"N1.CBE": 2e-9, "N1.CBC": 1e-10}, 2.1e-9),
            ("(N1.TEMPJNCT - 20) / N1.PEL", ["N1.TEMPJNCT", "N1.PEL"], {"N1.TEMPJNCT": 60, "N1.PEL": 80}, 0.5),
            ("v(e)", ["v(e)"], {"v(e)": 0.7}, 0.7),
            ("sqrt(time) * 2", ["time"], {"time": 4.0}, 4.0),
        ]
        for text, columns, row, value in cases:
            with self.subTest(text):
                expression = fitplan.ColumnExpression(text)
                self.assertEqual(expression.columns, columns)
                self.assertAlmostEqual(expression.evaluate({k: [v] for k, v in row.items()}, 0), value)

    def test_the_card_is_set_in_place(self):
        template = "t\nN1 b 0 c part\n.model part bjtplugin (TYPE_FWD=1 BN0=5\n+ RBASE=1) ; a card\n.model q bjtplugin\n.end\n"
        text = fitplan.set_card(template, "PART", {"bn0": 80.0, "TAU_BE": 4e-8}, repr)
        self.assertEqual(text.splitlines()[2:4],
                         [".model part bjtplugin TYPE_FWD=1 RBASE=1 bn0=80.0 TAU_BE=4e-08", ".model q bjtplugin"])

    def test_intervals_say_what_the_curves_cannot_tell(self):
        # Two parameters the residuals see, one they do not: its interval is
        # infinite, the others finite and around the values.
        rng = numpy.random.default_rng(1)
        jac = numpy.column_stack([rng.standard_normal(40), rng.standard_normal(40), numpy.zeros(40)])
        residual = 0.01 * rng.standard_normal(40)
        params = [fitplan.Parameter(n, 1.0, 0.01, 100, True) for n in ("A", "B", "C")]
        intervals = fit._intervals(jac, residual, numpy.zeros(40, bool), params, numpy.zeros(3),
                                   numpy.full(3, -2.0), numpy.full(3, 2.0))
        self.assertEqual([i.identifiable for i in intervals], [True, True, False])
        self.assertIn("not identifiable", intervals[2].note)
        self.assertIsNone(intervals[2].low)
        for interval in intervals[:2]:
            self.assertLess(interval.low, 1.0)
            self.assertGreater(interval.high, 1.0)
            self.assertLess(interval.high / interval.low, 1.1)

    def test_failed_runs_are_large_errors_not_crashes(self):
        class Failing:
            runs = 0

            @staticmethod
            def run(runs):
                return [{"status": "failed", "message": "no convergence at t = 1 us", "measures": {}, "columns": {}}
                        for _ in runs]

        plan = fitplan.load(EXAMPLE)
        fitter = fit.Fitter(plan, Failing(), io.StringIO())
        curves = [plan.curve("output characteristics"), plan.curve("turn-off energy")]
        models = fitter.evaluate([{n: p.start for n, p in plan.parameters.items()}], curves)[0]
        residual, failed = fitter.residuals(models, curves)
        self.assertTrue(failed.all())
        self.assertEqual(set(numpy.abs(residual / numpy.concatenate(
            [numpy.full(len(c.points), math.sqrt(1 / len(c.points))) for c in curves]))), {fit.FAILED_ERROR})
        self.assertIn("no convergence at t = 1 us", models["turn-off energy"].messages[0])


@unittest.skipUnless(os.access(HOSTSIM, os.X_OK) and os.path.exists(PLUGIN),
                     f"no hostsim at {HOSTSIM} or no plug-in at {PLUGIN} (build first)")
class RecoveryTest(support.TempDirCase):
    def run_fit(self, plan_path, output):
        command = [sys.executable, "-m", "campaign", "fit", plan_path, "--workers", "2", "--hostsim", HOSTSIM,
                   "--plugin", PLUGIN, "--output", output]
        run = subprocess.run(command, capture_output=True, text=True, timeout=500, env=support.runner_env())
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        return run.stdout

    def load(self, path, output):
        return fitplan.load(path, hostsim=HOSTSIM, plugin=PLUGIN, output=output)

    def assert_recovered(self, plan, table, card, skip=()):
        """Parameters the fit finds well determined (95 % within +-5 %) are within
        5 % of the card; every other interval holds the card's value."""
        for name, row in table.items():
            if name in skip:
                continue
            with self.subTest(parameter=name):
                value, low, high = (float(row[k]) for k in ("value", "low95", "high95"))
                if high / low < 1.05 ** 2:
                    self.assertAlmostEqual(value / card[name], 1, delta=0.05)
                else:
                    self.assertTrue(low <= card[name] <= high, f"{card[name]} outside {low} to {high}")

    def assert_curves_within(self, plan, fitted, card, tolerance):
        true, found = (fit_data.model_curves(plan, values, workers=2) for values in (card, fitted))
        for curve in plan.curves:
            with self.subTest(curve=curve.name):
                relative = found[curve.name] / true[curve.name] - 1
                self.assertLess(math.sqrt(numpy.mean(relative ** 2)), tolerance)

    def test_the_example_fit_recovers_the_hidden_card(self):
        output = os.path.join(self.tmp, "example")
        plan = self.load(EXAMPLE, output)
        # The example's curves are the hidden card's, with the noise.
        values = fit_data.model_curves(plan, HIDDEN_CARD, workers=2)
        written = fit_data.write_curves(plan, values, NOISE, SEED, into=self.tmp)
        for path in written:
            with open(path) as made, open(os.path.join(os.path.dirname(EXAMPLE), "data",
                                                       os.path.basename(path))) as kept:
                self.assertEqual(made.read(), kept.read(), f"{path} is not what the hidden card gives")
        console = self.run_fit(EXAMPLE, output)
        self.assertIn("fitted card:", console)
        with open(os.path.join(output, fit.CARD_FILE)) as handle:
            self.assertTrue(handle.read().startswith(".model part bjtplugin G_COND_AMB=2 BN0="))
        table = parameters_table(output)
        self.assertEqual(sorted(table), sorted(HIDDEN_CARD))
        self.assert_recovered(plan, table, HIDDEN_CARD)
        fitted = {name: float(row["value"]) for name, row in table.items()}
        self.assert_curves_within(plan, fitted, HIDDEN_CARD, 0.01)
        self.assertTrue(os.path.exists(os.path.join(output, "report.html")))
        self.assertEqual(len(os.listdir(os.path.join(output, "report"))), len(plan.curves))

    def test_a_start_a_decade_off_converges_and_a_parameter_the_curves_ignore_is_said(self):
        # The DC curves from every parameter 10 times or a tenth of its value
        # (within its bounds), and TAU_BE, which no DC curve depends on.
        with open(EXAMPLE, "rb") as handle:
            data = tomllib.load(handle)
        dc = next(stage for stage in data["stages"] if stage["name"] == "dc")
        folder = os.path.dirname(EXAMPLE)
        curves = [dict(curve, netlist=os.path.join(folder, curve["netlist"]), data=os.path.join(folder, curve["data"]))
                  for curve in data["curves"] if curve["name"] in dc["curves"]]
        parameters = {}
        for k, name in enumerate(dc["parameters"] + ["TAU_BE"]):
            bounds = {key: spice_number(data["parameters"][name][key]) for key in ("min", "max")}
            start = min(max(HIDDEN_CARD[name] * (10.0 if k % 2 else 0.1), bounds["min"] * 1.01), bounds["max"] / 1.01)
            parameters[name] = dict(bounds, start=start, log=True)
        output = os.path.join(self.tmp, "dc")
        plan = fitplan.parse({"fit": {"model": "part", "hostsim": HOSTSIM, "plugin": PLUGIN}, "parameters": parameters,
                              "curves": curves}, os.path.join(self.tmp, "dc.toml"), output=output)
        with open(os.devnull, "w") as quiet:
            fit.run(plan, workers=2, stream=quiet)
        table = parameters_table(output)
        self.assertEqual(table["TAU_BE"]["identifiable"], "false")
        self.assertIn("not identifiable", table["TAU_BE"]["note"])
        self.assertAlmostEqual(float(table["TAU_BE"]["value"]) / float(table["TAU_BE"]["start"]), 1, places=9)
        self.assert_recovered(plan, table, HIDDEN_CARD, skip=("TAU_BE",))
        fitted = {name: float(row["value"]) for name, row in table.items()}
        self.assert_curves_within(plan, {**HIDDEN_CARD, **fitted}, HIDDEN_CARD, 0.01)

if __name__ == "__main__":
    unittest.main()
