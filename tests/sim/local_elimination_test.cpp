// Elimination of a device's own unknowns: the Schur complement solved with
// back substitution gives the solution of the whole system, with pivots off
// the diagonal, pivots that go bad between factorisations, and a singular
// block named.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/sim/solve/local_elimination.h"

namespace {

struct Entry {
    int row, col;
    double value;
};

struct System {
    const char *what;
    int size;
    std::vector<bool> is_private;
    std::vector<Entry> entries;
};

// Dense Gaussian elimination with partial pivoting, for the Schur complement.
std::vector<double> DenseSolve(int n, const std::vector<Entry> &entries, std::vector<double> b) {
    std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
    for (const Entry &e : entries) a[static_cast<std::size_t>(e.row * n + e.col)] += e.value;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i < n; ++i) {
            const double l = a[i * n + k] / a[k * n + k];
            for (int j = k; j < n; ++j) a[i * n + j] -= l * a[k * n + j];
            b[i] -= l * b[k];
        }
    }
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < n; ++j) s -= a[k * n + j] * x[j];
        x[k] = s / a[k * n + k];
    }
    return x;
}

// Factors, solves the Schur complement densely, back-substitutes: the
// solution of the whole system.
std::vector<double> EliminatedSolve(sim::LocalElimination &e, const System &s, const std::vector<Entry> &entries,
                                    const std::vector<double> &b, bool *factored) {
    e.Clear();
    const auto load = [&](double *a) {
        for (const Entry &x : entries) a[e.Index(x.row, x.col)] += x.value;
    };
    load(e.values());
    int singular = -1;
    *factored = e.Factor(&singular, load);
    std::vector<double> rhs(static_cast<std::size_t>(s.size), 0.0), x(rhs);
    if (!*factored) return x;
    for (int k = 0; k < s.size; ++k)
        if (s.is_private[k]) rhs[k] = b[k];
    e.Forward(rhs.data());
    std::vector<int> shared;
    for (int k = 0; k < s.size; ++k)
        if (!s.is_private[k]) shared.push_back(k);
    std::vector<Entry> schur;
    std::vector<double> schur_b;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        schur_b.push_back(b[shared[i]] + rhs[shared[i]]);
        for (std::size_t j = 0; j < shared.size(); ++j) {
            const int index = e.Index(shared[i], shared[j]);
            if (index >= 0) schur.push_back({static_cast<int>(i), static_cast<int>(j), e.values()[index]});
        }
    }
    const std::vector<double> xq = DenseSolve(static_cast<int>(shared.size()), schur, schur_b);
    for (std::size_t i = 0; i < shared.size(); ++i) x[shared[i]] = xq[i];
    e.Backward(rhs.data(), x.data());
    return x;
}

void Prepare(sim::LocalElimination &e, const System &s) {
    std::vector<std::pair<int, int>> positions;
    for (const Entry &x : s.entries) positions.emplace_back(x.row, x.col);
    // The shared block is dense, as a device declares it.
    for (int i = 0; i < s.size; ++i)
        for (int j = 0; j < s.size; ++j)
            if (!s.is_private[i] && !s.is_private[j]) positions.emplace_back(i, j);
    e.Setup(s.size, s.is_private, positions);
}

std::vector<double> Rhs(int n) {
    std::vector<double> b;
    for (int k = 0; k < n; ++k) b.push_back(1.0 + 0.37 * k - 0.05 * k * k);
    return b;
}

// Backward error: each row of A x - b against the magnitudes of its terms,
// what a stable elimination keeps at the rounding of the arithmetic.
void ExpectSolved(const std::vector<Entry> &entries, const std::vector<double> &x, const std::vector<double> &b,
                  const char *what) {
    std::vector<double> r(b), size(b.size(), 0.0);
    for (std::size_t k = 0; k < b.size(); ++k) size[k] = std::fabs(b[k]);
    for (const Entry &e : entries) {
        r[e.row] -= e.value * x[e.col];
        size[e.row] += std::fabs(e.value * x[e.col]);
    }
    for (std::size_t k = 0; k < b.size(); ++k) EXPECT_LE(std::fabs(r[k]), 1e-14 * size[k]) << what << ", row " << k;
}

const std::vector<System> &Systems() {
    static const std::vector<System> systems = {
        // Two nodes shared, each with a conductance to ground; a resistor to
        // an internal node, a current unknown whose row has no diagonal (a
        // 0 V source between node 0 and node 2).
        {"ammeter and resistor", 5, {false, false, true, true, true},
         {{0, 0, 1e-2}, {1, 1, 1e-2}, {0, 4, 1.0}, {2, 4, -1.0}, {4, 0, 1.0}, {4, 2, -1.0}, {2, 2, 1e-3}, {2, 3, -1e-3}, {3, 2, -1e-3},
          {3, 3, 2e-3}, {3, 1, -1e-3}, {1, 3, -1e-3}, {1, 1, 1e-3}}},
        // A charge row and a junction row of widely different scales, and a
        // private block that couples to both shared unknowns.
        {"scales and coupling", 6, {false, true, true, false, true, true},
         {{0, 0, 1e-2}, {0, 1, -1e-2}, {1, 0, -1e-2}, {1, 1, 1e-2 + 1e-9}, {1, 2, 1.0}, {2, 1, -4e-2},
          {2, 2, 1.0}, {2, 3, 4e-2}, {3, 2, -1.0}, {3, 3, 1e-6}, {4, 4, 1.0}, {4, 1, -1e-12}, {1, 5, 1e3},
          {5, 5, 1.0}, {5, 1, -1e-12}, {5, 3, 1e-12}, {3, 5, -1e3}}},
    };
    return systems;
}

TEST(LocalEliminationTest, SchurComplementAndBackSubstitutionSolveTheWholeSystem) {
    for (const System &s : Systems()) {
        sim::LocalElimination e;
        Prepare(e, s);
        bool factored = false;
        const std::vector<double> b = Rhs(s.size);
        ExpectSolved(s.entries, EliminatedSolve(e, s, s.entries, b, &factored), b, s.what);
        EXPECT_TRUE(factored) << s.what;
        // Refactored with the kept pivots at other values.
        std::vector<Entry> changed = s.entries;
        for (Entry &x : changed) x.value *= 1.0 + 0.1 * (x.row - x.col);
        ExpectSolved(changed, EliminatedSolve(e, s, changed, b, &factored), b, s.what);
    }
}

TEST(LocalEliminationTest, APivotThatGoesBadIsChosenAgain) {
    // Private rows 1 and 2 both reach columns 1 and 2; pivoting takes the
    // larger entries, which later become tiny against the others.
    const System s{"swap", 4, {false, true, true, false},
                   {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}, {1, 2, 0.1}, {2, 1, 0.1}, {2, 2, 1.0},
                    {2, 3, 1.0}, {3, 2, 1.0}, {3, 3, 1.0}}};
    sim::LocalElimination e;
    Prepare(e, s);
    bool factored = false;
    const std::vector<double> b = Rhs(s.size);
    EliminatedSolve(e, s, s.entries, b, &factored);
    ASSERT_TRUE(factored);
    std::vector<Entry> turned = s.entries;
    for (Entry &x : turned) {
        if (x.row == 1 && x.col == 1) x.value = 1e-9;
        if (x.row == 2 && x.col == 2) x.value = 1e-9;
        if ((x.row == 1 && x.col == 2) || (x.row == 2 && x.col == 1)) x.value = 1.0;
    }
    ExpectSolved(turned, EliminatedSolve(e, s, turned, b, &factored), b, "turned");
    EXPECT_TRUE(factored);
}

TEST(LocalEliminationTest, ASingularPrivateBlockNamesItsColumn) {
    // Private unknown 2 appears only in the shared row 0: no private row can
    // pivot on it.
    const System s{"singular", 3, {false, true, true}, {{0, 0, 1.0}, {0, 2, 1.0}, {1, 1, 1.0}, {1, 0, 1.0}, {2, 1, 1.0}}};
    sim::LocalElimination e;
    Prepare(e, s);
    e.Clear();
    for (const Entry &x : s.entries) e.values()[e.Index(x.row, x.col)] += x.value;
    int singular = -1;
    EXPECT_FALSE(e.Factor(&singular, [](double *) {}));
    EXPECT_EQ(singular, 2);
}

} // namespace
