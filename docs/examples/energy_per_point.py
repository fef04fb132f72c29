"""Writes RESULTS/sums.csv beside hostsim's RESULTS/tran.csv: what N1's
E_TOT can be set against. The integral of PEL over the accepted points
(trapezoidal rule); the left-point sum PEL(t[k-1]) * (t[k] - t[k-1]) that
E_TOT books when every step is accepted, from E_TOT's first booking on;
and E_TOT minus that sum, the energy booked by steps the host rejected.

usage: energy_per_point.py RESULTS
"""
import csv
import sys


def main():
    results = sys.argv[1]
    instance = "N1"
    with open(results + "/tran.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    pel, e_tot = instance + ".PEL", instance + ".E_TOT"
    integral = left = 0.0
    started = False
    with open(results + "/sums.csv", "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["time", "integral", "left_sum", "rejected"])
        for k, row in enumerate(rows):
            t, booked = float(row["time"]), float(row[e_tot])
            if k > 0:
                before = rows[k - 1]
                dt = t - float(before["time"])
                integral += 0.5 * (float(row[pel]) + float(before[pel])) * dt
                if started:
                    left += float(before[pel]) * dt
                elif booked != 0.0:
                    started, left = True, booked
            out.writerow([t, integral, left, booked - left])


if __name__ == "__main__":
    main()
