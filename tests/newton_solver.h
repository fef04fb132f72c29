// A small dense solver for tests that drive the plug-in the way a host does.
//
//   DenseSystem<Scalar>   A·x = B over double or std::complex<double>,
//                         Gaussian elimination with partial pivoting.
//   DeviceBlocks          the plug-in's blocks after an evaluate, as the host
//                         sees them; BlocksOf(instance) fills it.
//   AddNewtonStep         adds the device's Newton step by the row convention:
//                         a row states (plain entries)·x = r, and entries
//                         flagged 0x80 hold minus dr/dx, so the step solves
//                         (all entries)·dx = r − (plain entries)·x.
//                         Time-derivative (0x01) entries are left out: the
//                         solve is static (d/dt = 0).
//   AddAdmittances        adds complex entries (two doubles each) to A, for
//                         the linear small-signal family: A·V = I.
//   InjectCurrent         a current source into a node row of a Newton step.
//   FixUnknown            replaces a row of a Newton step by "x[k] = target".
//   SolveNewton           x += dx until every |dx_k| <= abs + rel·|x_k|.
//                         The default rel of 1e-6 sits above the round-off
//                         of a current formed across a milliohm resistance.
//
// Device unknown k sits at system index k + offset, so a test can place the
// device in a larger circuit.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/plugin_instance.h"

namespace testsolver {

template <class Scalar> class DenseSystem {
  public:
    explicit DenseSystem(int n) : n_(n), a_(static_cast<std::size_t>(n * n)), b_(n) {}

    int size() const { return n_; }
    void Clear() {
        std::fill(a_.begin(), a_.end(), Scalar(0));
        std::fill(b_.begin(), b_.end(), Scalar(0));
    }
    Scalar &A(int row, int column) { return a_[static_cast<std::size_t>(row * n_ + column)]; }
    Scalar &B(int row) { return b_[static_cast<std::size_t>(row)]; }

    // The row becomes "1·x[row] = value".
    void ReplaceRow(int row, Scalar value) {
        for (int c = 0; c < n_; ++c) A(row, c) = Scalar(0);
        A(row, row) = Scalar(1);
        B(row) = value;
    }

    // Solves A·x = B into x (resized). False when a pivot is exactly zero.
    // A and B are used up.
    bool Solve(std::vector<Scalar> &x) {
        for (int k = 0; k < n_; ++k) {
            int pivot = k;
            for (int r = k + 1; r < n_; ++r)
                if (std::abs(A(r, k)) > std::abs(A(pivot, k))) pivot = r;
            if (A(pivot, k) == Scalar(0)) return false;
            if (pivot != k) {
                for (int c = 0; c < n_; ++c) std::swap(A(k, c), A(pivot, c));
                std::swap(B(k), B(pivot));
            }
            for (int r = k + 1; r < n_; ++r) {
                const Scalar factor = A(r, k) / A(k, k);
                if (factor == Scalar(0)) continue;
                for (int c = k; c < n_; ++c) A(r, c) -= factor * A(k, c);
                B(r) -= factor * B(k);
            }
        }
        x.assign(static_cast<std::size_t>(n_), Scalar(0));
        for (int k = n_ - 1; k >= 0; --k) {
            Scalar sum = B(k);
            for (int c = k + 1; c < n_; ++c) sum -= A(k, c) * x[static_cast<std::size_t>(c)];
            x[static_cast<std::size_t>(k)] = sum / A(k, k);
        }
        return true;
    }

  private:
    int n_;
    std::vector<Scalar> a_;
    std::vector<Scalar> b_;
};

struct DeviceBlocks {
    int unknown_count = 0;
    int entry_count = 0;
    const int32_t *rows = nullptr;
    const int32_t *columns = nullptr;
    const double *values = nullptr; // one double per entry; two in the AC family
    const uint8_t *flags = nullptr;
    const double *residuals = nullptr;
};

inline DeviceBlocks BlocksOf(host::PluginInstance &inst) {
    DeviceBlocks d;
    d.unknown_count = inst.UnknownCount();
    d.entry_count = inst.EntryCount();
    d.rows = inst.Rows();
    d.columns = inst.Columns();
    d.values = inst.Values();
    d.flags = inst.Flags();
    d.residuals = inst.Residuals();
    return d;
}

constexpr uint8_t kNewtonOnly = 0x80;
constexpr uint8_t kTimeDerivative = 0x01;

// x holds the device's unknowns (device numbering).
inline void AddNewtonStep(const DeviceBlocks &d, const std::vector<double> &x,
                          DenseSystem<double> &system, int offset = 0) {
    for (int r = 0; r < d.unknown_count; ++r) system.B(r + offset) += d.residuals[r];
    for (int k = 0; k < d.entry_count; ++k) {
        if (d.flags[k] & kTimeDerivative) continue;
        const int row = d.rows[k] + offset;
        const int column = d.columns[k] + offset;
        system.A(row, column) += d.values[k];
        if (!(d.flags[k] & kNewtonOnly))
            system.B(row) -= d.values[k] * x[static_cast<std::size_t>(d.columns[k])];
    }
}

inline void AddAdmittances(const DeviceBlocks &d, DenseSystem<std::complex<double>> &system,
                           int offset = 0) {
    for (int k = 0; k < d.entry_count; ++k)
        system.A(d.rows[k] + offset, d.columns[k] + offset) +=
            std::complex<double>(d.values[2 * k], d.values[2 * k + 1]);
}

// A source driving `current` into the node of row `row`.
inline void InjectCurrent(DenseSystem<double> &system, int row, double current) {
    system.B(row) += current;
}

// The node or unknown k is held at `target` (x in system numbering).
inline void FixUnknown(DenseSystem<double> &system, const std::vector<double> &x, int k,
                       double target) {
    system.ReplaceRow(k, target - x[static_cast<std::size_t>(k)]);
}

struct NewtonResult {
    bool converged = false;
    int iterations = 0;
};

// assemble(x, system) receives a cleared system and fills one Newton step at x.
template <class Assemble>
NewtonResult SolveNewton(std::vector<double> &x, Assemble assemble, int max_iterations = 200,
                         double rel = 1e-6, double abs = 1e-15) {
    DenseSystem<double> system(static_cast<int>(x.size()));
    std::vector<double> dx;
    NewtonResult result;
    while (result.iterations < max_iterations) {
        system.Clear();
        assemble(static_cast<const std::vector<double> &>(x), system);
        if (!system.Solve(dx)) return result;
        ++result.iterations;
        bool small = true;
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] += dx[k];
            if (!(std::fabs(dx[k]) <= abs + rel * std::fabs(x[k]))) small = false;
        }
        if (small) {
            result.converged = true;
            return result;
        }
    }
    return result;
}

} // namespace testsolver
