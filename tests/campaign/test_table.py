#!/usr/bin/python3
"""results.csv: rows as points finish, and what a table left by an earlier
run counts for when the campaign starts again."""

import os
import unittest

import support
from campaign import points as points_module, plan as plan_module
from campaign.table import STALE_FILE, ResultsTable, TableBusy, TableError

CAMPAIGN_FILE = """
[campaign]
netlist = "circuit.cir"
hostsim = "@FAKE@"
[axes]
a = [1, 2, 3]
b = [0.1, 0.2]
[montecarlo]
draws = 2
seed = 3
[montecarlo.params]
bn = { dist = "normal", mean = 250, sigma = 25 }
[measures]
lines = [".meas tran m PARAM='a*b'"]
"""


class TableTest(support.TempDirCase):
    def open(self, text=CAMPAIGN_FILE, netlist=support.NETLIST, retry_failed=False, close_last=True, resume=False):
        if close_last and getattr(self, "last", None):
            self.last.close()
        plan = plan_module.load(support.write_plan(self.tmp, text, netlist))
        table = ResultsTable(os.path.join(plan.output, "results.csv"), plan)
        points = points_module.expand(plan)
        done = table.open(points, retry_failed=retry_failed, resume=resume)
        self.addCleanup(table.close)
        self.last = table
        return table, points, done

    def fill(self, table, points, indexes, status="ok"):
        for i in indexes:
            table.append(points[i], {"status": status, "message": "no convergence, at t = 1 us" if status != "ok" else "",
                                     "measures": {"m": repr(points[i].values["a"] * 2)}, "run_time_s": 0.5})

    def test_rows_and_what_counts_on_reopening(self):
        table, points, done = self.open()
        self.assertEqual(done, {})
        self.assertEqual(table.columns, ["point", "draw", "a", "b", "bn", "m", "status", "message", "run_time_s"])
        self.fill(table, points, [3, 0, 5])
        self.fill(table, points, [7], status="failed")
        # Rows as points finish, then in the order of the points.
        self.assertEqual([r["point"] for r in support.read_rows(table.path)], ["3", "0", "5", "7"])
        table.close()
        rows = support.read_rows(table.path)
        self.assertEqual([r["point"] for r in rows], ["0", "3", "5", "7"])
        self.assertEqual(rows[1]["bn"], repr(points[3].values["bn"]))
        self.assertEqual(rows[3]["message"], "no convergence, at t = 1 us")  # the comma survives
        self.assertEqual(float(rows[1]["b"]), points[3].values["b"])
        _, _, done = self.open()
        self.assertEqual(sorted(done), [0, 3, 5, 7])
        self.assertEqual(done[7]["status"], "failed")
        # --retry-failed: the failed point runs again and its row goes.
        table, _, done = self.open(retry_failed=True)
        self.assertEqual(sorted(done), [0, 3, 5])
        self.assertEqual([r["point"] for r in support.read_rows(table.path)], ["0", "3", "5"])

    def test_one_runner_at_a_time(self):
        table, points, _ = self.open()
        with self.assertRaisesRegex(TableBusy, "another campaign is running"):
            self.open(close_last=False)
        table.close()
        self.open()

    def test_a_row_cut_off_by_a_kill_is_dropped(self):
        table, points, _ = self.open()
        self.fill(table, points, [0, 1])
        table.close()
        with open(table.path, "a") as handle:
            handle.write("2,0,1.0,0.")  # the runner died here
        table, points, done = self.open()
        self.assertEqual(sorted(done), [0, 1])
        self.fill(table, points, [2])
        table.close()
        self.assertEqual([r["point"] for r in support.read_rows(table.path)], ["0", "1", "2"])

    def test_malformed_rows_leave_the_table(self):
        # A row of the wrong width, a line of garbage, a NUL: moved aside,
        # so that neither the count nor the report sees a phantom point.
        table, points, _ = self.open()
        self.fill(table, points, [0, 1])
        table.close()
        with open(table.path, "a") as handle:
            handle.write("2,0,1.0\n\ngarbage\x00 line\n-1," + ",".join(["x"] * 8) + "\n")
        table, points, done = self.open()
        self.assertEqual(sorted(done), [0, 1])
        self.assertEqual([r["point"] for r in support.read_rows(table.path)], ["0", "1"])
        with open(os.path.join(self.tmp, "campaign", STALE_FILE)) as handle:
            self.assertEqual(len(handle.read().splitlines()), 4)  # its header and the three rows

    def test_an_unusable_table_stops_the_campaign_with_its_name(self):
        # A folder in its place, or a FIFO that would block the runner.
        from campaign import engine
        plan = plan_module.load(support.write_plan(self.tmp, CAMPAIGN_FILE))
        for name, make, why in (("results.csv", os.makedirs, "Is a directory"),
                                ("campaign.json", os.mkfifo, "not a regular file")):
            with self.subTest(name):
                os.makedirs(plan.output, exist_ok=True)
                make(os.path.join(plan.output, name))
                with self.assertRaisesRegex(engine.CampaignError, f"cannot use .*{name}: {why}"):
                    with open(os.devnull, "w") as quiet:
                        engine.run(plan, stream=quiet)
                os.rmdir(os.path.join(plan.output, name)) if why.startswith("Is") else os.remove(
                    os.path.join(plan.output, name))

    def test_rows_that_no_longer_match_the_plan_run_again(self):
        table, points, _ = self.open()
        self.fill(table, points, range(len(points)))
        table.close()
        # A changed axis value moves every point behind it; a repeated row
        # (two runners, a copied file) counts once.
        with open(table.path) as handle:
            lines = handle.read().splitlines()
        with open(table.path, "a") as handle:
            handle.write(lines[1] + "\n")
        table, points, done = self.open(CAMPAIGN_FILE.replace("a = [1, 2, 3]", "a = [1, 2.5, 3]"))
        changed = {p.index for p in points if p.values["a"] == 2.5}
        self.assertEqual(set(done), set(range(len(points))) - changed)
        stale = support.read_rows(os.path.join(self.tmp, "campaign", STALE_FILE))
        self.assertEqual(len(stale), len(changed) + 1)
        self.assertEqual(len(support.read_rows(table.path)), len(points) - len(changed))
        self.assertTrue(any("run again" in note for note in table.notes))

    def test_resume_goes_on_with_the_table_or_refuses(self):
        with self.assertRaisesRegex(TableError, "there is no .*results.csv to resume"):
            self.open(resume=True)
        table, points, _ = self.open()
        self.fill(table, points, [0, 1])
        table.close()
        _, _, done = self.open(resume=True)
        self.assertEqual(sorted(done), [0, 1])
        self.last.close()
        with self.assertRaisesRegex(TableError, "was made with another netlist"):
            self.open(CAMPAIGN_FILE.replace("'a*b'", "'a*b*2'"), resume=True)
        self.assertEqual(len(support.read_rows(table.path)), 2)  # not set aside
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "campaign", "results.1.csv")))
        self.last = None
        self.open(resume=True)  # the lock was let go

    def test_another_netlist_or_other_measures_start_afresh(self):
        for change in (lambda s, n: (s, n.replace("R2 x 0 {b}", "R2 x 0 {b}\nC1 x 0 1n")),
                       lambda s, n: (s.replace("'a*b'\"]", "'a*b'\", \".meas tran q MAX v(x)\"]"), n)):
            with self.subTest():
                table, points, _ = self.open()
                self.fill(table, points, [0, 1])
                table.close()
                text, net = change(CAMPAIGN_FILE, support.NETLIST)
                table, _, done = self.open(text, net)
                self.assertEqual(done, {})
                self.assertTrue(os.path.exists(os.path.join(self.tmp, "campaign", "results.1.csv")))
                self.assertEqual(support.read_rows(table.path), [])
                os.remove(os.path.join(self.tmp, "campaign", "results.1.csv"))
                table.close()
                os.remove(table.path)


if __name__ == "__main__":
    unittest.main()
