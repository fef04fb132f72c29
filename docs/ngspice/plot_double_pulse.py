#!/usr/bin/python3
"""Plots the double-pulse run of double_pulse.cir from the ASCII raw file it
writes: python3 plot_double_pulse.py [double_pulse.raw] [double_pulse.png]"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_raw(path):
    with open(path) as f:
        lines = f.read().splitlines()
    n = int(next(l for l in lines if l.startswith("No. Variables:")).split(":")[1])
    start = lines.index("Variables:") + 1
    names = [lines[start + k].split()[1] for k in range(n)]
    tokens = " ".join(lines[lines.index("Values:") + 1:]).split()
    rows = [tokens[i:i + n + 1] for i in range(0, len(tokens), n + 1)]
    return {name: [float(r[k + 1]) for r in rows] for k, name in enumerate(names)}


def main():
    raw = sys.argv[1] if len(sys.argv) > 1 else "double_pulse.raw"
    out = sys.argv[2] if len(sys.argv) > 2 else "double_pulse.png"
    v = read_raw(raw)
    t = [x * 1e6 for x in v["time"]]
    # ngspice names an output vector i(@n1[ic]) or v(@n1[e_tot]) by its kind.
    key = {}
    for name in v:
        low = name.lower()
        key[low[2:-1] if low[:2] in ("i(", "v(") and low[2:3] == "@" else low] = name
    fig, axes = plt.subplots(3, 1, figsize=(8, 8), sharex=True)
    axes[0].plot(t, v[key["v(mid)"]], label="v(mid): collector of N1")
    axes[0].set_ylabel("V")
    axes[1].plot(t, v[key["i(l1)"]], label="i(L1)")
    axes[1].plot(t, v[key["@n1[ic]"]], label="N1 IC")
    axes[1].plot(t, v[key["@n2[ic]"]], label="N2 IC (its diode)")
    axes[1].set_ylabel("A")
    axes[2].plot(t, [e * 1e3 for e in v[key["@n1[e_tot]"]]], label="N1 E_TOT")
    axes[2].set_ylabel("mJ")
    axes[2].set_xlabel("time (us)")
    for a in axes:
        a.grid(True, alpha=0.3)
        a.legend(loc="upper left")
    axes[0].set_title("Double-pulse test in ngspice 39 with bjtmodel.osdi (gear, abstol 1e-9)")
    fig.tight_layout()
    fig.savefig(out, dpi=80)


if __name__ == "__main__":
    main()
