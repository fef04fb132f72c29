// E, G, F and H in ngspice's other forms, each a behavioural source
// (behavioural.h):
//
//   Ename n+ n- VALUE={expression}            also VOL={...}, '=' optional
//   Gname n+ n- VALUE={expression} [m=k]      also CUR={...}
//   Ename n+ n- TABLE {expression} = (x1, y1) (x2, y2) ...
//   Gname n+ n- TABLE {expression} = (x1, y1) ... [m=k]
//   Ename n+ n- POLY(n) nc1+ nc1- ... ncn+ ncn- p0 p1 p2 ...
//   Gname n+ n- POLY(n) nc1+ nc1- ... p0 p1 ...
//   Fname n+ n- POLY(n) V1 ... Vn p0 p1 ...
//   Hname n+ n- POLY(n) V1 ... Vn p0 p1 ...
//
// A TABLE's value follows its points as table_lookup.h says. POLY is
// SPICE2's polynomial of the n controls x1 ... xn (node-pair voltages or
// the currents of voltage sources), its coefficients in ngspice's order:
// p0, then the terms of degree 1 (x1 ... xn), of degree 2 (x1^2, x1 x2 ...
// x1 xn, x2^2, x2 x3 ... xn^2), and so on, as many as there are
// coefficients (one coefficient is the constant p0, as in ngspice). The
// VCVS and VCCS keywords of the linear form (E1 a b VCVS c d 2) are read
// too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/sim/input/element_line.h"
#include "host/sim/input/subcircuits.h"
#include "host/sim/solve/circuit.h"

namespace sim {

struct BuildContext;

// Reads the line when it is in one of the forms above and returns true;
// false for the linear form.
bool ReadControlledForm(const ElementLine &t, Element &e);
// The roles of the tokens of every form of E, G, F and H lines.
void ControlledRoles(const std::vector<std::string> &tokens, std::vector<TokenRole> *roles);
// The device of a line that ReadControlledForm read.
std::unique_ptr<Device> MakeControlledForm(const Element &e, BuildContext &ctx);

// The terms of SPICE2's polynomial of `inputs` controls, after the constant,
// for `count` coefficients in all: each the exponent of every control.
std::vector<std::vector<int>> PolynomialTerms(std::size_t inputs, std::size_t count);

} // namespace sim
