#!/usr/bin/python3
"""The double-pulse loss map with the real hostsim and plug-in
($CAMPAIGN_HOSTSIM, $CAMPAIGN_PLUGIN; ctest sets both) on a small grid.
Skipped while hostsim writes no measures.csv for a netlist's .meas lines.

The measures are checked for what the circuit must give (turn-off energy
grows with current and voltage, the current at turn-off is the one asked
for, the thermal network heats more at the higher loss) and against tests/campaign/
hostsim_meas_standin.py, which computes them from the same run's tran.csv."""

import os
import subprocess
import unittest

import support

HOSTSIM = os.environ.get("CAMPAIGN_HOSTSIM", os.path.join(support.REPO, "build", "hostsim"))
PLUGIN = os.environ.get("CAMPAIGN_PLUGIN", os.path.join(support.REPO, "build", "libbjtmodel.so"))
TEMPLATE = os.path.join(support.REPO, "examples", "campaign", "double_pulse_template.cir")
PROBE = """measures probe
V1 a 0 PULSE(0 1 1u 1u 1u 1u 10u)
R1 a 0 1k
.tran 10n 5u
.meas tran vmax MAX v(a)
.end
"""
CAMPAIGN_FILE = f"""
[campaign]
netlist = "{TEMPLATE}"
hostsim = "{{hostsim}}"
plugin = "{PLUGIN}"
timeout = 120
[axes]
iload = [16, 48]
vdc = [200, 600]
[derived]
lload = "vdc * 10e-6 / iload"
[measures]
lines = [
  ".meas tran eoff INTEG par('N1.VCE*N1.IC') FROM=12u TO=13u",
  ".meas tran ioff FIND i(L1) AT=12u",
  ".meas tran tjmax MAX N1.TEMPINTR",
]
"""


def hostsim_writes_measures(folder):
    netlist = os.path.join(folder, "probe.cir")
    with open(netlist, "w") as handle:
        handle.write(PROBE)
    run = subprocess.run([HOSTSIM, netlist, "-o", os.path.join(folder, "probe"), "--quiet", "--no-plot"],
                         capture_output=True, text=True, timeout=60)
    found = os.path.exists(os.path.join(folder, "probe", "measures.csv"))
    return found, run.stderr.strip()


SUBCIRCUIT = """divider in a subcircuit whose parameter is the campaign's axis
.subckt divider top out params: rlow=1k
R1 top out 1k
R2 out 0 {rlow}
.ends
V1 in 0 DC 1
X1 in out divider
X2 in out2 divider rlow=1k
.tran 1u 5u
.end
"""
SUBCIRCUIT_CAMPAIGN = f"""
[campaign]
netlist = "circuit.cir"
hostsim = "{HOSTSIM}"
[axes]
rlow = [1000, 3000]
[measures]
lines = [".meas tran vout MAX v(out)", ".meas tran vout2 MAX v(out2)"]
"""


SOA_CAMPAIGN = f"""
[campaign]
netlist = "{os.path.join(support.REPO, 'examples', 'campaign', 'soa_template.cir')}"
hostsim = "{HOSTSIM}"
plugin = "{PLUGIN}"
[axes]
vce = [5, 500]
[boundary]
ib = {{ low = "1m", high = 3, scale = "log", rtol = 0.01, until = "faults > 0.5" }}
[measures]
lines = [".meas tran faults MAX par('N1.FAULT_TEMP + N1.FAULT_IC + N1.FAULT_VCE')", ".meas tran ic MAX N1.I_C"]
"""


class EndToEndTest(support.TempDirCase):
    def setUp(self):
        super().setUp()
        if not (os.access(HOSTSIM, os.X_OK) and os.path.exists(PLUGIN)):
            self.skipTest(f"no hostsim at {HOSTSIM} or no plug-in at {PLUGIN} (build first)")

    def run_campaign(self, name, hostsim, env=None, text=CAMPAIGN_FILE, netlist=""):
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        plan = support.write_plan(folder, text.replace("{hostsim}", hostsim), netlist=netlist)
        run = subprocess.run(support.runner_command(plan, "--workers", "4"), capture_output=True, text=True,
                             timeout=280, env=support.runner_env(**(env or {})))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        rows = support.read_rows(os.path.join(folder, "campaign", "results.csv"))
        self.assertTrue(os.path.exists(os.path.join(folder, "campaign", "report.html")))
        return rows

    @staticmethod
    def by_point(rows):
        return {(float(r["iload"]), float(r["vdc"])): r for r in rows}

    def test_an_axis_named_like_a_subcircuit_parameter(self):
        rows = self.run_campaign("subcircuit", HOSTSIM, text=SUBCIRCUIT_CAMPAIGN, netlist=SUBCIRCUIT)
        self.assertEqual([r["status"] for r in rows], ["ok", "ok"])
        # Every place the name is set takes the point's value: the default and the override.
        for row, expected in zip(rows, (0.5, 0.75)):
            self.assertAlmostEqual(float(row["vout"]), expected, places=9)
            self.assertAlmostEqual(float(row["vout2"]), expected, places=9)

    def test_a_safe_operating_area_by_search(self):
        # At 5 V the drive meets IBREAK_C = 60 A first; at 500 V the junction
        # passes TEMPBREAK at a few kW long before.
        rows = self.run_campaign("soa", HOSTSIM, text=SOA_CAMPAIGN, netlist="")
        self.assertEqual([r["status"] for r in rows], ["ok", "ok"], [r["message"] for r in rows])
        low, high = (float(r["ic"]) for r in rows)
        self.assertAlmostEqual(low, 60, delta=1.5)
        self.assertTrue(1e3 < 500 * high < 5e3, high)
        for row in rows:
            self.assertLessEqual(float(row["ib"]) / float(row["ib_below"]), 1.01)

    def test_loss_map(self):
        found, stderr = hostsim_writes_measures(self.tmp)
        if not found:
            self.skipTest(f"hostsim writes no measures.csv yet ({stderr or 'no message'})")
        real = self.by_point(self.run_campaign("real", HOSTSIM))
        self.assertEqual(len(real), 4)
        for row in real.values():
            self.assertEqual(row["status"], "ok", row["message"])
        value = {key: {m: float(row[m]) for m in ("eoff", "ioff", "tjmax")} for key, row in real.items()}
        for (iload, vdc), v in value.items():
            self.assertAlmostEqual(v["ioff"], iload, delta=0.05 * iload)
        self.assertGreater(value[(48, 200)]["eoff"], value[(16, 200)]["eoff"])
        self.assertGreater(value[(16, 600)]["eoff"], value[(16, 200)]["eoff"])
        self.assertGreater(value[(48, 600)]["tjmax"], value[(16, 200)]["tjmax"])
        # The same measures from the waveforms of the same runs.
        standin = self.by_point(self.run_campaign("standin", os.path.join(support.HERE, "hostsim_meas_standin.py"),
                                                  env={"HOSTSIM_REAL": HOSTSIM}))
        for key, row in standin.items():
            for measure in ("eoff", "ioff", "tjmax"):
                with self.subTest(point=key, measure=measure):
                    self.assertAlmostEqual(float(row[measure]), value[key][measure],
                                           delta=0.02 * abs(value[key][measure]))


if __name__ == "__main__":
    unittest.main()
