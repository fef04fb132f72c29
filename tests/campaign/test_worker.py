#!/usr/bin/python3
"""One point on a worker: hostsim's run, its outcome, the point's folder."""

import os
import unittest

import support
from campaign import worker

NETLIST = """point
.param a=3 b=4 {extra}
.tran 1n 1u
.meas tran prod PARAM='a*b'
.meas tran peak MAX v(x)
.end
"""


class RunPointTest(support.TempDirCase):
    def run_point(self, extra="", hostsim=support.FAKE_HOSTSIM, measures=("prod", "peak"), keep=False, timeout=60):
        task = {"index": 7, "netlist_text": NETLIST.format(extra=extra), "hostsim": hostsim, "plugin": "",
                "point_dir": os.path.join(self.tmp, "points", "000007"), "timeout": timeout,
                "measures": list(measures), "keep_waveforms": keep, "hostsim_args": []}
        return worker.run_point(task), task["point_dir"]

    def test_outcomes(self):
        cases = [
            # extra .params, hostsim, measures -> status, message contains, measures
            ("", support.FAKE_HOSTSIM, ("prod", "peak"), "ok", "", {"prod": "12.0", "peak": ""}),
            ("fail=1", support.FAKE_HOSTSIM, ("prod",), "failed",
             "exit status 1: hostsim: ", {"prod": ""}),
            ("", "/bin/true", ("prod",), "failed", "hostsim wrote no measures.csv", {"prod": ""}),
            ("", "/bin/true", (), "ok", "", {}),
            ("", "/no/such/hostsim", ("prod",), "failed", "cannot start /no/such/hostsim", {"prod": ""}),
            ("hang=1", support.FAKE_HOSTSIM, ("prod",), "timeout", "stopped after the timeout of 0.5 s", {"prod": ""}),
        ]
        for extra, hostsim, measures, status, message, values in cases:
            with self.subTest(extra=extra, hostsim=hostsim, measures=measures):
                result, folder = self.run_point(extra, hostsim, measures, timeout=0.5 if "hang" in extra else 60)
                self.assertEqual(result["status"], status, result["message"])
                self.assertIn(message, result["message"])
                self.assertEqual(result["measures"], values)
                self.assertEqual(result["index"], 7)
                self.assertTrue(os.path.exists(os.path.join(folder, "point.cir")))
                self.assertTrue(os.path.exists(os.path.join(folder, "run.log")))

    def test_the_message_is_the_end_of_stderr_on_one_line(self):
        result, folder = self.run_point("fail=1")
        self.assertIn("no convergence at t = 1.5 us", result["message"])
        self.assertNotIn("\n", result["message"])
        # hostsim names the netlist: where it is now, not the attempt's folder.
        self.assertIn(os.path.join(folder, "point.cir"), result["message"])

    def test_waveforms_stay_for_failed_points_and_when_asked(self):
        result, folder = self.run_point()
        self.assertEqual(os.listdir(os.path.join(folder, "out")), ["measures.csv"])
        result, folder = self.run_point(keep=True)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))), ["measures.csv", "tran.csv"])

    def test_a_second_attempt_replaces_the_first(self):
        self.run_point("fail=1")
        result, folder = self.run_point()
        self.assertEqual(result["status"], "ok")
        self.assertEqual(os.listdir(os.path.join(self.tmp, "points")), ["000007"])
        with open(os.path.join(folder, "run.log")) as handle:
            self.assertIn("status: ok", handle.read())

    def test_measure_names_ignore_case(self):
        path = os.path.join(self.tmp, "measures.csv")
        with open(path, "w") as handle:
            handle.write("eoff,TJMAX,other\n1e-05,,3\n")
        self.assertEqual(worker.read_measures(path, ["EOFF", "TjMax", "missing"]),
                         {"EOFF": "1e-05", "TjMax": "", "missing": ""})
        with open(path, "w") as handle:
            handle.write("eoff\n")
        self.assertIsNone(worker.read_measures(path, ["eoff"]))

    def test_tools_check(self):
        self.assertEqual(worker.check_tools(support.FAKE_HOSTSIM, ""), [])
        self.assertEqual(worker.check_tools("/no/hostsim", "/no/lib.so"),
                         ["no executable hostsim at /no/hostsim", "no plug-in at /no/lib.so"])


if __name__ == "__main__":
    unittest.main()
