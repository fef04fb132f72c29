#include "host/sim/plugin/stamping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/sim/solve/sparse.h"

namespace sim {

namespace {

std::string NotFinite(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf"; }

// The sign bit set for an infinity or a NaN (all exponent bits set: one
// more carries out of the exponent), clear for every finite value; an OR of
// these over an array vectorises.
inline uint64_t NotFiniteBit(double v) {
    constexpr uint64_t kExponent = 0x7ff0000000000000ull, kExponentOne = 0x0010000000000000ull;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & kExponent) + kExponentOne;
}

int Grounded(int index, int n) { return index < 0 ? n : index; }

} // namespace

void InstanceStamp::PlaceJunctionGmin() {
    const JunctionNodes *junction_nodes = PluginJunctionNodes(g_.family);
    for (int j = 0; j < kJunctionPairs; ++j) {
        const JunctionNodes &pair = junction_nodes[j];
        if (pair.anode >= g_.unknowns || pair.cathode >= g_.unknowns) continue;
        gmin_nodes_[j][0] = g_.Global(pair.anode);
        gmin_nodes_[j][1] = g_.Global(pair.cathode);
    }
}

void InstanceStamp::Setup() {
    const std::size_t n = static_cast<std::size_t>(g_.unknowns);
    row_f_.assign(n, 0.0);
    row_scale_.assign(n, 0.0);
    row_noise_.assign(n, 0.0);
    ClassifyEntries();
    temperature_rows_.clear();
    for (int row : {kPluginJunctionRise, kPluginInternalRise, kPluginCaseRise}) {
        if (row >= g_.unknowns) continue;
        TemperatureRow t{row, {}};
        for (int k = 0; k < g_.entries; ++k)
            if (g_.entry_row[static_cast<std::size_t>(k)] == row && g_.entry_col[static_cast<std::size_t>(k)] == row)
                t.diagonal.push_back(k);
        temperature_rows_.push_back(t);
    }
}

// The entries by what their flags make of them, in the plug-in's order
// within each kind; again whenever the flags change.
void InstanceStamp::ClassifyEntries() {
    const uint8_t *flags = g_.flags;
    classified_flags_.assign(flags, flags + g_.entries);
    plain_terms_.clear(), rate_terms_.clear(), newton_terms_.clear();
    plain_start_.assign(static_cast<std::size_t>(g_.unknowns) + 1, 0);
    for (int k = 0; k < g_.entries; ++k) {
        const Term t{k, g_.entry_row[static_cast<std::size_t>(k)], g_.entry_col[static_cast<std::size_t>(k)]};
        if (flags[k] & bjt::kFlagNewtonOnly) newton_terms_.push_back(t);
        else if (flags[k] & bjt::kFlagTimeDerivative) rate_terms_.push_back(t);
        else plain_terms_.push_back(t), ++plain_start_[static_cast<std::size_t>(t.row) + 1];
    }
    // By row, each row's in their order.
    std::stable_sort(plain_terms_.begin(), plain_terms_.end(), [](const Term &a, const Term &b) { return a.row < b.row; });
    for (int row = 0; row < g_.unknowns; ++row)
        plain_start_[static_cast<std::size_t>(row) + 1] += plain_start_[static_cast<std::size_t>(row)];
}

// Each row's residual and the size of its terms: plain entries, then those
// of time derivatives, then those of Newton only (their part of the row is
// inside the residual; their size still sets the row's tolerance, or a row
// of such entries alone, the radiation row, could never balance better than
// the rounding of its large terms). Only a failure looks for the value that
// is not finite.
//
// Then gmin across the junctions, and for an instance that eliminates its
// unknowns the shunt of its internal nodes (else the circuit adds it), in
// the rows' residuals and bounds. The rounding bound counts every product
// (g * v at both ends of gmin, not the current through it).
bool InstanceStamp::SumRows(const LoadContext &ctx, const std::vector<int> &shunted, std::string *problem) {
    const int n = g_.unknowns;
    const double *state_hat = ctx.state_hat + g_.state_base;
    StateInfo *info = ctx.state_info + g_.state_base;
    if (std::memcmp(g_.flags, classified_flags_.data(), classified_flags_.size()) != 0) ClassifyEntries();
    double *row_f = row_f_.data(), *row_scale = row_scale_.data(), *row_noise = row_noise_.data();
    const double *v = g_.values, *x = g_.x, *r = g_.r;
    const Term *plain = plain_terms_.data();
    const int *plain_start = plain_start_.data();
    for (int row = 0; row < n; ++row) {
        double f = -r[row], scale = std::fabs(r[row]);
        for (int e = plain_start[row]; e < plain_start[row + 1]; ++e) {
            const double term = v[plain[e].entry] * x[plain[e].col];
            f += term;
            scale += std::fabs(term);
        }
        row_f[row] = f;
        row_scale[row] = scale;
    }
    for (const Term &t : rate_terms_) {
        if (v[t.entry] == 0.0) continue;
        info[t.col].MarkReactive();
        const double term = v[t.entry] * (x[t.col] - state_hat[t.col]);
        row_f[t.row] += term;
        row_scale[t.row] += std::fabs(term);
    }
    for (const Term &t : newton_terms_) row_scale[t.row] += std::fabs(v[t.entry] * x[t.col]);
    uint64_t not_finite = 0;
    for (int k = 0; k < n; ++k) not_finite |= NotFiniteBit(r[k]);
    for (int k = 0; k < g_.entries; ++k) not_finite |= NotFiniteBit(v[k]);
    const bool finite = (not_finite >> 63) == 0;
    if (!finite) {
        *problem = NotFiniteProblem();
        return false;
    }
    for (int k = 0; k < n; ++k) row_noise[k] = row_scale[k];
    const double g = ctx.gmin;
    if (g > 0) {
        const JunctionNodes *pairs = PluginJunctionNodes(g_.family);
        for (int j = 0; j < kJunctionPairs; ++j) {
            const int a = pairs[j].anode, c = pairs[j].cathode;
            if (a >= n || c >= n) continue;
            const double i = g * (x[a] - x[c]), rounding = g * (std::fabs(x[a]) + std::fabs(x[c]));
            row_f[a] += i, row_f[c] -= i;
            row_scale[a] += std::fabs(i), row_scale[c] += std::fabs(i);
            row_noise[a] += rounding, row_noise[c] += rounding;
        }
    }
    if (ctx.node_shunt > 0)
        for (int k : shunted) {
            row_f[k] += ctx.node_shunt * x[k];
            row_noise[k] += ctx.node_shunt * std::fabs(x[k]);
        }
    return true;
}

// The first value that is not finite, in the order the rows and entries
// are checked: the residuals by row, then the entries.
std::string InstanceStamp::NotFiniteProblem() const {
    const std::string instance = "plug-in instance " + g_.name + ": ";
    for (int k = 0; k < g_.unknowns; ++k)
        if (!std::isfinite(g_.r[k]))
            return instance + "the residual of row " + std::to_string(k) + ", the row of " + g_.LocalName(k) + ", is " +
                   NotFinite(g_.r[k]);
    for (int k = 0; k < g_.entries; ++k)
        if (!std::isfinite(g_.values[k])) return instance + g_.EntryText(k) + " is " + NotFinite(g_.values[k]);
    return instance + "a value is not finite";
}

void InstanceStamp::Declare(Pattern &p) const {
    for (int k = 0; k < g_.entries; ++k)
        p.Add(g_.Global(g_.entry_row[static_cast<std::size_t>(k)]), g_.Global(g_.entry_col[static_cast<std::size_t>(k)]));
    for (const int *pair : gmin_nodes_)
        for (int r : {pair[0], pair[1]})
            for (int c : {pair[0], pair[1]}) p.Add(r, c);
}

void InstanceStamp::Bind(const Pattern &p) {
    for (int j = 0; j < kJunctionPairs; ++j) {
        int *nodes = gmin_nodes_[j];
        nodes[0] = Grounded(nodes[0], p.size()), nodes[1] = Grounded(nodes[1], p.size());
    }
    slot_.resize(static_cast<std::size_t>(g_.entries));
    for (int k = 0; k < g_.entries; ++k)
        slot_[static_cast<std::size_t>(k)] = p.Slot(g_.Global(g_.entry_row[static_cast<std::size_t>(k)]),
                                                    g_.Global(g_.entry_col[static_cast<std::size_t>(k)]));
    for (int j = 0; j < kJunctionPairs; ++j) {
        const int *nodes = gmin_nodes_[j];
        int *slots = gmin_slots_[j];
        slots[0] = p.Slot(nodes[0], nodes[0]), slots[1] = p.Slot(nodes[0], nodes[1]);
        slots[2] = p.Slot(nodes[1], nodes[0]), slots[3] = p.Slot(nodes[1], nodes[1]);
    }
}

// gmin in parallel with each junction, as SPICE places it: it keeps the
// Jacobian regular where a junction's own conductance underflows, without
// drawing current from nodes that sit at a high common mode.
void InstanceStamp::Stamp(LoadContext &ctx) const {
    for (int k = 0; k < g_.entries; ++k) ctx.a[slot_[static_cast<std::size_t>(k)]] += g_.values[k];
    SetTemperatureStiffness(ctx);
    for (int row = 0; row < g_.unknowns; ++row) {
        ctx.f[g_.Global(row)] += row_f_[static_cast<std::size_t>(row)];
        ctx.f_scale[g_.Global(row)] += row_scale_[static_cast<std::size_t>(row)];
        ctx.f_noise[g_.Global(row)] += row_noise_[static_cast<std::size_t>(row)];
    }
    const double g = ctx.gmin;
    if (!(g > 0)) return;
    for (const int *s : gmin_slots_) ctx.a[s[0]] += g, ctx.a[s[1]] -= g, ctx.a[s[2]] -= g, ctx.a[s[3]] += g;
}

// A temperature row's diagonal is its conductance to its neighbours and to
// ambient: 1e9 W/K ties it while the network is off, where the heat the
// electrical side puts in, which has no entries, would otherwise hold
// Newton one iteration after the temperatures have settled.
void InstanceStamp::SetTemperatureStiffness(const LoadContext &ctx) const {
    for (const TemperatureRow &t : temperature_rows_) {
        double diagonal = 0.0;
        for (int k : t.diagonal) diagonal += g_.values[k];
        ctx.f_stiffness[g_.Global(t.row)] = std::fabs(diagonal);
    }
}

void InstanceStamp::AddRowsRounding(const double *bound, double *tol) const {
    for (int e = 0; e < g_.entries; ++e) {
        const std::size_t k = static_cast<std::size_t>(e);
        tol[g_.Global(g_.entry_row[k])] += std::fabs(g_.values[e]) * bound[g_.Global(g_.entry_col[k])];
    }
}

bool InstanceStamp::LoadAc(AcContext &ctx) const {
    for (int k = 0; k < g_.entries; ++k) {
        const double re = g_.values[2 * k], im = g_.values[2 * k + 1];
        if (!std::isfinite(re) || !std::isfinite(im)) {
            ctx.problem = "plug-in instance " + g_.name + ": " + g_.EntryText(k) + " is " +
                          (std::isfinite(re) ? NotFinite(im) + " in its imaginary part" : NotFinite(re));
            return false;
        }
        const std::size_t slot = static_cast<std::size_t>(slot_[static_cast<std::size_t>(k)]);
        ctx.a[2 * slot] += re;
        ctx.a[2 * slot + 1] += im;
    }
    if (ctx.gmin > 0)
        for (const int *s : gmin_slots_) {
            ctx.a[2 * s[0]] += ctx.gmin, ctx.a[2 * s[1]] -= ctx.gmin;
            ctx.a[2 * s[2]] -= ctx.gmin, ctx.a[2 * s[3]] += ctx.gmin;
        }
    return true;
}

} // namespace sim
