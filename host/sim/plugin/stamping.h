// An instance's part of the circuit's equations. Its rows follow the row
// convention of the plug-in:
//   sum(plain v * x) + sum(time-derivative v / alpha * dx/dt) = r,
// with Newton-only entries in the Jacobian alone. After each evaluate the
// rows are summed here (residual, size of the terms, rounding bound) and,
// for an instance that keeps its unknowns in the circuit's matrix, stamped
// into it through slots resolved once; gmin lies across its junctions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/sim/plugin/instance_geometry.h"
#include "host/sim/plugin/layout_traits.h"
#include "host/sim/solve/device.h"

namespace sim {

class InstanceStamp {
  public:
    explicit InstanceStamp(const InstanceGeometry &g) : g_(g) {}

    // Once the instance's unknowns are known (construction): the circuit
    // nodes across which gmin goes.
    void PlaceJunctionGmin();
    // Once the pattern is known (setup).
    void Setup();

    // The rows as the evaluate left them, with gmin across the junctions and
    // the shunt of the given internal nodes; false with *problem set when a
    // residual or an entry is not finite.
    bool SumRows(const LoadContext &ctx, const std::vector<int> &shunted, std::string *problem);
    // Each row's residual, the size of its terms and its rounding bound.
    const double *row_f() const { return row_f_.data(); }
    const double *row_scale() const { return row_scale_.data(); }
    const double *row_noise() const { return row_noise_.data(); }

    // The instance's entries and gmin in the circuit's matrix.
    void Declare(Pattern &p) const;
    void Bind(const Pattern &p);
    // Entries, rows and gmin into the circuit's matrix and rows. The sums
    // do not depend on how the evaluations were spread over threads.
    void Stamp(LoadContext &ctx) const;
    // What the stiffness of the temperature rows is (LoadContext::f_stiffness).
    void SetTemperatureStiffness(const LoadContext &ctx) const;
    void AddRowsRounding(const double *bound, double *tol) const;
    // The AC family's complex entries and gmin.
    bool LoadAc(AcContext &ctx) const;

  private:
    struct Term {
        int entry, row, col;
    };
    void ClassifyEntries();
    std::string NotFiniteProblem() const;
    const InstanceGeometry &g_;
    std::vector<int> slot_; // entry -> matrix slot
    std::vector<uint8_t> classified_flags_;
    // The plain entries row by row (row k's from plain_start_[k] to
    // plain_start_[k + 1]), each row summed in registers; then those of time
    // derivatives and those of Newton only, each in the plug-in's order. A
    // row's terms are added in the order of a sum over the entries by kind.
    std::vector<Term> plain_terms_, rate_terms_, newton_terms_;
    std::vector<int> plain_start_;
    std::vector<double> row_f_, row_scale_, row_noise_;
    struct TemperatureRow {
        int row;
        std::vector<int> diagonal; // its entries on the diagonal
    };
    std::vector<TemperatureRow> temperature_rows_;
    // gmin across the junctions: circuit nodes of each pair, and the slots
    // (aa, ac, ca, cc) of each; ground (-1) for a pair the family lacks.
    int gmin_nodes_[kJunctionPairs][2] = {{-1, -1}, {-1, -1}};
    int gmin_slots_[kJunctionPairs][4] = {};
};

} // namespace sim
