/*
 * Takes the internal unknowns of one plug-in instance out of the circuit's equations by factoring
 * a small local matrix, which leaves the circuit matrix with couplings between connectors alone.
 * Start lays out the local matrix, then Declare and Bind tie the connector pairs to the circuit's
 * pattern. EliminateRows loads, factors and forward-eliminates; once the circuit has solved for
 * the connectors, Back recovers the internal unknowns. Forward repeats the elimination for another
 * right side with the factors already there. Both forward paths leave their result in local_b_,
 * which Back reads, so a Back belongs to the latest of them.
 */
#include "host/sim/plugin/elimination.h"

#include "host/sim/plugin/stamping.h"
#include "host/sim/solve/newton.h"

namespace sim {

// Returns the global numbers of the unknowns to eliminate, or an empty list when the instance does
// not qualify. Connectors come first in the local numbering: with 5 unknowns and 3 connectors,
// locals 3 and 4 are eliminated.
std::vector<int> InstanceElimination::Start() {
    if (g_.family == host::Family::Ac || g_.unknowns <= g_.connectors || !g_.set_up ||
        g_.unknowns > LocalElimination::kMostUnknowns)
        return {};
    const int n = g_.unknowns, connectors = g_.connectors;
    on_ground_.assign(static_cast<std::size_t>(n), 0);
    std::vector<bool> own(static_cast<std::size_t>(n), false);
    std::vector<std::pair<int, int>> positions;
    std::vector<int> unknowns;
    for (int k = 0; k < n; ++k) {
        // A negative global number means ground, which has neither row nor column.
        on_ground_[static_cast<std::size_t>(k)] = g_.Global(k) < 0;
        own[static_cast<std::size_t>(k)] = k >= connectors;
        if (k >= connectors) unknowns.push_back(g_.Global(k));
    }
    // Every position the instance stamps: entries, gmin across the
    // junctions, the internal nodes' shunt, the connectors' pairs.
    const auto stamped = [&](int row, int col) {
        if (on_ground_[static_cast<std::size_t>(row)] || on_ground_[static_cast<std::size_t>(col)]) return false;
        positions.emplace_back(row, col);
        return true;
    };
    for (int k = 0; k < g_.entries; ++k)
        stamped(g_.entry_row[static_cast<std::size_t>(k)], g_.entry_col[static_cast<std::size_t>(k)]);
    const JunctionNodes *pairs = PluginJunctionNodes(g_.family);
    for (int j = 0; j < kJunctionPairs; ++j) {
        const int a = pairs[j].anode, c = pairs[j].cathode;
        // A pair may name a node this instance does not have, hence the test against n.
        if (a < n && c < n) stamped(a, a), stamped(a, c), stamped(c, a), stamped(c, c);
    }
    shunted_nodes_.clear();
    for (int k = connectors; k < n; ++k)
        if (PluginUnknownTraits(g_.family, k).node) shunted_nodes_.push_back(k), stamped(k, k);
    remaining_.clear();
    // Every connector pair off ground is kept, even without an entry of its own, because
    // elimination fills it in: an internal node tied to connectors 0 and 2 couples them. Three
    // connectors give 9 pairs, or 4 with one on ground.
    for (int i = 0; i < connectors; ++i)
        for (int j = 0; j < connectors; ++j)
            if (stamped(i, j)) remaining_.emplace_back(i, j);
    local_.Setup(n, own, positions);
    // Ground positions map to the trash element, so that LoadLocal can add without testing.
    const auto index = [&](int row, int col) {
        return on_ground_[static_cast<std::size_t>(row)] || on_ground_[static_cast<std::size_t>(col)]
                   ? LocalElimination::kTrash
                   : local_.Index(row, col);
    };
    entry_position_.resize(static_cast<std::size_t>(g_.entries));
    for (int k = 0; k < g_.entries; ++k)
        entry_position_[static_cast<std::size_t>(k)] =
            index(g_.entry_row[static_cast<std::size_t>(k)], g_.entry_col[static_cast<std::size_t>(k)]);
    for (int j = 0; j < kJunctionPairs; ++j) {
        const int a = pairs[j].anode, c = pairs[j].cathode;
        if (a >= n || c >= n) continue;
        gmin_positions_[j][0] = index(a, a), gmin_positions_[j][1] = index(a, c);
        gmin_positions_[j][2] = index(c, a), gmin_positions_[j][3] = index(c, c);
    }
    shunt_positions_.clear();
    for (int k : shunted_nodes_) shunt_positions_.push_back(index(k, k));
    remaining_position_.clear();
    for (const auto &[i, j] : remaining_) remaining_position_.push_back(index(i, j));
    local_b_.assign(static_cast<std::size_t>(n), 0.0);
    local_x_.assign(static_cast<std::size_t>(n), 0.0);
    active_ = true;
    return unknowns;
}

void InstanceElimination::Declare(Pattern &p) const {
    for (const auto &[i, j] : remaining_) p.Add(g_.Global(i), g_.Global(j));
}

// Slots follow the order of remaining_, as do remaining_position_ and the matrix part of the
// share; the three must stay in step.
void InstanceElimination::Bind(const Pattern &p) {
    remaining_slot_.clear();
    for (const auto &[i, j] : remaining_) remaining_slot_.push_back(p.Slot(g_.Global(i), g_.Global(j)));
}

EliminatingDevice::ConnectorShare InstanceElimination::Share() const {
    if (!active_) return {};
    return {std::vector<int>(g_.global.begin(), g_.global.begin() + g_.connectors), remaining_slot_};
}

bool InstanceElimination::LoadLocal(const LoadContext &ctx, std::string *problem) {
    // Only adds, so the values must be cleared first; Factor receives it too.
    const auto load = [&](double *a) {
        const int *position = entry_position_.data();
        for (int k = 0; k < g_.entries; ++k) a[position[k]] += g_.values[k];
        if (ctx.gmin > 0)
            for (const int *p : gmin_positions_) {
                const double g = ctx.gmin;
                a[p[0]] += g, a[p[1]] -= g, a[p[2]] -= g, a[p[3]] += g;
            }
        if (ctx.node_shunt > 0)
            for (int p : shunt_positions_) a[p] += ctx.node_shunt;
    };
    local_.Clear();
    load(local_.values());
    int singular = -1;
    if (local_.Factor(&singular, load)) return true;
    // The singular index is a local number; while it stays -1 the message gets an empty name.
    const bool thermal = singular >= 0 && PluginUnknownTraits(g_.family, singular).kind == Quantity::Thermal;
    *problem = SingularMatrixProblem(
        singular >= 0 ? g_.name + "." + g_.LocalName(singular) + " (plug-in instance " + g_.name + ")" : std::string(),
        thermal);
    return false;
}

bool InstanceElimination::EliminateRows(const LoadContext &ctx, const InstanceStamp &rows, std::string *problem) {
    const int n = g_.unknowns, c = g_.connectors;
    const double *row_f = rows.row_f(), *row_scale = rows.row_scale(), *row_noise = rows.row_noise();
    // Internal residuals go straight into the circuit's vectors, so internal unknowns must have
    // global numbers of 0 or more. Connector residuals travel in the share instead.
    for (int k = c; k < n; ++k) {
        const int row = g_.Global(k);
        ctx.f[row] = row_f[k], ctx.f_scale[row] = row_scale[k], ctx.f_noise[row] = row_noise[k];
    }
    rows.SetTemperatureStiffness(ctx);
    if (!LoadLocal(ctx, problem)) return false;
    double *b = local_b_.data();
    // The right side is the negated residual; connector rows start at zero because their own
    // residual is handed over separately.
    for (int k = 0; k < n; ++k) b[k] = k < c ? 0.0 : -row_f[k];
    ForwardLocal();
    // What the circuit reads of the instance, side by side: the calling
    // thread then fetches a few cache lines of each instance, not its
    // working arrays.
    double *share = share_;
    // With 3 connectors, residuals take 0 to 2, scales 3 to 5, noise 6 to 8, and the reduced
    // matrix starts at 12.
    for (int k = 0; k < c; ++k) share[k] = row_f[k], share[c + k] = row_scale[k], share[2 * c + k] = row_noise[k];
    const double *a = local_.values();
    for (std::size_t m = 0; m < remaining_.size(); ++m) share[4 * c + static_cast<int>(m)] = a[remaining_position_[m]];
    return true;
}

// Needs the factors of a successful LoadLocal. Unlike EliminateRows, it takes the right side with
// its sign unchanged.
void InstanceElimination::Forward(const double *rhs) {
    double *b = local_b_.data();
    for (int k = 0; k < g_.unknowns; ++k) b[k] = k >= g_.connectors ? rhs[g_.Global(k)] : 0.0;
    ForwardLocal();
}

// From the internal rows as the last forward elimination left them.
void InstanceElimination::Back(double *x) {
    double *local = local_x_.data();
    // The connectors' solution must already be in x; grounded ones count as 0.
    for (int k = 0; k < g_.connectors; ++k) local[k] = on_ground_[static_cast<std::size_t>(k)] ? 0.0 : x[g_.Global(k)];
    local_.Backward(local_b_.data(), local);
    for (int k = g_.connectors; k < g_.unknowns; ++k) x[g_.Global(k)] = local[k];
}

} // namespace sim
