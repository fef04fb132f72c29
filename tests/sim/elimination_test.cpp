// Plug-in instances that eliminate their internal unknowns: every solve
// through the eliminated system is a solve of the whole matrix, and the
// results of a run are those of the whole matrix to the rounding of the
// solve.
#include <cmath>
#include <string>
#include <vector>

#include "circuit_harness.h"
#include "sim_fixture.h"

namespace {

using simtest::SimTest;

// Three switch cells; the second with the free-wheeling diode, a base
// resistance of zero and a dynamic thermal network.
std::string Cells() {
    std::string s = "cells\nVDC vdc 0 20\nVG g 0 PULSE(0 5 1u 100n 100n 3u 10u)\n";
    for (int k = 1; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        s += "RL" + n + " vdc c" + n + " 100\nRB" + n + " g b" + n + " 2k\n";
        s += "N" + n + " b" + n + " 0 c" + n + " m" + (k == 2 ? " TYPE_FWD=1 RBASE=0 TYPE_THERM=2" : "") + "\n";
    }
    return s + ".model m bjtplugin TYPE_DYN=1 C0_BE=10p C0_BC=2p TAU_BE=10n\n";
}

// The circuit of a transient step, loaded at unknowns away from zero.
std::unique_ptr<simtest::BuiltCircuit> Loaded(bool eliminate) {
    auto b = simtest::BuildCircuit(Cells() + ".tran 0.1u 6u\n", host::Family::Transient, eliminate);
    for (std::size_t i = 0; i + 1 < b->x.size(); ++i) b->x[i] = 0.3 + 0.01 * static_cast<double>(i % 7);
    b->ctx.transient = true;
    b->ctx.time = 1e-6;
    b->ctx.alpha = 1e8;
    b->ctx.x = b->x.data();
    b->ctx.state = b->state.data();
    b->ctx.state_hat = b->hat.data();
    EXPECT_TRUE(b->circuit.Load(b->ctx, 1e-9)) << b->ctx.problem;
    EXPECT_TRUE(b->circuit.Factor());
    return b;
}

TEST(EliminationTest, SolvesThroughEliminatedUnknownsSolveTheWholeMatrix) {
    const auto whole = Loaded(false), eliminated = Loaded(true);
    sim::Circuit &w = whole->circuit, &e = eliminated->circuit;
    ASSERT_EQ(w.size(), e.size());
    ASSERT_LT(e.pattern().dimension(), w.pattern().dimension());
    const std::size_t n = static_cast<std::size_t>(w.size());

    // Each row of A x - b against the magnitudes of its terms, A the whole
    // matrix: a backward error far below what Newton's residual test
    // accepts. Not that of the whole matrix's factors (1e-12 here): what is
    // left on a connector behind a small base or collector resistance is a
    // difference of that resistance's large conductance with itself (2.4e-8
    // at worst here).
    const auto expect_solves = [&](const std::vector<double> &x, const std::vector<double> &b, const char *what) {
        std::vector<double> r(b.begin(), b.begin() + static_cast<long>(n)), size(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) size[i] = std::fabs(b[i]);
        const sim::Pattern &p = w.pattern();
        for (int col = 0; col < p.dimension(); ++col)
            for (int k = p.ap()[col]; k < p.ap()[col + 1]; ++k) {
                const std::size_t row = static_cast<std::size_t>(p.ai()[k]);
                const double term = w.a()[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(col)];
                r[row] -= term;
                size[row] += std::fabs(term);
            }
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_LE(std::fabs(r[i]), 1e-7 * size[i]) << what << ": " << w.unknowns()[i].name;
    };
    // The Newton step, its right-hand side eliminated while loading (before
    // any other solve, which eliminates its own).
    std::vector<double> step(n + 1, 0.0), minus_f(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) minus_f[i] = -w.f()[i];
    e.SolveNewtonStep(step.data());
    e.RunParts([&](int part) {
        for (sim::EliminatingDevice *d : e.PartEliminating(part)) d->BackSubstitute(step.data());
    });
    expect_solves(step, minus_f, "the Newton step");
    // Any right-hand side (the rounding estimates of Newton's update test).
    std::vector<double> b(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::sin(1.0 + static_cast<double>(i)) * (i % 3 == 0 ? 1e-3 : 1.0);
    std::vector<double> x = b;
    e.Solve(x.data());
    expect_solves(x, b, "a right-hand side");
}

// Eliminating the instances' internal unknowns inside them changes only the
// rounding of the solve.
TEST_F(SimTest, EliminatedInternalUnknownsGiveTheSameSolution) {
    const std::string netlist = Cells() + ".op\n.dc VDC 0 20 5\n";
    eliminate = false;
    const auto kept = Run(netlist);
    eliminate = true;
    const auto eliminated = Run(netlist);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(eliminated.size(), 2u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const simtest::Table a = simtest::ReadCsv(kept[i].csv), b = simtest::ReadCsv(eliminated[i].csv);
        ASSERT_EQ(a.names, b.names);
        ASSERT_EQ(a.rows.size(), b.rows.size());
        for (std::size_t r = 0; r < a.rows.size(); ++r)
            for (std::size_t c = 0; c < a.names.size(); ++c)
                EXPECT_NEAR(a.rows[r][c], b.rows[r][c], 1e-9 * std::fabs(a.rows[r][c]) + 1e-15)
                    << kept[i].kind << " row " << r << " " << a.names[c];
    }
}

} // namespace
