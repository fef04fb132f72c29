// The sparse LU: rows with no diagonal, pivot order kept until it degrades,
// singular matrices, and fill that grows with the circuit as the circuit
// does.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <klu.h>

#include "host/sim/solve/sparse.h"
#include "sim_fixture.h"

namespace {

struct Entry {
    int row, col;
    double value;
};

// A pattern of the given entries and their values by slot.
struct Matrix {
    sim::Pattern pattern;
    std::vector<Entry> entries;
    std::vector<double> values;
    Matrix(int n, std::vector<Entry> e) : pattern(n), entries(std::move(e)) {
        for (const Entry &x : entries) pattern.Add(x.row, x.col);
        pattern.Finish();
        Set(entries);
    }
    void Set(const std::vector<Entry> &e) {
        values.assign(static_cast<std::size_t>(pattern.nonzeros()) + 1, 0.0);
        for (const Entry &x : e) values[static_cast<std::size_t>(pattern.Slot(x.row, x.col))] += x.value;
    }
    // Largest |A x - b| relative to the sum of the magnitudes of its terms.
    double Residual(const std::vector<double> &x, const std::vector<double> &b) const {
        std::vector<double> r(b), size(b.size(), 0.0);
        for (int c = 0; c < pattern.size(); ++c)
            for (int p = pattern.ap()[c]; p < pattern.ap()[c + 1]; ++p) {
                const std::size_t row = static_cast<std::size_t>(pattern.ai()[p]);
                r[row] -= values[static_cast<std::size_t>(p)] * x[static_cast<std::size_t>(c)];
                size[row] += std::fabs(values[static_cast<std::size_t>(p)] * x[static_cast<std::size_t>(c)]);
            }
        double worst = 0;
        for (std::size_t i = 0; i < r.size(); ++i) worst = std::max(worst, std::fabs(r[i]) / (size[i] + std::fabs(b[i])));
        return worst;
    }
};

std::vector<double> Solve(sim::SparseLu &lu, const std::vector<double> &b) {
    std::vector<double> x(b);
    lu.Solve(x.data());
    return x;
}

// Circuits in the solver's terms. A voltage source between node 0 and
// ground: its branch row has no diagonal. A constraint row tying two node
// voltages with the current through the tie in both node rows, as the
// plug-in's base and collector ties are; entries from 1e-12 to 1e9.
TEST(SparseLuTest, RowsWithoutDiagonalSolveWithLittleOrNoFill) {
    struct Case {
        std::string name;
        int n;
        std::vector<Entry> entries;
        int off_diagonal_pivots; // -1: as pivoting finds
        int fill;                // entries of L+U beyond those of A
    };
    const std::vector<Case> cases = {
        {"source and resistor", 2, {{0, 0, 1e-3}, {0, 1, 1}, {1, 0, 1}}, 0, 0},
        {"tie between two nodes",
         3,
         {{0, 0, 1e-3}, {1, 1, 1e-9}, {0, 2, 1}, {1, 2, -1}, {2, 0, 1}, {2, 1, -1}},
         -1,
         1},
        {"wide range",
         4,
         {{0, 0, 1e9}, {0, 1, -1e9}, {1, 0, -1e9}, {1, 1, 1e9 + 1e-12}, {1, 3, 1}, {3, 1, 1}, {2, 2, 1e-12},
          {2, 0, 1e-12}, {0, 2, 1e-12}},
         -1,
         1},
    };
    for (const Case &c : cases) {
        Matrix m(c.n, c.entries);
        sim::SparseLu lu;
        lu.Analyze(m.pattern);
        ASSERT_TRUE(lu.Factor(m.values.data())) << c.name;
        std::vector<double> b(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) b[static_cast<std::size_t>(i)] = 1.0 + i;
        EXPECT_LT(m.Residual(Solve(lu, b), b), 1e-14) << c.name;
        const sim::LuStatistics &s = lu.statistics();
        EXPECT_EQ(s.nonzeros, static_cast<int>(c.entries.size())) << c.name << ": no diagonal added";
        EXPECT_LE(s.factor_nonzeros, s.nonzeros + c.fill) << c.name;
        if (c.off_diagonal_pivots >= 0) {
            EXPECT_EQ(s.off_diagonal_pivots, c.off_diagonal_pivots) << c.name;
        }
    }
}

// The pivot order of the first factorisation is kept while its pivots stay
// good; a pivot that becomes small brings a full factorisation, and either
// way the solution is as accurate.
TEST(SparseLuTest, RefactorisationKeepsThePivotOrderUntilAPivotDegrades) {
    Matrix m(2, {{0, 0, 4}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}});
    sim::SparseLu lu;
    lu.Analyze(m.pattern);
    const std::vector<double> b = {1, 2};
    struct Step {
        double a00;
        long full, refactored, refused;
    };
    const Step steps[] = {
        {4, 1, 0, 0},     // first: pivoting
        {5, 1, 1, 0},     // similar values: same order
        {1e-14, 2, 1, 1}, // tiny kept pivot: refused, pivoted again
        {1e-14, 2, 2, 1}, // the new order serves
    };
    for (const Step &s : steps) {
        m.Set({{0, 0, s.a00}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}});
        ASSERT_TRUE(lu.Factor(m.values.data())) << s.a00;
        EXPECT_LT(m.Residual(Solve(lu, b), b), 1e-15) << s.a00;
        EXPECT_EQ(lu.statistics().full_factorisations, s.full) << s.a00;
        EXPECT_EQ(lu.statistics().refactorisations, s.refactored) << s.a00;
        EXPECT_EQ(lu.statistics().refused_refactorisations, s.refused) << s.a00;
    }
}

// Refactorisations and solves in the kept pivot order give KLU's own
// factors and solutions bit for bit: matrices of diagonal blocks (one to
// six unknowns, off-diagonal pivots among them) coupled above the
// diagonal, rows and columns shuffled, values changed between
// factorisations as a Newton iteration changes them.
TEST(SparseLuTest, KeptPivotOrderSolvesAsKluDoesBitForBit) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    int factored_count = 0, off_diagonal_pivots = 0, blocks = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Entry> entries;
        int n = 0;
        std::vector<int> block_of;
        while (n < 30) {
            const int size = 1 + static_cast<int>(random() % 6);
            for (int r = n; r < n + size; ++r)
                for (int c = n; c < n + size; ++c)
                    if (r == c || random() % 2 == 0) entries.push_back({r, c, 0});
            for (int c = n; c < n + size; ++c)
                if (n > 0 && random() % 2 == 0) entries.push_back({static_cast<int>(random() % n), c, 0});
            n += size;
        }
        std::vector<int> row_order(static_cast<std::size_t>(n)), col_order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) row_order[static_cast<std::size_t>(i)] = col_order[static_cast<std::size_t>(i)] = i;
        std::shuffle(row_order.begin(), row_order.end(), random);
        std::shuffle(col_order.begin(), col_order.end(), random);
        for (Entry &e : entries)
            e.row = row_order[static_cast<std::size_t>(e.row)], e.col = col_order[static_cast<std::size_t>(e.col)];
        const auto values = [&](double spread) {
            std::vector<Entry> v = entries;
            for (Entry &e : v) e.value = std::pow(10.0, 3 * spread * uniform(random)) * (uniform(random) < 0 ? -1 : 1);
            return v;
        };
        Matrix m(n, values(1.0));

        klu_common common;
        klu_defaults(&common);
        common.btf = 1, common.ordering = 0, common.scale = -1, common.tol = 1e-3;
        std::vector<int> ap = m.pattern.ap(), ai = m.pattern.ai();
        klu_symbolic *symbolic = klu_analyze(n, ap.data(), ai.data(), &common);
        ASSERT_NE(symbolic, nullptr);
        const auto scaled = [&](const std::vector<double> &v) {
            std::vector<double> rs(static_cast<std::size_t>(n), 0.0), out(ai.size());
            for (std::size_t p = 0; p < ai.size(); ++p) rs[ai[p]] = std::max(rs[ai[p]], std::fabs(v[p]));
            for (double &r : rs) r = 1.0 / (r == 0.0 ? 1.0 : r);
            for (std::size_t p = 0; p < ai.size(); ++p) out[p] = v[p] * rs[ai[p]];
            return std::make_pair(out, rs);
        };
        sim::SparseLu lu;
        lu.Analyze(m.pattern);
        const bool factored = lu.Factor(m.values.data());
        klu_numeric *numeric = klu_factor(ap.data(), ai.data(), scaled(m.values).first.data(), symbolic, &common);
        ASSERT_EQ(factored, numeric != nullptr && common.status == KLU_OK) << trial;
        if (factored) {
            ++factored_count;
            off_diagonal_pivots += lu.statistics().off_diagonal_pivots;
            blocks += lu.statistics().blocks;
            EXPECT_TRUE(lu.kept_order()) << trial;
            for (int change = 0; change < 3; ++change) {
                // Within a few per cent: the pivots stay good.
                std::vector<Entry> next = m.entries;
                for (Entry &e : next) e.value *= 1.0 + 0.05 * uniform(random);
                m.entries = next;
                m.Set(next);
                ASSERT_TRUE(lu.Factor(m.values.data())) << trial;
                const auto [a, rs] = scaled(m.values);
                ASSERT_TRUE(klu_refactor(ap.data(), ai.data(), const_cast<double *>(a.data()), symbolic, numeric, &common));
                std::vector<double> b(static_cast<std::size_t>(n));
                for (double &x : b) x = uniform(random);
                std::vector<double> expected = b;
                for (int i = 0; i < n; ++i) expected[static_cast<std::size_t>(i)] *= rs[static_cast<std::size_t>(i)];
                klu_solve(symbolic, numeric, n, 1, expected.data(), &common);
                const std::vector<double> x = Solve(lu, b);
                EXPECT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(double)), 0)
                    << "trial " << trial << ", change " << change;
            }
            EXPECT_EQ(lu.statistics().full_factorisations, 1) << trial;
        }
        klu_free_numeric(&numeric, &common);
        klu_free_symbolic(&symbolic, &common);
    }
    EXPECT_GE(factored_count, 30) << "most shuffled matrices are regular";
    EXPECT_GT(off_diagonal_pivots, factored_count) << "pivoting away from the diagonal";
    EXPECT_GT(blocks, 5 * factored_count) << "several blocks per matrix";
}

TEST(SparseLuTest, SingularMatricesNameTheirColumn) {
    struct Case {
        std::string name;
        int n;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases = {
        {"empty column", 2, {{0, 0, 1}, {1, 0, 1}}},
        {"two equal rows", 2, {{0, 0, 1}, {0, 1, 2}, {1, 0, 1}, {1, 1, 2}}},
        {"two sources in parallel", 3, {{0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {2, 0, 1}}},
    };
    for (const Case &c : cases) {
        Matrix m(c.n, c.entries);
        sim::SparseLu lu;
        lu.Analyze(m.pattern);
        EXPECT_FALSE(lu.Factor(m.values.data())) << c.name;
        EXPECT_GE(lu.singular_column(), 0) << c.name;
    }
}

TEST(SparseLuTest, ComplexValuesSolveLikeTheRealOnes) {
    // A node with admittance y fed by a source of 1 + 0.5j: the branch row
    // has no diagonal; v = 1 + 0.5j and the branch current is -y v.
    Matrix m(2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    std::vector<double> a(2 * m.values.size(), 0.0);
    const std::complex<double> y(2e-3, 5e-3);
    a[2 * static_cast<std::size_t>(m.pattern.Slot(0, 0))] = y.real();
    a[2 * static_cast<std::size_t>(m.pattern.Slot(0, 0)) + 1] = y.imag();
    a[2 * static_cast<std::size_t>(m.pattern.Slot(0, 1))] = 1;
    a[2 * static_cast<std::size_t>(m.pattern.Slot(1, 0))] = 1;
    sim::SparseLu lu;
    lu.Analyze(m.pattern);
    ASSERT_TRUE(lu.FactorComplex(a.data()));
    std::vector<double> rhs = {0, 0, 1, 0.5}; // 1 + 0.5j on the branch row
    lu.SolveComplex(rhs.data());
    const std::complex<double> v(rhs[0], rhs[1]), i(rhs[2], rhs[3]);
    EXPECT_LT(std::abs(v - std::complex<double>(1, 0.5)), 1e-15);
    EXPECT_LT(std::abs(i + y * std::complex<double>(1, 0.5)), 1e-15);
}

// Half-bridge cells of plug-in instances, each with its own load: the
// factors stay within a small factor of the matrix, and both grow as the
// cell count does.
class FillTest : public simtest::SimTest {};

TEST_F(FillTest, SwitchCellsFillInProportionToTheirCount) {
    const std::string model =
        ".model sw bjtplugin TYPE_BJT=1 TYPE_FWD=1 TYPE_DYN=1 TYPE_THERM=0 BN0=100 BI0=2 VEARLY=1e3\n"
        "+ M_BJT=1.35 ISAT0_BJT=1e-14 RBASE=1 M_FWD=1.35 ISAT0_FWD=1e-14 RB_FWD=10m TEMPAMB=27 TEMP0=27\n"
        "+ C0_BE=1n VDIFF_BE=0.6 ALPHA_BE=0.5 DELTA_BE=0.6 C0_BC=100p VDIFF_BC=0.6 ALPHA_BC=0.5 DELTA_BC=0.1\n"
        "+ C0_CE=100p VDIFF_CE=0.6 ALPHA_CE=0.5 DELTA_CE=0.4 TAU_BE=50n TAU_BC=200n\n";
    sim::LuLog::Enable(true);
    sim::LuLog::Take();
    double per_cell = 0;
    for (int cells : {1, 4, 16}) {
        std::string netlist = "switch cells\nVDC vdc 0 DC 100\nVG g 0 PULSE(-5 5 1u 200n 200n 2u 5u)\n";
        for (int k = 1; k <= cells; ++k) {
            const std::string s = std::to_string(k);
            netlist += "L" + s + " vdc load" + s + " 1m\nRS" + s + " load" + s + " mid" + s + " 5\nRB" + s + " g b" +
                       s + " 20\nN" + s + "a b" + s + " 0 mid" + s + " sw\nN" + s + "b top" + s + " mid" + s +
                       " vdc sw\nRBH" + s + " top" + s + " mid" + s + " 1\n";
        }
        Run(netlist + model + ".tran 0.1u 3u\n.end\n");
        const std::vector<sim::LuStatistics> log = sim::LuLog::Take();
        ASSERT_EQ(log.size(), 1u) << cells;
        const sim::LuStatistics &s = log[0];
        EXPECT_LE(s.factor_nonzeros, 1.2 * s.nonzeros) << cells << " cells";
        EXPECT_LE(s.largest_block, 30) << cells << " cells: one device's block at most";
        EXPECT_GT(s.refactorisations, 10 * s.full_factorisations) << cells << " cells";
        if (cells == 1) per_cell = static_cast<double>(s.factor_nonzeros);
        EXPECT_LE(static_cast<double>(s.factor_nonzeros), 1.05 * per_cell * cells) << cells << " cells";
    }
    sim::LuLog::Enable(false);
}

} // namespace
