#!/usr/bin/python3
"""Netlist-language validation of hostsim against ngspice.

Every case is one netlist, NAME.cir in this folder, that hostsim and ngspice
both run as it is. Both results are read (hostsim's CSV files, ngspice's
ASCII raw file), the vectors are matched by name and every vector the two
have in common is compared point by point:

  op, dc   at the same operating point or sweep point;
  ac       as complex numbers at the same frequencies;
  tran     ngspice interpolated linearly onto hostsim's time points.

A point's difference is |a - b| / max(|a|, |b|, floor), with the case's floor
for voltages and for currents (about 1 % of the circuit's full scale); in AC,
whose results span many decades, the floor is 1e-6 of the vector's largest
magnitude over the sweep. Every node voltage and every voltage-source
current that ngspice writes must be in hostsim's results; other currents
(of E, H and L elements) are compared when both write them.

ngspice 39 lacks three things the language has; ngspice then runs a copy of
the netlist in the work folder, with only these lines changed:
  - .dc SRC list|lin|dec|oct ...  one .dc SRC v v 1 per point of the sweep
    (the points of dec and oct as .ac makes them), joined again afterwards;
  - pi in an expression           .param pi=3.141592653589793 after the title;
  - .include and .lib files       their paths made absolute.

Each case also holds a few hand estimates of ngspice's results, so that a
netlist that ngspice reads otherwise than meant fails on its own.

The .meas results both print are compared too, in order, within the case's
tolerance. A netlist with a .control block runs as ngspice runs it: its
results are the raw files its write commands make, in the block's order.

Exit status: 0 when every case agrees, 1 otherwise, 77 when ngspice is not
installed. With --only-supported (or LANGVAL_ONLY_SUPPORTED=1) a case that
needs language hostsim does not have yet is still run and reported, but its
hostsim result is not counted; ngspice's side of it always is.
"""

import argparse
import bisect
import cmath
import csv
import math
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SKIP = 77
TOLERANCE = {"linear": 1e-3, "diode": 1e-2, "switch": 1e-2, "transistor": 1e-3, "transistor-tran": 1e-2}
AC_FLOOR = 1e-6  # of a vector's largest magnitude over the sweep


@dataclass
class Expect:
    """One value of ngspice's result as the circuit should give it: in
    ANALYSIS (op, dc, dc_2, tran, ac, ...) the vector at the sweep point,
    time or frequency AT (the first such point; ignored for op), within
    REL * |VALUE| of VALUE, or within REL of 0. AC values are magnitudes."""
    analysis: str
    vector: str
    at: float
    value: float
    rel: float


@dataclass
class Case:
    name: str
    kind: str  # linear, diode or switch: sets the tolerance
    covers: str
    vfloor: float = 1e-3
    ifloor: float = 1e-6
    tolerance: float = 0.0  # 0: the kind's
    # Language hostsim does not have yet; empty when it runs the case today.
    needs: str = ""
    # "ngspice": in tran, hostsim interpolated onto ngspice's time points
    # (for corners ngspice puts no breakpoint on, which hostsim lands on).
    onto: str = "hostsim"
    expect: list = field(default_factory=list)
    # Vectors ("ANALYSIS VECTOR") where hostsim gives the sound value and
    # ngspice another, with the reason; left out of the comparison.
    differs: dict = field(default_factory=dict)

    def limit(self):
        return self.tolerance or TOLERANCE[self.kind]


def op_values(values, rel=1e-12):
    return [Expect("op", vector, 0, value, rel) for vector, value in values.items()]


def schottky_is_at(t_celsius, is_=2e-6, n=1.05, eg=0.69, xti=2.0, tnom=27.0):
    """The diode's saturation current at a temperature, as the level-1
    model scales it (k/q as ngspice has it)."""
    t, t0 = t_celsius + 273.15, tnom + 273.15
    vt = 8.617330337217213e-05 * t
    return is_ * math.exp((t / t0 - 1) * eg / (n * vt) + xti / n * math.log(t / t0))


# The buck converter's design sheet of expressions.cir, in Python.
_VIN, _VOUT, _FSW, _L, _C, _RLOAD, _ESR = 48.0, 12.0, 200e3, 22e-6, 100e-6, 2.0, 5e-3
_DUTY = _VOUT / _VIN
_F0 = 1 / (2 * math.pi * math.sqrt(_L * _C))
_Z0 = math.sqrt(_L / _C)
_PHI = math.atan(2 * math.pi * _FSW * _L / _RLOAD)
DESIGN_SHEET = {
    "v(duty_pct)": 100 * _DUTY,
    "v(ripple_ma)": (_VIN - _VOUT) * _DUTY / (_L * _FSW) * 1e3,
    "v(f0_hz)": _F0,
    "v(z0_mohm)": _Z0 / 1e-3,
    "v(q)": _RLOAD / _Z0,
    "v(att_db)": 20 * math.log10((_FSW / _F0) ** 2),
    "v(att2_db)": 20 * math.log10(math.pow(_FSW / _F0, 2)),
    "v(esr_ratio)": (1 / (2 * math.pi * _ESR * _C)) / _F0,
    "v(t90_ms)": -math.log(0.1) * 10e3 * 100e-9 / 1e-3,
    "v(soft_1tau)": _VOUT * (1 - math.exp(-1)),
    "v(phi_deg)": _PHI * 180 / math.pi,
    "v(xl_over_r)": math.tan(_PHI),
    "v(vpk_45)": _VIN * math.sin(math.pi / 4),
    "v(vpk_60)": _VIN * math.cos(math.pi / 3),
    "v(dv_abs)": abs(_VOUT - _VIN),
    "v(dmin)": min(_DUTY, 0.2),
    "v(dmax)": max(_DUTY, 0.2),
    "v(neg1)": -_VOUT,
    "v(neg2)": -(_VIN - _VOUT) / 2,
    "v(neg3)": 2 * -_DUTY,
    "v(prec1)": -(_DUTY ** 2),
    "v(prec2)": (2 ** 3) ** 2,
    "v(prec3)": 10 - 4 - 3 + 2 * 3 ** 2 / 6,
    "v(pad6)": 1 / 10 ** (6 / 20),
    "v(pad20)": 1 / 10 ** (20 / 20),
}

CASES = [
    # Linear cases that hostsim runs today.
    Case("rc_step", "linear", "R, C, V PULSE, .param numbers, {name}, ';' comments, '+' lines, .options",
         vfloor=0.1, ifloor=0.01,
         expect=[Expect("tran", "v(gate)", 450e-9, 12 * 10e3 / 10010, 1e-3),
                 Expect("tran", "v(gate)", 100e-9, 6.835, 1e-3),
                 Expect("tran", "v(gate)", 1e-6, 0.0, 0.01)]),
    Case("rl_step", "linear", "L and i(L), V PULSE and PWL", vfloor=0.2, ifloor=5e-3,
         expect=[Expect("tran", "i(l1)", 411e-6, 0.5 * (1 - math.exp(-400.5 / 208.33)), 1e-3),
                 Expect("tran", "i(l2)", 200e-6, 0.05, 1e-3)]),
    Case("lc_filter", "linear", ".op .ac .tran of one circuit, V with DC, AC and SIN(td, theta, phase)",
         vfloor=0.05, ifloor=0.05,
         expect=[Expect("op", "v(out)", 0, 5 / 1.01, 1e-3),
                 Expect("ac", "v(out)", 100, 1.0, 0.01),
                 Expect("ac", "v(out)", 100 * 10 ** (31 / 20), 1.77, 0.01),
                 Expect("tran", "v(out)", 0, 6 / 1.01, 1e-3)]),
    Case("divider_dc", "linear", ".dc nested in a second source's sweep, .nodeset, .op",
         expect=[Expect("op", "v(fb)", 0, (12 - 0.25) * 10e3 / (43e3 + 0.5), 1e-9),
                 Expect("dc", "v(fb)", 16, 16 * 10e3 / (43e3 + 0.5), 1e-9)]),
    Case("lc_tank_uic", "linear", "L IC= and C IC= with uic", vfloor=0.1, ifloor=0.01,
         expect=[Expect("tran", "i(l1)", 5e-9, 1 - 7 / 10e-6 * 5e-9, 1e-4),
                 Expect("tran", "v(c)", 5e-9, -5 - 1 / 100e-9 * 5e-9, 1e-4)]),
    # Cases that need language hostsim does not have yet.
    Case("gate_driver", "linear", ".subckt params:, X overrides, E, names inside instances",
         vfloor=0.15, ifloor=0.01,
         expect=[Expect("tran", "v(x1.drv)", 500e-9, 15.0, 1e-9),
                 Expect("tran", "v(x2.drv)", 500e-9, 12.0, 1e-9),
                 Expect("tran", "v(g1)", 900e-9, 15 * 10e3 / 10010, 1e-4),
                 Expect("tran", "i(v.x1.vsense)", 900e-9, 15 / 10010, 1e-3)]),
    Case("gm_compensator", "linear", "G at the operating point and in .ac, '$' comments",
         vfloor=0.01, ifloor=1e-7,
         expect=[Expect("op", "v(comp)", 0, 1.0, 1e-9),
                 Expect("ac", "v(comp)", 10, 200 / abs(1 + 2j * math.pi * 10 * 200e3 * 10e-9 /
                                                        (1 + 2j * math.pi * 10 * 10e3 * 10e-9)), 0.01),
                 Expect("ac", "v(comp)", 1e4, 9.54, 0.01)]),
    Case("current_mirror", "linear", "F at the top level and in a subcircuit's scope",
         vfloor=0.01, ifloor=1e-5,
         expect=[Expect("dc", "v(sense)", 10, 10.0, 1e-9),
                 Expect("dc_2", "v(m)", 2, 2.0, 1e-9)]),
    Case("transimpedance", "linear", "H in .dc and .tran, I with DC and PWL",
         vfloor=2e-3, ifloor=0.02,
         expect=[Expect("dc", "v(hs)", 5, 0.5, 1e-9),
                 Expect("tran", "v(out)", 0, 0.15, 1e-6),
                 Expect("tran", "v(hs)", 5e-6, 0.25, 1e-6)]),
    Case("nested_subckt", "linear", "nested .subckt definitions and calls, overrides as expressions",
         vfloor=4.0, ifloor=0.02,
         expect=[Expect("tran", "v(sw)", 1e-6, 400 / 3 + (400 / 1.1 - 400 / 3) *
                        (1 - math.exp(-0.7e-6 / 385e-6)), 0.01)]),
    Case("expressions", "linear", "every operator and function, .param and subcircuit parameters in expressions",
         vfloor=1e-12, ifloor=1e-15, tolerance=1e-9,
         expect=op_values(DESIGN_SHEET)),
    Case("rectifier_bridge", "diode", "D with IS N RS CJO VJ M FC in .tran", vfloor=0.15, ifloor=0.05,
         expect=[Expect("tran", "v(p)", 40e-3, 14.2, 0.02)]),
    Case("diode_recovery", "diode", "D with TT and CJO: reverse recovery in .tran", vfloor=0.1, ifloor=0.01,
         expect=[Expect("tran", "i(l1)", 0.9e-6, 9.1 / 10, 0.01),
                 Expect("tran", "i(l1)", 1.06e-6, -1.07, 0.01),
                 Expect("tran", "v(k)", 1.5e-6, -10.0, 0.01)]),
    Case("zener_clamp", "diode", "D with BV and IBV, forward and breakdown in .dc and .op",
         vfloor=0.05, ifloor=3e-4,
         expect=[Expect("dc", "v(out)", 20, 5.2, 0.01),
                 Expect("dc", "v(out)", -10, -0.77, 0.01),
                 Expect("dc", "v(out)", 4, 4 * 10e3 / 10470, 1e-3)]),
    Case("diode_temperature", "diode", "D with EG and XTI at .temp 100", vfloor=0.01, ifloor=1e-5,
         expect=[Expect("dc", "i(v1)", -5, schottky_is_at(100), 1e-3)]),
    Case("diode_ac", "diode", "D in .ac: conductance, diffusion and depletion capacitance",
         vfloor=0.01, ifloor=1e-5,
         expect=[Expect("ac", "v(a)", 1e3, 26.6 / 4326.6, 0.01),
                 Expect("ac", "v(c)", 1e9, 1 / (2 * math.pi * 1e9 * 36e-12 * 10e3), 0.05)]),
    Case("switch_hysteresis", "switch", "S and W with .model sw and csw, hysteresis, initial state in the band",
         vfloor=0.1, ifloor=1e-5,
         expect=[Expect("tran", "v(out)", 4.99e-6, 12 * 100e3 / 1.11e6, 1e-3),
                 Expect("tran", "v(out2)", 9.89e-6, 12 * 100e3 / 1.11e6, 1e-3),
                 Expect("tran", "v(a)", 104.8e-6, 11.89, 1e-3)]),
    Case("include_lib", "diode", ".include (nested, relative paths), .lib FILE SECTION, .lib/.endl",
         vfloor=0.15, ifloor=0.01,
         expect=[Expect("tran", "v(x1.drv)", 200e-9, 15.0, 1e-9),
                 Expect("tran", "v(k)", 380e-9, 0.867, 1e-3),
                 Expect("tran", "v(k)", 550e-9, -9.98, 0.01)]),
    Case("multiplicity", "diode", "m= on R, C, L and D", vfloor=0.1, ifloor=0.02,
         # responses to the 1 us ramp of the source: 1 - tau/tr (e^(tr/tau) - 1) e^(-t/tau)
         expect=[Expect("tran", "v(a)", 6.5e-6, 10 * (1 - 5 * (math.exp(0.2) - 1) * math.exp(-5.5 / 5)), 1e-4),
                 Expect("tran", "i(l1)", 11.5e-6, 0.2 * (1 - 10 * (math.exp(0.1) - 1) * math.exp(-1.05)), 1e-4),
                 Expect("tran", "v(d)", 31e-6, 1.11367, 1e-4),
                 Expect("tran", "v(e)", 31e-6, 1.11367, 1e-4)]),
    Case("dc_list", "linear", ".dc list and .dc lin", vfloor=0.01, ifloor=1e-4,
         expect=[Expect("dc", "v(fb)", 13.8, 13.6 * 10e3 / (43e3 + 1), 1e-9),
                 Expect("dc_2", "v(fb)", 11, 10.8 * 10e3 / (43e3 + 1), 1e-9)]),
    Case("dc_decades", "diode", ".dc dec and .dc oct", vfloor=1e-3, ifloor=1e-6,
         expect=[Expect("dc", "v(a)", 1e-6, 1.5 * 0.025864186 * math.log(1e5), 1e-4),
                 Expect("dc", "v(a)", 1.0, 1.5 * 0.025864186 * math.log(1e11) + 0.1, 1e-3),
                 Expect("dc_2", "v(a)", 64e-3, 1.5 * 0.025864186 * math.log(64e-3 / 1e-11) + 6.4e-3, 1e-3)]),
    Case("ic_op", "linear", ".ic without uic, C and L IC= ignored without uic, .nodeset, .op beside .ic",
         vfloor=0.05, ifloor=5e-5,
         expect=[Expect("op", "v(out)", 0, 0.0, 1e-9),
                 Expect("tran", "v(out)", 0, 5.0, 1e-9),
                 Expect("tran", "v(b)", 0, 1.0, 1e-9),
                 Expect("tran", "i(l1)", 0, 0.01, 1e-9),
                 Expect("tran", "v(out)", 1e-3, 5 * math.exp(-2), 1e-3)]),
    Case("ic_uic", "linear", ".ic with uic, C IC= over .ic", vfloor=0.05, ifloor=5e-5,
         expect=[Expect("tran", "v(out)", 2e-6, 5 * math.exp(-2e-6 / 500e-6), 1e-4),
                 Expect("tran", "v(b)", 2e-6, 1 + 2 * math.exp(-2e-6 / 500e-6), 1e-4)]),
    Case("inline_comments", "linear", "'$' and ';' comments, also on '+' lines",
         expect=op_values({"v(out)": 9 * 1.2 / 2.2}, 1e-9)),
    Case("gp_amplifier", "transistor", "Q with the whole Gummel-Poon card in .op and .ac (gain and phase), npn and pnp",
         vfloor=1e-3, ifloor=1e-6,
         expect=[Expect("op", "v(b1)", 0, 1.777, 0.01),
                 Expect("op", "v(e1)", 0, 1.777 - 0.68, 0.02),
                 Expect("ac", "v(out)", 1e4, 184, 0.05)]),
    Case("gp_switch", "transistor-tran", "Q saturated and cut off in .tran: transit-time, depletion and substrate charges",
         vfloor=0.1, ifloor=5e-4,
         expect=[Expect("tran", "v(c)", 100e-9, 0.11, 0.2),
                 Expect("tran", "v(c)", 400e-9, 10.0, 0.01),
                 Expect("tran", "i(vcc)", 100e-9, -(10 - 0.11) / 200, 0.01)]),
    Case("gp_output_temperature", "transistor",
         "Q output characteristics, npn and pnp, .dc nested in a TEMP sweep: IS, beta and potentials over temperature",
         vfloor=1e-3, ifloor=1e-5,
         expect=[Expect("dc", "i(vc)", 5, -150 * (233.15 / 300.15) ** 1.5 * 20e-6 * (1 + 4.3 / 80), 0.02)]),
    Case("cmos_inverter", "transistor", "M of level 1: CMOS inverter transfer in .dc, body effect, RD/RS, bulk junctions",
         vfloor=1e-3, ifloor=1e-8,
         expect=[Expect("dc", "v(out)", 0, 5.0, 1e-6),
                 Expect("dc", "v(out)", 1.5, 4.9, 0.01),
                 Expect("dc", "v(out)", 2.5, 2.49, 0.02),
                 Expect("dc", "v(out)", 5, 0.0, 1e-6)]),
    Case("power_mosfet", "transistor-tran",
         "M of level 3 in a power-MOSFET subcircuit with body diode: double pulse on an inductive load in .tran",
         vfloor=0.5, ifloor=0.04,
         expect=[Expect("tran", "i(l1)", 5.99e-6, 48 / 100e-6 * (5.99e-6 - 1.55e-6), 0.02),
                 # off near 7.2 us: the body diode holds the current
                 Expect("tran", "v(mid)", 7.9e-6, 48.9, 0.01),
                 Expect("tran", "i(l1)", 7.9e-6, 48 / 100e-6 * (7.2e-6 - 1.6e-6), 0.03)]),
    Case("vendor_cards", "transistor",
         "vendor cards and subcircuits (PN2222, CLC409's QINP, AD22057's QP351, TLC555's level-3 and level-1 MOS)",
         vfloor=1e-3, ifloor=1e-8,
         expect=[Expect("op", "v(ref)", 0, 15 - 0.0259 * math.log(0.143e-3 / 0.166e-15), 2e-3),
                 Expect("dc", "v(o3)", 0, 15.0, 1e-6),
                 Expect("dc", "v(o3)", 15, 0.0, 1e-6),
                 Expect("dc", "v(c)", 15, 15 - 4.6, 0.03)]),
    # Behavioural sources and the netlist's own functions.
    Case("behavioural_functions", "linear", "B sources: every function, operator and constant of "
         "ngspice's B expressions, i(), temper, .params; .op .dc .ac", vfloor=0.01, ifloor=1e-5,
         expect=[Expect("op", "v(o_clip)", 0, 0.6, 1e-9),
                 Expect("dc", "v(o_clip)", -1, -0.5, 1e-9),
                 Expect("dc", "v(o_clip)", 2, 1.5, 1e-9),
                 Expect("op", "v(o_pwl)", 0, 0.7, 1e-9),
                 Expect("op", "v(o_logic)", 0, 2.0, 1e-9),  # == binds looser than <
                 Expect("ac", "v(o_sq)", 1, 2 * 0.8 * 0.6 + 0.5 / math.sqrt(1.6), 1e-6)]),
    Case("value_table_poly", "linear", "E and G VALUE, VOL, CUR and TABLE (m=), POLY on E, F, G and H, "
         "VCVS; .op .dc .ac", vfloor=0.01, ifloor=1e-5,
         expect=[Expect("op", "v(ev)", 0, 0.7 * -0.4 + 0.5 * 0.7 ** 2, 1e-6),
                 Expect("op", "v(evol)", 0, 1.5, 1e-9),
                 Expect("op", "v(ep)", 0, 0.1 + 0.7 - 0.5 * 0.4 + 0.2 * 0.49 - 0.3 * 0.28 + 0.4 * 0.16 +
                        0.05 * 0.343, 1e-6),
                 Expect("op", "v(e1)", 0, 2.1, 1e-9),
                 # the corner at (1, 2.5), rounded over 10 % of the shorter segment
                 Expect("dc", "v(et)", 1.4, 2.5 - (1 - 0) * 0.05 / 4, 1e-6),
                 Expect("ac", "v(ev)", 1, 0.7 - 0.4, 1e-6)]),
    Case("behavioural_tran", "linear", "B sources of time: sin(time), pwl(time), u() and uramp() of time; "
         ".tran", vfloor=0.01, ifloor=1e-5, tolerance=1e-2,
         expect=[Expect("tran", "v(s)", 1e-6, 0.5, 1e-6),
                 Expect("tran", "v(p)", 3e-6, 1.0, 1e-6),
                 Expect("tran", "v(r)", 1.5e-6, 0.05, 1e-6),
                 Expect("tran", "v(r)", 2.5e-6, 0.1, 1e-6)]),
    Case("func_subckt", "linear", ".func at the top and in a subcircuit's scope, B and E VALUE reading an "
         "instance's nodes and sources", vfloor=0.01, ifloor=1e-5,
         expect=[Expect("op", "v(o1)", 0, 1.05, 1e-9),
                 Expect("op", "v(o2)", 0, 1.55, 1e-9),
                 Expect("op", "v(odb)", 0, 20 * math.log10(1 + 1.55 ** 2), 1e-9),
                 Expect("op", "v(e1)", 0, 2.1, 1e-9),
                 Expect("dc", "v(o2)", 1.5, 3.0, 1e-9)]),
    Case("transfer_function", "linear", ".tf of a node voltage, a node pair and a branch current, from V and I "
         "sources, through E VALUE and G", vfloor=1e-3, ifloor=1e-6,
         # R1 into 4k: a = 0.8 V; E1's gain 5 sech^2(0.4) through 100 into 1k || 500; out sees
         # 100 || 1k || 500, and G1 turns m's 2k into -2 A per A at out
         expect=[Expect("tf", "v(transfer_function)", 0, 0.8 * 5 / math.cosh(0.4) ** 2 * (1e3 / 3) / (100 + 1e3 / 3),
                        1e-6),
                 Expect("tf_2", "v(i1#input_impedance)", 0, 2000.0, 1e-9),
                 Expect("tf_3", "v(output_impedance_at_v(out,m))", 0, 2000.0 - 1 / (1 / 100 + 1 / 1e3 + 1 / 500),
                        1e-6)],
         differs={"tf_2 vload#output_impedance": "ngspice's 1/max(1e-20, dI) is 1e20 whenever the current falls "
                                                 "as the source's voltage rises; hostsim gives -dV/dI, 500 + 100 || 1k"}),
    Case("fourier", "linear", ".four of node voltages and a branch current of a transient", vfloor=0.01,
         ifloor=1e-5, tolerance=1e-2,
         expect=[Expect("tran", "v(in)", 0.25e-3, 1.5, 1e-4)]),
    # ngspice's defaults, forms and habits.
    Case("default_step", "linear", ".tran without tmax: the step bounded by tstep; an RC rise by TRIG/TARG",
         vfloor=0.1, ifloor=1e-4,
         # the response to the 2 us ramp: 1 - tau/tr (e^(tr/tau) - 1) e^(-(t - td)/tau)
         expect=[Expect("tran", "v(out)", 20e-6, 1 - 5 * (math.exp(0.2) - 1) * math.exp(-1), 1e-3),
                 Expect("tran", "v(out)", 60e-6, 1 - 5 * (math.exp(0.2) - 1) * math.exp(-5), 1e-4)]),
    Case("pulse_defaults", "linear", "PULSE with TR and TF omitted or 0 (tstep), PW and PER omitted, a pulse count",
         vfloor=0.02, ifloor=2e-5,
         expect=[Expect("tran", "v(a)", 1.05e-6, 0.5, 1e-9),
                 Expect("tran", "v(b)", 1.05e-6, 1.0, 1e-9),
                 Expect("tran", "v(b)", 3.15e-6, 1.0, 1e-9),
                 Expect("tran", "v(c)", 2.7e-6, 1.0, 1e-9),
                 Expect("tran", "v(c)", 3.7e-6, 0.0, 1e-9)]),
    Case("waveform_params", "linear", "{param}, 'expr' and bare .param names in PULSE, SIN, PWL and AC",
         vfloor=0.05, ifloor=5e-5,
         expect=[Expect("tran", "v(g)", 0.5e-6, -1.0, 1e-9),
                 Expect("tran", "v(g)", 2e-6, 5.0, 1e-9),
                 Expect("tran", "v(p)", 1e-6, 2.0, 1e-9),
                 Expect("tran", "v(p)", 3e-6, 1.0, 1e-9),
                 Expect("tran", "v(s)", 0, 1 + 0.5 * math.sin(math.radians(30)), 1e-9),
                 Expect("ac", "v(s)", 1e3, 2.0, 1e-9)]),
    Case("source_forms", "linear", "sine(, SIN phase, SIN without parentheses, EXP, SFFM, AM, PWL r= td=, I dc= m=",
         vfloor=0.02, ifloor=2e-5, onto="ngspice",
         expect=[Expect("tran", "v(a)", 0.5e-6, 1.0, 1e-9),
                 Expect("tran", "v(b)", 0, 0.5, 1e-9),
                 Expect("tran", "v(c)", 5.5e-6, 2 * (1 - math.exp(-4.5)), 1e-4),
                 Expect("tran", "v(e)", 0.5e-6, 0.0, 1e-9),
                 Expect("tran", "v(f)", 1.25e-6, 0.75, 1e-6),
                 Expect("tran", "v(f)", 4.25e-6, 0.25, 1e-6),
                 Expect("tran", "v(g)", 5e-6, 2.0, 1e-9)]),
    Case("ac_keywords", "linear", "dc= and ac= on one source, acmag= acphase=, AC magnitude and phase from .params",
         vfloor=1e-3, ifloor=1e-6,
         expect=[Expect("op", "v(out)", 0, 1.0, 1e-9),
                 Expect("op", "v(n3)", 0, 1.0, 1e-9),
                 Expect("ac", "v(in2)", 1e3, 2.0, 1e-9),
                 Expect("ac", "v(n3)", 1e3, 1.0, 1e-9)]),
    Case("value_keywords", "linear", "r= c= l=, resistor ac=, tc1 tc2, tc=a b, temp, dtemp, scale at .temp 75",
         vfloor=1e-3, ifloor=1e-6,
         expect=[Expect("op", "i(v2)", 0, -1 / 2200, 1e-9),
                 Expect("ac", "v(c)", 1e3, 1119.364 / (1119.364 + 1215.04), 1e-6),
                 Expect("ac", "v(b)", 1e3, 1 / 3, 1e-3)]),
    Case("ic_expression", "linear", ".ic v(node)={expression} and 'expression' of .params",
         vfloor=0.01, ifloor=1e-5,
         expect=[Expect("tran", "v(a)", 0, 1.5, 1e-9),
                 Expect("tran", "v(b)", 0, 3.0, 1e-9)]),
    Case("ngspice_habits", "diode", "a .meas name given twice, .temp with several values (27 C), DISTOF ignored",
         vfloor=0.1, ifloor=1e-4,
         expect=[Expect("tran", "v(out)", 7e-6, 0.994, 0.01)]),
    Case("diode_card_extras", "diode", "diode cards with KF AF BV_MAX IAVE VPK, TRS TTT1 TM1 TCV IKR TLEVC CTA TPB",
         vfloor=0.05, ifloor=1e-3,
         expect=[Expect("dc", "v(k)", -6, -5.27, 0.02),
                 Expect("dc", "v(k)", 1, 0.6, 0.2),
                 Expect("ac", "v(k)", 1e3, 0.5, 0.5)]),
    Case("control_block", "linear", ".control: op, run, meas, ac, let, print, echo, write, set, quit",
         vfloor=0.1, ifloor=1e-4,
         expect=[Expect("op", "v(out)", 0, 0.0, 1e-9),
                 Expect("tran", "v(out)", 7e-6, 1 - math.exp(-5.5), 1e-2),
                 Expect("ac", "v(out)", 1e3, 1 / abs(1 + 2j * math.pi * 1e3 * 1e-6), 1e-6)]),
]

SCALE_KINDS = {
    "operating point": "op",
    "dc transfer characteristic": "dc",
    "transient analysis": "tran",
    "ac analysis": "ac",
    "transfer function": "tf",
}


class Failure(Exception):
    pass


@dataclass
class Result:
    """One analysis: its scale (sweep values, times or frequencies; one 0
    for op), the sweep columns hostsim adds for nested sweeps, and the
    vectors by lower-case name."""
    kind: str
    scale: list
    vectors: dict
    sweeps: dict = field(default_factory=dict)


def vector_key(name):
    """ngspice writes v(node) and i(dev) in a raw file, and bare names
    (node, dev#branch) in vectors of its own; hostsim writes v(x1.mid) and
    i(V.x1.Vs). All compare in lower case."""
    key = name.strip().lower()
    if re.fullmatch(r"[vi]\(.*\)", key):
        return key
    if key.endswith("#branch"):
        return f"i({key[:-7]})"
    return f"v({key})"


# ---- ngspice ------------------------------------------------------------

def read_raw(path):
    """All plots of an ASCII raw file, in the file's order."""
    with open(path) as f:
        lines = f.read().splitlines()
    plots, i = [], 0
    while i < len(lines):
        header = {}
        while i < len(lines) and not lines[i].startswith("Variables:"):
            key, _, value = lines[i].partition(":")
            header[key.strip().lower()] = value.strip()
            i += 1
        if i >= len(lines):
            break
        nvars, npoints = int(header["no. variables"]), int(header["no. points"])
        names = [lines[i + 1 + k].split()[1] for k in range(nvars)]
        i += 1 + nvars
        if not lines[i].startswith("Values:"):
            raise Failure(f"{path}: no Values: after the variables")
        i += 1
        tokens = []
        while len(tokens) < npoints * (nvars + 1) and i < len(lines):
            tokens.extend(lines[i].split())
            i += 1
        if len(tokens) < npoints * (nvars + 1):
            raise Failure(f"{path}: {header.get('plotname')} ends early")
        complex_values = "complex" in header.get("flags", "")
        columns = [[] for _ in names]
        for p in range(npoints):
            row = tokens[p * (nvars + 1) + 1:(p + 1) * (nvars + 1)]
            for k, text in enumerate(row):
                if complex_values:
                    re_, im_ = text.split(",")
                    columns[k].append(complex(float(re_), float(im_)))
                else:
                    columns[k].append(float(text))
        plotname = header.get("plotname", "").lower()
        if plotname not in SCALE_KINDS:
            raise Failure(f"{path}: unknown plot '{header.get('plotname')}'")
        kind = SCALE_KINDS[plotname]
        if kind == "tf":
            plots.append(Result(kind, [0.0], {tf_key(n): c for n, c in zip(names, columns)}))
        elif kind == "op":
            plots.append(Result(kind, [0.0], {vector_key(n): c for n, c in zip(names, columns)}))
        else:
            scale = [v.real if isinstance(v, complex) else v for v in columns[0]]
            plots.append(Result(kind, scale, {vector_key(n): c for n, c in zip(names[1:], columns[1:])}))
    return plots


def tf_key(name):
    """A .tf result as hostsim names it: ngspice writes v(Transfer_function),
    v(v1#Input_impedance), v(output_impedance_at_V(out))."""
    key = name.strip().lower()
    return key[2:-1] if key.startswith("v(") and key.endswith(")") else key


FOURIER_BLOCK = re.compile(r"Fourier analysis for (\S+):\s*\n\s*No\. Harmonics: (\d+), THD: (\S+) %[^\n]*\n"
                           r"\s*\nHarmonic[^\n]*\n-+[^\n]*\n((?:\s*\d+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s*\n)+)")


def read_fourier(text):
    """The tables of .four as both simulators print them: by lower-case
    vector name, its THD (%) and its rows (harmonic, frequency, magnitude,
    phase, normalized magnitude, normalized phase)."""
    tables = {}
    for m in FOURIER_BLOCK.finditer(text):
        rows = [[float(x) for x in line.split()] for line in m.group(4).strip().splitlines()]
        tables[m.group(1).lower()] = {"thd": float(m.group(3)), "rows": rows}
    return tables


SUFFIXES = [("meg", 1e6), ("mil", 25.4e-6), ("t", 1e12), ("g", 1e9), ("k", 1e3),
            ("m", 1e-3), ("u", 1e-6), ("n", 1e-9), ("p", 1e-12), ("f", 1e-15)]


def spice_number(text):
    m = re.fullmatch(r"([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-z]*)", text.lower())
    if not m:
        raise Failure(f"'{text}' is not a number")
    value, letters = float(m.group(1)), m.group(2)
    for suffix, scale in SUFFIXES:
        if letters.startswith(suffix):
            return value * scale
    return value


def sweep_points(kind, args):
    """The points of .dc SRC list|lin|dec|oct ...; dec and oct step by
    10^(1/N) and 2^(1/N) up to stop, as ngspice's .ac does."""
    if kind == "list":
        return [spice_number(a) for a in args]
    if len(args) != 3:
        raise Failure(f".dc {kind} needs N start stop")
    n, start, stop = int(spice_number(args[0])), spice_number(args[1]), spice_number(args[2])
    if kind == "lin":
        return [start + k * (stop - start) / (n - 1) for k in range(n)] if n > 1 else [start]
    base = 10.0 if kind == "dec" else 2.0
    points, k = [], 0
    while start * base ** (k / n) <= stop * (1 + 1e-9):
        points.append(start * base ** (k / n))
        k += 1
    return points


def strip_comment(line):
    line = line.split(";", 1)[0]
    return re.split(r"[ \t,]\$", line, 1)[0]


def referenced_files(path):
    """The netlist and every file it includes, at any depth."""
    seen, todo = [], [path]
    while todo:
        p = todo.pop()
        if p in seen or not os.path.exists(p):
            continue
        seen.append(p)
        with open(p) as f:
            for line in f:
                t = strip_comment(line).split()
                if len(t) >= 2 and t[0].lower() in (".include", ".inc", ".lib") and \
                        (t[0].lower() != ".lib" or len(t) >= 3):
                    todo.append(os.path.join(os.path.dirname(p), t[1].strip("\"'")))
    return seen


def ngspice_netlist(netlist, work):
    """The netlist ngspice runs (the case's own file unless ngspice 39 needs
    a changed copy), the changes, and for each .dc line of the netlist the
    number of ngspice plots it makes."""
    with open(netlist) as f:
        lines = f.read().splitlines()
    changes, dc_plots, out = [], [], []
    for number, line in enumerate(lines):
        t = strip_comment(line).split()
        word = t[0].lower() if t and number > 0 else ""
        if word == ".dc" and len(t) > 2 and t[2].lower() in ("list", "lin", "dec", "oct"):
            points = sweep_points(t[2].lower(), t[3:])
            out.extend(f".dc {t[1]} {v!r} {v!r} 1" for v in points)
            dc_plots.append(len(points))
            changes.append(f"line {number + 1}: .dc {t[2].lower()} as {len(points)} single points")
            continue
        if word == ".dc":
            dc_plots.append(1)
        if word in (".include", ".inc", ".lib") and (word != ".lib" or len(t) >= 3) and \
                not os.path.isabs(t[1].strip("\"'")):
            t[1] = os.path.join(os.path.dirname(os.path.abspath(netlist)), t[1].strip("\"'"))
            line = " ".join(t)
        out.append(line)
    uses_pi = False
    for p in referenced_files(netlist):
        with open(p) as f:
            text = "\n".join(strip_comment(l) for l in f.read().splitlines()[1 if p == netlist else 0:])
        if re.search(r"\{[^}]*\bpi\b[^}]*\}", text, re.I) or \
                re.search(r"^\s*\.param\b.*\bpi\b", text, re.I | re.M):
            uses_pi = True
    if uses_pi:
        out.insert(1, ".param pi=3.141592653589793")
        changes.append("pi defined by .param")
    if not changes:
        return netlist, [], dc_plots
    copy = os.path.join(work, "ngspice.cir")
    with open(copy, "w") as f:
        f.write("\n".join(out) + "\n")
    return copy, changes, dc_plots


NGSPICE_ERROR = re.compile(r"error|abort|undefined|unknown|cannot|can't|not found|no such|singular",
                           re.I)


def control_writes(netlist):
    """The files the write commands of the netlist's .control block make, in
    order; empty without a block."""
    files, inside = [], False
    with open(netlist) as f:
        for line in f.read().splitlines()[1:]:
            t = strip_comment(line).split()
            word = t[0].lower() if t else ""
            if word == ".control":
                inside = True
            elif word == ".endc":
                inside = False
            elif inside and word == "write" and len(t) > 1:
                files.append(t[1])
    return files


def has_measures(netlist):
    for p in referenced_files(netlist):
        with open(p) as f:
            if re.search(r"^\s*\.meas", f.read(), re.I | re.M):
                return True
    return False


MEASURE_LINE = re.compile(r"^(\w+)\s+=\s+(\S+)")


def read_measures(text):
    """The measure lines both simulators print, "name = value ...", as
    (name, value) in order; a failed measure's value is None."""
    found, inside, block = [], False, 0
    for line in text.splitlines():
        if line.strip().startswith("Measurements for"):
            inside, block = True, 0
            continue
        m = MEASURE_LINE.match(line)
        # ngspice's meas command in a .control block prints no heading.
        if m and not inside and re.search(r"\s(at|targ|from)=", line):
            found.append((m.group(1).lower(), float(m.group(2))))
        elif inside and m:
            block += 1
            try:
                found.append((m.group(1).lower(), float(m.group(2))))
            except ValueError:
                found.append((m.group(1).lower(), None))
        elif inside and (block or line.strip()):
            inside = False  # the block ends at its first other line
    return found


def run_ngspice(case, work, args):
    """run_ngspice_netlist's results of the case, and its Fourier tables."""
    netlist = os.path.join(HERE, case.name + ".cir")
    results, changes, warnings, measures = run_ngspice_netlist(netlist, work, args.ngspice)
    # .four is ignored where ngspice writes a raw file: a second run prints it.
    fourier = {}
    if has_fourier(netlist):
        runs, _, _ = ngspice_netlist(netlist, work)
        proc = subprocess.run([args.ngspice, "-b", runs], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        with open(os.path.join(work, "ngspice_fourier.log"), "w") as f:
            f.write(proc.stdout)
        fourier = read_fourier(proc.stdout)
        if not fourier:
            raise Failure("ngspice printed no Fourier analysis")
    return results, changes, warnings, measures, fourier


def run_ngspice_netlist(netlist, work, ngspice, runs=None):
    """ngspice's results of a netlist by analysis name (op, tran, tran_2,
    ...), the changes of the copy it ran, its warnings and its measures.
    `runs`: a copy of the netlist to run instead (made by the caller)."""
    changes, dc_plots = [], None
    if runs is None:
        runs, changes, dc_plots = ngspice_netlist(netlist, work)
    writes = control_writes(runs)
    raw = os.path.join(work, writes[0] if writes else "ngspice.raw")
    env = dict(os.environ, SPICE_ASCIIRAWFILE="1")
    # A .control block writes its own files; -r would write a raw file of
    # its own, and ngspice measures nothing then.
    command = [ngspice, "-b", runs] if writes else [ngspice, "-b", "-r", raw, runs]
    proc = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(work, "ngspice.log"), "w") as f:
        f.write(proc.stdout)
    complaints = [l.strip() for l in proc.stdout.splitlines()
                  if NGSPICE_ERROR.search(l) and not l.startswith("Circuit:")]
    if proc.returncode != 0 or complaints or not os.path.exists(raw):
        raise Failure(f"ngspice failed ({proc.returncode}): " +
                      "; ".join(complaints[:4] or proc.stdout.strip().splitlines()[-1:]))
    warnings = [l.strip() for l in proc.stdout.splitlines() if l.lower().startswith("warning")]
    measures = read_measures(proc.stdout)
    if not writes and has_measures(netlist):
        measures = read_measures(subprocess.run([ngspice, "-b", runs], cwd=work, env=env, stdout=subprocess.PIPE,
                                                stderr=subprocess.STDOUT, text=True).stdout)
    if writes:
        # A .control block runs its analyses in its order, each written out.
        results, counts = {}, {}
        for name in writes:
            for plot in read_raw(os.path.join(work, name)):
                results[result_name(plot.kind, counts.get(plot.kind, 0))] = plot
                counts[plot.kind] = counts.get(plot.kind, 0) + 1
        return results, changes, warnings, measures
    plots = read_raw(raw)
    # ngspice runs the analyses of one kind in the reverse of their order in
    # the netlist; the pairing is checked against the scales afterwards.
    by_kind = {}
    for plot in plots:
        by_kind.setdefault(plot.kind, []).append(plot)
    results = {}
    for kind, group in by_kind.items():
        group.reverse()
        sizes = dc_plots if kind == "dc" and dc_plots is not None else [1] * len(group)
        if sum(sizes) != len(group):
            raise Failure(f"ngspice wrote {len(group)} {kind} plots, the netlist asks for {sum(sizes)}")
        start = 0
        for n, size in enumerate(sizes):
            results[result_name(kind, n)] = join_plots(group[start:start + size])
            start += size
    return results, changes, warnings, measures


def has_fourier(netlist):
    with open(netlist) as f:
        return any(strip_comment(l).split()[:1] and strip_comment(l).split()[0].lower() in (".four", ".fourier")
                   for l in f)


def join_plots(plots):
    joined = Result(plots[0].kind, [], {k: [] for k in plots[0].vectors})
    for p in plots:
        joined.scale.extend(p.scale)
        for k in joined.vectors:
            joined.vectors[k].extend(p.vectors[k])
    return joined


def result_name(kind, n):
    return kind if n == 0 else f"{kind}_{n + 1}"


# ---- hostsim ------------------------------------------------------------

def read_hostsim(outdir):
    results = {}
    for entry in sorted(os.listdir(outdir)):
        m = re.fullmatch(r"(op|dc|tran|ac|tf)(_\d+)?\.csv", entry)
        if m:
            results[entry[:-4]] = read_hostsim_csv(os.path.join(outdir, entry), m.group(1))
    return results


def read_hostsim_csv(path, kind):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, data = rows[0], [[float(x) for x in r] for r in rows[1:]]
    column = {name: [r[k] for r in data] for k, name in enumerate(header)}
    single = kind in ("op", "tf")
    result = Result(kind, [0.0] * len(data) if single else column[header[0]], {})
    first = 0 if single else 1
    for name in header[first:]:
        if kind == "tf":
            result.vectors[name.lower()] = column[name]
            continue
        m = re.fullmatch(r"([vi])([mp])\((.*)\)", name, re.I)
        if kind == "ac" and m:
            if m.group(2).lower() == "m":
                phase = column[f"{m.group(1)}p({m.group(3)})"]
                result.vectors[f"{m.group(1).lower()}({m.group(3).lower()})"] = [
                    cmath.rect(a, math.radians(p)) for a, p in zip(column[name], phase)]
        elif re.fullmatch(r"[vi]\(.*\)", name, re.I):
            result.vectors[name.lower()] = column[name]
        else:
            result.sweeps[name] = column[name]  # an outer sweep's value
    return result


# ---- comparison ---------------------------------------------------------

class Worst:
    def __init__(self):
        self.value, self.where, self.points = 0.0, "", 0

    def add(self, rel, where):
        self.points += 1
        if rel > self.value or not math.isfinite(rel):
            self.value, self.where = rel, where


def relative(a, b, floor):
    if a == b:
        return 0.0  # also where a vector is zero throughout and the floor with it
    return abs(a - b) / max(abs(a), abs(b), floor)


def interpolate(times, values, t):
    """ngspice's curve at t, linear between its points. Under uic ngspice
    writes no point at t = 0: there it has no value, and between t = 0 and
    its first point it is extrapolated over at most one step."""
    if t <= times[0]:
        if times[0] - t > times[1] - times[0] or (t == 0.0 and times[0] > 0.0):
            return None
        j = 0
    elif t >= times[-1]:
        if t - times[-1] > 1e-9 * abs(t):
            return None
        return values[-1]
    else:
        j = bisect.bisect_right(times, t) - 1
    w = (t - times[j]) / (times[j + 1] - times[j])
    return values[j] + w * (values[j + 1] - values[j])


def same_points(a, b, what):
    # ngspice adds the step point by point, hostsim multiplies it: a point
    # that should be 0 may come out as 1e-15 on one side, so the sweep's
    # largest value sets the scale.
    scale = max([abs(x) for x in a + b] + [1e-30])
    if len(a) != len(b) or any(abs(x - y) > 1e-9 * scale for x, y in zip(a, b)):
        raise Failure(f"{what}: hostsim has {len(a)} points, ngspice {len(b)}, or they differ "
                      f"(hostsim {a[:3]}..., ngspice {b[:3]}...)")


# The nodes ngspice adds of its own when it turns an E or G source's VALUE
# or TABLE into other elements (e1_int1, gt_int2): no node of the netlist.
NGSPICE_INTERNAL = re.compile(r"v\([^()]*_int[12]\)")


def compare_result(name, host, ng, case, worst, per_vector, notes):
    """Compares one analysis; returns the number of points compared."""
    if host.kind == "tran":
        if abs(host.scale[-1] - ng.scale[-1]) > 1e-9 * host.scale[-1]:
            raise Failure(f"{name}: hostsim ends at {host.scale[-1]:g} s, ngspice at {ng.scale[-1]:g} s")
        if len(ng.scale) < 2:
            raise Failure(f"{name}: ngspice has {len(ng.scale)} time point")
    else:
        same_points(host.scale, ng.scale, f"{name} sweep")
    missing = [k for k in ng.vectors if k not in host.vectors and
               (k.startswith("v(") or k.startswith("i(v") or host.kind == "tf") and not NGSPICE_INTERNAL.fullmatch(k)]
    if missing:
        raise Failure(f"{name}: hostsim wrote no {', '.join(missing)}")
    only_ng = sorted(k for k in ng.vectors if k not in host.vectors)
    only_host = sorted(k for k in host.vectors if k not in ng.vectors)
    if only_ng:
        notes.append(f"{name}: ngspice only: {', '.join(only_ng)}")
    if only_host:
        notes.append(f"{name}: hostsim only: {', '.join(only_host)}")
    common = [k for k in ng.vectors if k in host.vectors]
    uncompared = 0
    for key in common:
        if f"{name} {key}" in case.differs:
            notes.append(f"{name} {key} not compared: {case.differs[f'{name} {key}']}")
            continue
        if host.kind == "ac":
            floor = AC_FLOOR * max(abs(x) for x in host.vectors[key] + ng.vectors[key])
        else:
            floor = case.vfloor if key.startswith("v(") else case.ifloor
        mine = per_vector.setdefault(f"{name} {key}", Worst())
        a_values, b_values = host.vectors[key], ng.vectors[key]
        if host.kind == "tran" and case.onto == "ngspice":
            for k, b in enumerate(b_values):
                a = interpolate(host.scale, a_values, ng.scale[k])
                if a is None:
                    continue
                rel = relative(a, b, floor)
                where = f"{name} {key} at {ng.scale[k]:.6g} s: hostsim {fmt(a)}, ngspice {fmt(b)}"
                worst.add(rel, where)
                mine.add(rel, where)
            continue
        for k, a in enumerate(a_values):
            at = host.scale[k]
            if host.kind == "tran":
                b = interpolate(ng.scale, b_values, at)
                if b is None:
                    if at == 0.0:
                        uncompared += 1  # under uic ngspice writes no t = 0
                        continue
                    raise Failure(f"{name}: hostsim's time {at:g} s lies outside ngspice's")
            else:
                b = b_values[k]
            rel = relative(a, b, floor)
            where = f"{name} {key} at {where_text(host, k)}: hostsim {fmt(a)}, ngspice {fmt(b)}"
            worst.add(rel, where)
            mine.add(rel, where)
    if uncompared:
        notes.append(f"{name}: t = 0 not compared (ngspice writes no point there under uic)")
    return len(host.scale) - (1 if uncompared else 0), len(common)


def where_text(result, k):
    if result.kind in ("op", "tf"):
        return "the operating point"
    unit = {"tran": " s", "ac": " Hz"}.get(result.kind, "")
    text = f"{result.scale[k]:.6g}{unit}"
    for name, values in result.sweeps.items():
        text += f" {name}={values[k]:.6g}"
    return text


def fmt(x):
    return f"{x:.7g}" if not isinstance(x, complex) else f"{x.real:.7g}{x.imag:+.7g}j"


def check_expectations(case, ng):
    for e in case.expect:
        if e.analysis not in ng:
            raise Failure(f"ngspice has no {e.analysis} analysis for the estimate of {e.vector}")
        r = ng[e.analysis]
        key = tf_key(e.vector) if r.kind == "tf" else vector_key(e.vector)
        if key not in r.vectors:
            raise Failure(f"ngspice has no {e.vector} in {e.analysis}")
        if r.kind == "op":
            got = r.vectors[key][0]
        elif r.kind == "tran":
            got = interpolate(r.scale, r.vectors[key], e.at)
        else:
            span = max(abs(x) for x in r.scale)
            ks = [k for k, s in enumerate(r.scale) if abs(s - e.at) <= 1e-6 * max(abs(e.at), span)]
            if not ks:
                raise Failure(f"ngspice's {e.analysis} has no point at {e.at:g}")
            got = r.vectors[key][ks[0]]
        got = abs(got) if isinstance(got, complex) else got
        if got is None or abs(got - e.value) > e.rel * (abs(e.value) if e.value else 1.0):
            raise Failure(f"ngspice gives {e.vector} = {got} in {e.analysis} at {e.at:g}, "
                          f"the circuit should give {e.value:g} (within {e.rel:g})")


def compare_measures(host, ng, case, worst):
    """Both simulators' measure lines, in order: the same names, and values
    within the case's tolerance (a failed one on both sides agrees)."""
    if [n for n, _ in host] != [n for n, _ in ng]:
        raise Failure(f"measures: hostsim prints {[n for n, _ in host]}, ngspice {[n for n, _ in ng]}")
    for k, ((name, a), (_, b)) in enumerate(zip(host, ng)):
        if (a is None) != (b is None):
            raise Failure(f"measure {name}: hostsim {a}, ngspice {b}")
        if a is not None:
            worst.add(relative(a, b, 0.0), f"measure {name} (line {k + 1}): hostsim {fmt(a)}, ngspice {fmt(b)}")
    return len(host)


def run_case(case, work, args):
    """Returns (ngspice results, outcome); outcome is a dict with the
    comparison or the hostsim error. ngspice's failures raise Failure."""
    ng, changes, warnings, ng_measures, ng_fourier = run_ngspice(case, work, args)
    check_expectations(case, ng)
    notes = [f"ngspice ran a copy: {c}" for c in changes] + [f"ngspice: {w}" for w in warnings]
    hostdir = os.path.join(work, "hostsim")
    # Not quiet: the measures print on the console.
    proc = subprocess.run([args.hostsim, os.path.join(HERE, case.name + ".cir"), "-o", hostdir,
                           "--no-plot"], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        lines = proc.stdout.strip().splitlines()
        return {"host_error": f"hostsim failed ({proc.returncode}): " + (lines[0] if lines else ""),
                "notes": notes}
    host = read_hostsim(hostdir)
    if sorted(host) != sorted(ng):
        return {"host_error": f"hostsim wrote {', '.join(sorted(host)) or 'nothing'}, "
                              f"ngspice {', '.join(sorted(ng))}", "notes": notes}
    worst, per_vector, points, vectors = Worst(), {}, 0, 0
    try:
        for name in sorted(ng):
            p, v = compare_result(name, host[name], ng[name], case, worst, per_vector, notes)
            points += p
            vectors += v
        if ng_fourier:
            p, v = compare_fourier(hostdir, ng_fourier, case, worst, per_vector)
            points += p
            vectors += v
        measured = compare_measures(read_measures(proc.stdout), ng_measures, case, worst)
        if measured:
            notes.append(f"{measured} measures compared")
    except Failure as e:
        return {"host_error": str(e), "notes": notes}
    return {"worst": worst, "per_vector": per_vector, "points": points, "vectors": vectors,
            "analyses": len(ng), "notes": notes}


def compare_fourier(hostdir, ng, case, worst, per_vector):
    """hostsim's tran.four.txt against the tables ngspice printed: each
    harmonic's magnitude relative to the fundamental's, its phase (in
    degrees over 180) where it holds 1 % of the fundamental or more, and the
    THD (in percent over 1 %, at least)."""
    path = os.path.join(hostdir, "tran.four.txt")
    if not os.path.exists(path):
        raise Failure("hostsim wrote no tran.four.txt")
    with open(path) as f:
        host = read_fourier(f.read())
    points = 0
    for name, theirs in ng.items():
        if name not in host:
            raise Failure(f".four: hostsim analysed no {name}")
        ours = host[name]
        fundamental = max(abs(theirs["rows"][1][2]), 1e-30)
        mine = per_vector.setdefault(f"four {name}", Worst())
        # (what, hostsim's value, ngspice's, their difference on its scale)
        checks = [("THD", ours["thd"], theirs["thd"], abs(ours["thd"] - theirs["thd"]) / max(theirs["thd"], 1.0))]
        for a, b in zip(ours["rows"], theirs["rows"]):
            h = int(b[0])
            checks.append((f"harmonic {h} magnitude", a[2], b[2], abs(a[2] - b[2]) / fundamental))
            if h > 0 and b[4] >= 0.01:
                turn = abs((a[3] - b[3] + 180) % 360 - 180)
                checks.append((f"harmonic {h} phase", a[3], b[3], turn / 180))
        if len(ours["rows"]) != len(theirs["rows"]):
            raise Failure(f".four {name}: hostsim has {len(ours['rows'])} harmonics, ngspice {len(theirs['rows'])}")
        for what, a, b, rel in checks:
            where = f"four {name} {what}: hostsim {fmt(a)}, ngspice {fmt(b)}"
            worst.add(rel, where)
            mine.add(rel, where)
            points += 1
    return points, len(ng)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_hostsim = os.path.join(REPO, "build", "hostsim")
    parser.add_argument("--hostsim", default=default_hostsim, help=f"the hostsim executable (default {default_hostsim})")
    parser.add_argument("--ngspice", default=shutil.which("ngspice"), help="the ngspice executable")
    parser.add_argument("--workdir", default=os.path.join(os.getcwd(), "language_validation"),
                        help="scratch folder for both simulators' results")
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--only-supported", action="store_true",
                        default=os.environ.get("LANGVAL_ONLY_SUPPORTED", "") not in ("", "0"),
                        help="report, but do not count, hostsim's result for cases that need "
                             "language it does not have yet (also LANGVAL_ONLY_SUPPORTED=1)")
    parser.add_argument("--list", action="store_true", help="list the cases and exit")
    parser.add_argument("--verbose", "-v", action="store_true",
                        help="show each vector's largest difference and the vectors of one side only")
    args = parser.parse_args()

    if args.list:
        for case in CASES:
            print(f"{case.name:24s} {case.kind:7s} {case.limit():7.0e}  {case.covers}"
                  + (f"  [needs {case.needs}]" if case.needs else ""))
        return 0
    if not args.ngspice or not os.access(args.ngspice, os.X_OK):
        print("ngspice is not installed: language validation skipped")
        return SKIP
    cases = CASES
    if args.case:
        unknown = set(args.case) - {c.name for c in CASES}
        if unknown:
            parser.error("no such case: " + ", ".join(sorted(unknown)))
        cases = [c for c in CASES if c.name in args.case]
    args.hostsim = os.path.abspath(args.hostsim)
    if not os.access(args.hostsim, os.X_OK):
        parser.error(f"no hostsim executable at {args.hostsim} (--hostsim PATH)")

    failed = not_counted = 0
    print(f"{'case':24s} {'kind':7s} {'points':>7s} {'vectors':>7s} {'largest':>9s} {'limit':>7s}  verdict")
    for case in cases:
        work = os.path.join(os.path.abspath(args.workdir), case.name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        head = f"{case.name:24s} {case.kind:7s}"
        try:
            outcome = run_case(case, work, args)
        except (Failure, OSError, ValueError, KeyError, IndexError) as e:
            failed += 1
            print(f"{head} ERROR (ngspice side): {e}")
            continue
        pending = bool(case.needs) and args.only_supported
        if "host_error" in outcome:
            if pending:
                not_counted += 1
                print(f"{head} {'':>7s} {'':>7s} {'':>9s} {'':>7s}  not counted (needs {case.needs}): "
                      f"{outcome['host_error']}")
            else:
                failed += 1
                print(f"{head} {'':>7s} {'':>7s} {'':>9s} {'':>7s}  FAIL: {outcome['host_error']}")
            show_notes(outcome, args)
            continue
        worst = outcome["worst"]
        agrees = worst.value <= case.limit()
        if pending:
            not_counted += 1
            verdict = "agrees, not counted: the needs mark can go" if agrees else \
                f"differs, not counted (needs {case.needs})"
        else:
            verdict = "ok" if agrees else "FAIL"
            failed += not agrees
        print(f"{head} {outcome['points']:7d} {outcome['vectors']:7d} {worst.value:9.2e} "
              f"{case.limit():7.0e}  {verdict}")
        print(f"    largest: {worst.where}")
        if args.verbose:
            for name, w in outcome["per_vector"].items():
                print(f"      {name:32s} {w.value:9.2e}  ({w.points} points)")
        show_notes(outcome, args)
    counted = len(cases) - not_counted
    print(f"{counted - failed} of {counted} counted cases agree" +
          (f"; {not_counted} not counted (language hostsim does not have yet)" if not_counted else ""))
    return 1 if failed else 0


def show_notes(outcome, args):
    if args.verbose:
        for note in outcome["notes"]:
            print(f"    {note}")


if __name__ == "__main__":
    sys.exit(main())
