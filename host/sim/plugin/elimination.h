// An instance's internal unknowns (internal nodes, branch and junction
// currents, charges, the thermal network) eliminated inside the instance
// before the circuit's matrix is factored, which then holds only what is
// left on its connectors. The local matrix holds every entry of the
// instance, gmin across its junctions and the node shunt of its internal
// nodes, over its unknowns; ground's row and column stay out (the circuit
// throws them away). What is left on the connectors goes to the circuit's
// matrix, all of their pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/sim/plugin/instance_geometry.h"
#include "host/sim/plugin/layout_traits.h"
#include "host/sim/solve/device.h"
#include "host/sim/solve/local_elimination.h"

namespace sim {

class InstanceStamp;

class InstanceElimination {
  public:
    explicit InstanceElimination(const InstanceGeometry &g) : g_(g) {}

    // After setup, before the circuit declares its pattern: the circuit
    // unknowns eliminated here, or none for an instance that keeps its
    // unknowns in the circuit's matrix (the AC family, one too large for
    // the local elimination's indices).
    std::vector<int> Start();
    bool active() const { return active_; }
    // The internal nodes the instance shunts itself.
    const std::vector<int> &shunted_nodes() const { return shunted_nodes_; }

    void Declare(Pattern &p) const;
    void Bind(const Pattern &p);
    EliminatingDevice::ConnectorShare Share() const;
    void PlaceShare(double *values) { share_ = values; }
    void Repivot() { local_.Repivot(); }

    // The rows of the internal unknowns are the instance's alone: set in the
    // circuit's residual here, and eliminated from the Newton step's
    // right-hand side; false with *problem set when the local matrix is
    // singular.
    bool EliminateRows(const LoadContext &ctx, const InstanceStamp &rows, std::string *problem);
    void Forward(const double *rhs);
    void Back(double *x);

  private:
    bool LoadLocal(const LoadContext &ctx, std::string *problem);
    // local_b_ holds a right-hand side on the internal rows: eliminates it
    // and keeps what that takes from the connectors' rows.
    void ForwardLocal() {
        double *b = local_b_.data();
        local_.Forward(b);
        double *taken = share_ + 3 * g_.connectors;
        for (int k = 0; k < g_.connectors; ++k) taken[k] = b[k];
    }
    const InstanceGeometry &g_;
    bool active_ = false;
    LocalElimination local_;
    std::vector<char> on_ground_;
    // Entry -> index of its value in the local matrix (the trash on ground),
    // the gmin and node-shunt indices, the connectors' pairs that the
    // circuit's matrix receives and their slots.
    std::vector<int> entry_position_;
    int gmin_positions_[kJunctionPairs][4] = {}; // the trash for a pair the family lacks
    std::vector<int> shunted_nodes_, shunt_positions_;
    std::vector<std::pair<int, int>> remaining_;
    std::vector<int> remaining_position_, remaining_slot_;
    std::vector<double> local_b_, local_x_;
    // The connectors' rows (residual, scale, rounding bound, what the last
    // forward elimination took from them: the Newton step's right-hand side
    // or another) and what is left of the matrix on them, in the circuit's
    // storage (PlaceShare, before any evaluate).
    double *share_ = nullptr;
};

} // namespace sim
