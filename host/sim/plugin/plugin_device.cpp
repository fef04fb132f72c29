#include "host/sim/plugin/plugin_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sim/input/input_error.h"
#include "host/sim/solve/newton.h"

namespace sim {

namespace {

const char *OperationName(int operation) {
    switch (operation) {
    case bjt::kInitialise: return "initialise";
    case bjt::kSetup: return "setup";
    case bjt::kEvaluate: return "evaluate";
    case bjt::kOutputIndex: return "output lookup";
    case bjt::kOutputRead: return "output read";
    case bjt::kRelease: return "release";
    default: return "request";
    }
}

const char *ResultMeaning(int result) {
    switch (result) {
    case bjt::kLockFailed: return "a block of host memory could not be locked";
    case bjt::kOutputOutOfRange: return "output index out of range";
    case bjt::kNullHandle: return "a handle of host memory is null";
    default: return "a result the plug-in does not document";
    }
}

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

} // namespace

std::string RequestName(int32_t code) {
    if (code == bjt::kWriteOperatingPoint) return "operating-point write (request 2056)";
    const int operation = code >= 1 && code <= 27 ? (code - 1) % 9 + 1 : 0;
    return std::string(OperationName(operation)) + " (request " + std::to_string(code) + ")";
}

std::string RequestFailure(const std::string &instance, int32_t code, int result) {
    return "plug-in instance " + instance + ": " + RequestName(code) + " failed with result " +
           std::to_string(result) + " (" + ResultMeaning(result) + ")";
}

PluginDevice::PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                           const std::vector<int> &connector_nodes, const std::string &parameter_list,
                           Builder &builder, const std::string &file)
    : Device(name, line), instance_(new host::PluginInstance(lib, family, name)), family_(family) {
    Check(bjt::kInitialise, instance_->Initialise(parameter_list));
    try {
        unknown_count_ = instance_->UnknownCount();
        entry_count_ = instance_->EntryCount();
        const int connectors = static_cast<int>(connector_nodes.size());
        connector_count_ = connectors;
        if (unknown_count_ < connectors)
            throw InputError(file, line, name + ": the plug-in reports " + std::to_string(unknown_count_) +
                                             " unknowns, fewer than its " + std::to_string(connectors) +
                                             " connectors");
        global_ = connector_nodes;
        for (int k = connectors; k < unknown_count_; ++k) {
            const UnknownTraits t = PluginUnknownTraits(family, k);
            UnknownInfo info;
            info.name = name + "." + LocalName(k);
            info.kind = t.kind;
            info.row_kind = t.row_kind;
            info.node = t.node;
            info.instance = name;
            global_.push_back(builder.NewUnknown(info));
            if (t.junction) junctions_.push_back({global_.back(), PluginJunctionSlopeEntry(k)});
        }
        const JunctionNodes *junction_nodes = PluginJunctionNodes(family);
        for (int j = 0; j < kJunctionPairs; ++j) {
            const JunctionNodes &pair = junction_nodes[j];
            if (pair.anode >= unknown_count_ || pair.cathode >= unknown_count_) continue;
            gmin_nodes_[j][0] = global_[static_cast<std::size_t>(pair.anode)];
            gmin_nodes_[j][1] = global_[static_cast<std::size_t>(pair.cathode)];
        }
        state_base_ = static_cast<int>(builder.states.size());
        for (int k = 0; k < unknown_count_; ++k) {
            const UnknownTraits t = PluginUnknownTraits(family, k);
            builder.NewState(t.kind == Quantity::Thermal ? Quantity::Thermal : Quantity::Charge,
                             k < connectors ? name + " connector " + std::to_string(k)
                                            : builder.unknowns[static_cast<std::size_t>(global_[k])].name +
                                                  " (plug-in instance " + name + ")");
        }
        for (const host::CatalogueItem &item : lib.OfKind(3)) {
            double index = 0.0;
            Check(bjt::kOutputIndex, instance_->LookupOutput(item.name, &index));
            output_names_.push_back(name + "." + item.name);
            output_index_.push_back(index);
            selected_.push_back(selected_.size());
            if (item.name == kPluginCaseTemperature) case_temperature_output_ = index;
        }
    } catch (...) {
        // No destructor runs for a half-built device: release here.
        released_ = true;
        if (instance_->Release() != 0) instance_->Release();
        throw;
    }
}

// On the way out of a failed run too: every initialised instance is
// released before its blocks are freed.
PluginDevice::~PluginDevice() {
    try {
        Release();
    } catch (const PluginError &e) {
        std::fprintf(stderr, "hostsim: %s\n", e.what());
    }
}

void PluginDevice::Release() {
    if (released_) return;
    released_ = true;
    const int result = instance_->Release();
    // A release that could not lock the instance freed nothing; asked once
    // more, the plug-in's copies of parameter names need not outlive it.
    if (result != 0) instance_->Release();
    Check(bjt::kRelease, result);
}

void PluginDevice::Check(int operation, int result) const {
    if (result == 0) return;
    const int32_t code = operation > 9 ? operation : static_cast<int>(family_) + operation;
    throw PluginError(RequestFailure(name(), code, result));
}

std::string PluginDevice::LocalName(int k) const {
    const UnknownTraits t = PluginUnknownTraits(family_, k);
    return t.name[0] ? std::string(t.name) : "#" + std::to_string(k);
}

void PluginDevice::Setup(const std::string &text, const std::string &file) {
    Check(bjt::kSetup, instance_->Setup(text));
    rows_ = instance_->Rows();
    cols_ = instance_->Columns();
    flags_ = instance_->Flags();
    x_ = instance_->Unknowns();
    r_ = instance_->Residuals();
    values_ = instance_->Values();
    for (int k = 0; k < entry_count_; ++k) {
        if (rows_[k] < 0 || rows_[k] >= unknown_count_ || cols_[k] < 0 || cols_[k] >= unknown_count_)
            throw InputError(file, line(), name() + ": plug-in matrix entry " + std::to_string(k) + " at (" +
                                               std::to_string(rows_[k]) + ", " + std::to_string(cols_[k]) +
                                               ") lies outside its " + std::to_string(unknown_count_) + " unknowns");
    }
    // The pattern as checked: what the plug-in's record says later is not
    // trusted to stay inside the unknowns.
    entry_row_.assign(rows_, rows_ + entry_count_);
    entry_col_.assign(cols_, cols_ + entry_count_);
    radiation_slope_entry_ = -1;
    case_conductance_entries_.clear();
    if (unknown_count_ > kPluginCaseRise)
        for (int k = 0; k < entry_count_; ++k) {
            if (rows_[k] == kPluginRadiatedHeat && cols_[k] == kPluginCaseRise) radiation_slope_entry_ = k;
            else if (rows_[k] == kPluginCaseRise && cols_[k] == kPluginCaseRise) case_conductance_entries_.push_back(k);
        }
    row_f_.assign(static_cast<std::size_t>(unknown_count_), 0.0);
    row_scale_.assign(static_cast<std::size_t>(unknown_count_), 0.0);
    row_noise_.assign(static_cast<std::size_t>(unknown_count_), 0.0);
    ClassifyEntries();
    temperature_rows_.clear();
    for (int row : {kPluginJunctionRise, kPluginInternalRise, kPluginCaseRise}) {
        if (row >= unknown_count_) continue;
        TemperatureRow t{row, {}};
        for (int k = 0; k < entry_count_; ++k)
            if (rows_[k] == row && cols_[k] == row) t.diagonal.push_back(k);
        temperature_rows_.push_back(t);
    }
}

// The entries by what their flags make of them, in the plug-in's order
// within each kind; again whenever the flags change.
// A temperature row's diagonal is its conductance to its neighbours and to
// ambient: 1e9 W/K ties it while the network is off, where the heat the
// electrical side puts in, which has no entries, would otherwise hold
// Newton one iteration after the temperatures have settled.
void PluginDevice::SetTemperatureStiffness(const LoadContext &ctx) const {
    for (const TemperatureRow &t : temperature_rows_) {
        double diagonal = 0.0;
        for (int k : t.diagonal) diagonal += values_[k];
        ctx.f_stiffness[global_[static_cast<std::size_t>(t.row)]] = std::fabs(diagonal);
    }
}

void PluginDevice::ClassifyEntries() {
    classified_flags_.assign(flags_, flags_ + entry_count_);
    plain_terms_.clear(), rate_terms_.clear(), newton_terms_.clear();
    plain_start_.assign(static_cast<std::size_t>(unknown_count_) + 1, 0);
    for (int k = 0; k < entry_count_; ++k) {
        const Term t{k, entry_row_[static_cast<std::size_t>(k)], entry_col_[static_cast<std::size_t>(k)]};
        if (flags_[k] & bjt::kFlagNewtonOnly) newton_terms_.push_back(t);
        else if (flags_[k] & bjt::kFlagTimeDerivative) rate_terms_.push_back(t);
        else plain_terms_.push_back(t), ++plain_start_[static_cast<std::size_t>(t.row) + 1];
    }
    // By row, each row's in their order.
    std::stable_sort(plain_terms_.begin(), plain_terms_.end(), [](const Term &a, const Term &b) { return a.row < b.row; });
    for (int row = 0; row < unknown_count_; ++row)
        plain_start_[static_cast<std::size_t>(row) + 1] += plain_start_[static_cast<std::size_t>(row)];
}

// The local matrix: every entry of the instance, gmin across its
// junctions and the node shunt of its internal nodes, over its unknowns;
// ground's row and column stay out (the circuit throws them away). What is
// left on the connectors goes to the circuit's matrix, all of their pairs.
std::vector<int> PluginDevice::EliminateOwnUnknowns() {
    // A device too large for the local elimination's indices keeps its
    // unknowns in the circuit's matrix.
    if (family_ == host::Family::Ac || unknown_count_ <= connector_count_ || !rows_ ||
        unknown_count_ > LocalElimination::kMostUnknowns)
        return {};
    const int n = unknown_count_;
    on_ground_.assign(static_cast<std::size_t>(n), 0);
    std::vector<bool> own(static_cast<std::size_t>(n), false);
    std::vector<std::pair<int, int>> positions;
    std::vector<int> unknowns;
    for (int k = 0; k < n; ++k) {
        on_ground_[static_cast<std::size_t>(k)] = global_[static_cast<std::size_t>(k)] < 0;
        own[static_cast<std::size_t>(k)] = k >= connector_count_;
        if (k >= connector_count_) unknowns.push_back(global_[static_cast<std::size_t>(k)]);
    }
    // Every position the instance stamps: entries, gmin across the
    // junctions, the internal nodes' shunt, the connectors' pairs.
    const auto stamped = [&](int row, int col) {
        if (on_ground_[static_cast<std::size_t>(row)] || on_ground_[static_cast<std::size_t>(col)]) return false;
        positions.emplace_back(row, col);
        return true;
    };
    for (int k = 0; k < entry_count_; ++k) stamped(entry_row_[k], entry_col_[k]);
    const JunctionNodes *pairs = PluginJunctionNodes(family_);
    for (int j = 0; j < kJunctionPairs; ++j) {
        const int a = pairs[j].anode, c = pairs[j].cathode;
        if (a < n && c < n) stamped(a, a), stamped(a, c), stamped(c, a), stamped(c, c);
    }
    shunted_nodes_.clear();
    for (int k = connector_count_; k < n; ++k)
        if (PluginUnknownTraits(family_, k).node) shunted_nodes_.push_back(k), stamped(k, k);
    remaining_.clear();
    for (int i = 0; i < connector_count_; ++i)
        for (int j = 0; j < connector_count_; ++j)
            if (stamped(i, j)) remaining_.emplace_back(i, j);
    local_.Setup(n, own, positions);
    const auto index = [&](int row, int col) {
        return on_ground_[static_cast<std::size_t>(row)] || on_ground_[static_cast<std::size_t>(col)]
                   ? LocalElimination::kTrash
                   : local_.Index(row, col);
    };
    entry_position_.resize(static_cast<std::size_t>(entry_count_));
    for (int k = 0; k < entry_count_; ++k) entry_position_[static_cast<std::size_t>(k)] = index(entry_row_[k], entry_col_[k]);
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
    eliminating_ = true;
    return unknowns;
}

bool PluginDevice::LoadLocal(const LoadContext &ctx, std::string *problem) {
    const auto load = [&](double *a) {
        const int *position = entry_position_.data();
        for (int k = 0; k < entry_count_; ++k) a[position[k]] += values_[k];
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
    const bool thermal = singular >= 0 && PluginUnknownTraits(family_, singular).kind == Quantity::Thermal;
    *problem = SingularMatrixProblem(
        singular >= 0 ? name() + "." + LocalName(singular) + " (plug-in instance " + name() + ")" : std::string(), thermal);
    return false;
}

void PluginDevice::ForwardEliminate(const double *rhs) {
    if (!eliminating_) return;
    double *b = local_b_.data();
    for (int k = 0; k < unknown_count_; ++k) b[k] = k >= connector_count_ ? rhs[global_[k]] : 0.0;
    ForwardLocal();
}

// From the internal rows as the last forward elimination left them.
void PluginDevice::BackSubstitute(double *x) {
    if (!eliminating_) return;
    double *local = local_x_.data();
    for (int k = 0; k < connector_count_; ++k) local[k] = on_ground_[static_cast<std::size_t>(k)] ? 0.0 : x[global_[k]];
    local_.Backward(local_b_.data(), local);
    for (int k = connector_count_; k < unknown_count_; ++k) x[global_[k]] = local[k];
}

void PluginDevice::Declare(Pattern &p) const {
    if (eliminating_) {
        for (const auto &[i, j] : remaining_) p.Add(global_[i], global_[j]);
        return;
    }
    for (int k = 0; k < entry_count_; ++k) p.Add(global_[entry_row_[k]], global_[entry_col_[k]]);
    for (const int *pair : gmin_nodes_)
        for (int r : {pair[0], pair[1]})
            for (int c : {pair[0], pair[1]}) p.Add(r, c);
}

void PluginDevice::Bind(const Pattern &p) {
    for (int &g : global_) g = G(g, p.size());
    for (int j = 0; j < kJunctionPairs; ++j) {
        int *nodes = gmin_nodes_[j];
        nodes[0] = G(nodes[0], p.size()), nodes[1] = G(nodes[1], p.size());
    }
    if (eliminating_) {
        remaining_slot_.clear();
        for (const auto &[i, j] : remaining_) remaining_slot_.push_back(p.Slot(global_[i], global_[j]));
        return;
    }
    slot_.resize(static_cast<std::size_t>(entry_count_));
    for (int k = 0; k < entry_count_; ++k) slot_[k] = p.Slot(global_[entry_row_[k]], global_[entry_col_[k]]);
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
void PluginDevice::StampJunctionGmin(LoadContext &ctx) const {
    const double g = ctx.gmin;
    if (!(g > 0)) return;
    for (const int *s : gmin_slots_) ctx.a[s[0]] += g, ctx.a[s[1]] -= g, ctx.a[s[2]] -= g, ctx.a[s[3]] += g;
}

std::string PluginDevice::EntryText(int k) const {
    return "matrix entry " + std::to_string(k) + " at row " + std::to_string(entry_row_[k]) + " (" + LocalName(entry_row_[k]) +
           "), column " + std::to_string(entry_col_[k]) + " (" + LocalName(entry_col_[k]) + ")";
}

// The first value that is not finite, in the order the rows and entries
// are checked: the residuals by row, then the entries.
std::string PluginDevice::NotFiniteProblem() const {
    const std::string instance = "plug-in instance " + name() + ": ";
    for (int k = 0; k < unknown_count_; ++k)
        if (!std::isfinite(r_[k]))
            return instance + "the residual of row " + std::to_string(k) + ", the row of " + LocalName(k) + ", is " +
                   NotFinite(r_[k]);
    for (int k = 0; k < entry_count_; ++k)
        if (!std::isfinite(values_[k])) return instance + EntryText(k) + " is " + NotFinite(values_[k]);
    return instance + "a value is not finite";
}

void PluginDevice::AddRowsRounding(const double *bound, double *tol) const {
    for (int e = 0; e < entry_count_; ++e) {
        const std::size_t k = static_cast<std::size_t>(e);
        tol[global_[static_cast<std::size_t>(entry_row_[k])]] +=
            std::fabs(values_[e]) * bound[global_[static_cast<std::size_t>(entry_col_[k])]];
    }
}

bool PluginDevice::Load(LoadContext &ctx) {
    if (!Evaluate(ctx, &ctx.problem)) return false;
    Stamp(ctx);
    return true;
}

bool PluginDevice::Evaluate(const LoadContext &ctx, std::string *problem) {
    const int n = unknown_count_;
    for (int k = 0; k < n; ++k) x_[k] = ctx.x[global_[k]];
    Check(bjt::kEvaluate, instance_->Evaluate(ctx.time, ctx.alpha));
    double *state = ctx.state + state_base_;
    const double *state_hat = ctx.state_hat + state_base_;
    StateInfo *info = ctx.state_info + state_base_;
    for (int k = 0; k < n; ++k) state[k] = x_[k];
    // Each row's residual and the size of its terms: plain entries, then
    // those of time derivatives, then those of Newton only (their part of
    // the row is inside the residual; their size still sets the row's
    // tolerance, or a row of such entries alone, the radiation row, could
    // never balance better than the rounding of its large terms). Only a
    // failure looks for the value that is not finite.
    if (std::memcmp(flags_, classified_flags_.data(), classified_flags_.size()) != 0) ClassifyEntries();
    double *row_f = row_f_.data(), *row_scale = row_scale_.data();
    const double *v = values_, *x = x_;
    const Term *plain = plain_terms_.data();
    const int *plain_start = plain_start_.data();
    for (int row = 0; row < n; ++row) {
        double f = -r_[row], scale = std::fabs(r_[row]);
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
    for (int k = 0; k < n; ++k) not_finite |= NotFiniteBit(r_[k]);
    for (int k = 0; k < entry_count_; ++k) not_finite |= NotFiniteBit(v[k]);
    const bool finite = (not_finite >> 63) == 0;
    if (!finite) {
        *problem = NotFiniteProblem();
        return false;
    }
    CompleteRows(ctx);
    return !eliminating_ || EliminateOwnRows(ctx, problem);
}

// gmin across the junctions, and for an instance that eliminates its
// unknowns the shunt of its internal nodes (else the circuit adds it), in
// the rows' residuals and bounds. The rounding bound counts every product
// (g * v at both ends of gmin, not the current through it).
void PluginDevice::CompleteRows(const LoadContext &ctx) {
    const int n = unknown_count_;
    double *row_f = row_f_.data(), *row_scale = row_scale_.data(), *row_noise = row_noise_.data();
    for (int k = 0; k < n; ++k) row_noise[k] = row_scale[k];
    const double g = ctx.gmin;
    if (g > 0) {
        const JunctionNodes *pairs = PluginJunctionNodes(family_);
        for (int j = 0; j < kJunctionPairs; ++j) {
            const int a = pairs[j].anode, c = pairs[j].cathode;
            if (a >= n || c >= n) continue;
            const double i = g * (x_[a] - x_[c]), rounding = g * (std::fabs(x_[a]) + std::fabs(x_[c]));
            row_f[a] += i, row_f[c] -= i;
            row_scale[a] += std::fabs(i), row_scale[c] += std::fabs(i);
            row_noise[a] += rounding, row_noise[c] += rounding;
        }
    }
    if (ctx.node_shunt > 0)
        for (int k : shunted_nodes_) {
            row_f[k] += ctx.node_shunt * x_[k];
            row_noise[k] += ctx.node_shunt * std::fabs(x_[k]);
        }
}

// The rows of the internal unknowns are the instance's alone: set in the
// circuit's residual here, and eliminated from the Newton step's
// right-hand side.
bool PluginDevice::EliminateOwnRows(const LoadContext &ctx, std::string *problem) {
    const int n = unknown_count_;
    const double *row_f = row_f_.data(), *row_scale = row_scale_.data(), *row_noise = row_noise_.data();
    for (int k = connector_count_; k < n; ++k) {
        const int row = global_[static_cast<std::size_t>(k)];
        ctx.f[row] = row_f[k], ctx.f_scale[row] = row_scale[k], ctx.f_noise[row] = row_noise[k];
    }
    SetTemperatureStiffness(ctx);
    if (!LoadLocal(ctx, problem)) return false;
    double *b = local_b_.data();
    for (int k = 0; k < n; ++k) b[k] = k < connector_count_ ? 0.0 : -row_f[k];
    ForwardLocal();
    // What the circuit reads of the instance, side by side: the calling
    // thread then fetches a few cache lines of each instance, not its
    // working arrays.
    const int c = connector_count_;
    double *share = share_;
    for (int k = 0; k < c; ++k) share[k] = row_f[k], share[c + k] = row_scale[k], share[2 * c + k] = row_noise[k];
    const double *a = local_.values();
    for (std::size_t m = 0; m < remaining_.size(); ++m) share[4 * c + static_cast<int>(m)] = a[remaining_position_[m]];
    return true;
}

// local_b_ holds a right-hand side on the internal rows: eliminates it and
// keeps what that takes from the connectors' rows.
void PluginDevice::ForwardLocal() {
    double *b = local_b_.data();
    local_.Forward(b);
    double *taken = share_ + 3 * connector_count_;
    for (int k = 0; k < connector_count_; ++k) taken[k] = b[k];
}

Device::ConnectorShare PluginDevice::EliminatedShare() const {
    if (!eliminating_) return {};
    return {std::vector<int>(global_.begin(), global_.begin() + connector_count_), remaining_slot_};
}

// The instance's part of the matrix and of the circuit's rows (an instance
// that eliminates its unknowns leaves its share to the circuit, which
// stamps it). The sums do not depend on how the evaluations were spread
// over threads.
void PluginDevice::Stamp(LoadContext &ctx) {
    if (eliminating_) return;
    for (int k = 0; k < entry_count_; ++k) ctx.a[slot_[k]] += values_[k];
    SetTemperatureStiffness(ctx);
    for (int row = 0; row < unknown_count_; ++row) {
        ctx.f[global_[row]] += row_f_[static_cast<std::size_t>(row)];
        ctx.f_scale[global_[row]] += row_scale_[static_cast<std::size_t>(row)];
        ctx.f_noise[global_[row]] += row_noise_[static_cast<std::size_t>(row)];
    }
    StampJunctionGmin(ctx);
}

bool PluginDevice::LoadAc(AcContext &ctx) {
    Check(bjt::kEvaluate, instance_->Evaluate(ctx.frequency));
    for (int k = 0; k < entry_count_; ++k) {
        const double re = values_[2 * k], im = values_[2 * k + 1];
        if (!std::isfinite(re) || !std::isfinite(im)) {
            ctx.problem = "plug-in instance " + name() + ": " + EntryText(k) + " is " +
                          (std::isfinite(re) ? NotFinite(im) + " in its imaginary part" : NotFinite(re));
            return false;
        }
        ctx.a[2 * slot_[k]] += re;
        ctx.a[2 * slot_[k] + 1] += im;
    }
    if (ctx.gmin > 0)
        for (const int *s : gmin_slots_) {
            ctx.a[2 * s[0]] += ctx.gmin, ctx.a[2 * s[1]] -= ctx.gmin;
            ctx.a[2 * s[2]] -= ctx.gmin, ctx.a[2 * s[3]] += ctx.gmin;
        }
    return true;
}

// Junction currents obey a logarithmic law: a Newton step computed on the
// current overshoots to negative values when the junction should merely
// carry much less. Taking a decrease in the voltage domain instead,
// I_old * exp(dI / I_old), never changes sign and agrees with the Newton
// step for small changes.
//
// Not on the line below the crossover current, where Newton's step is exact.
// And a junction limited twice in a row whose Newton step lands between
// zero and the mirror of its current is heading for a current near zero,
// which the limited steps reach only by a factor e per iteration: it takes
// Newton's step.
bool PluginDevice::Limit(const double *x_old, double *x_new) {
    bool limited = false;
    for (Junction &j : junctions_) {
        const int g = j.unknown;
        const double old_i = x_old[g], new_i = x_new[g];
        const bool overshoot = old_i > 0 && new_i < 0 && (j.streak < 2 || new_i < -old_i);
        const bool exponential = j.slope_entry < 0 || j.slope_entry >= entry_count_ ||
                                 std::fabs(values_[j.slope_entry]) < kJunctionOffResistance;
        if (!overshoot || !exponential) {
            j.streak = 0;
            continue;
        }
        x_new[g] = old_i * std::exp((new_i - old_i) / old_i);
        ++j.streak;
        limited = true;
    }
    return LimitRadiation(x_old, x_new) || limited;
}

// The radiation law is a fourth power: from far above its root (a case
// temperature of 1e8 K after a latched fault has shorted the supply), a
// Newton step in T comes down by only a quarter of T per iteration. A
// decrease is taken in T^4 instead, where the law is linear and the step
// lands on the radiated heat Newton asked for: T' = T (1 + 4 dT / T)^(1/4).
// It agrees with Newton's step to first order, so convergence stays
// quadratic. Only where the radiation's slope exceeds the case node's
// conductances (where convection carries the heat, Newton's step in T is
// the right one) and only for decreases of more than a sixteenth of T:
// below that the two steps differ by less than 1 %, and a network tied to
// ambient (thermal mode off) keeps Newton's step bit for bit. A step
// beyond what T^4 can give (below 0 K) takes T to a quarter: halving it
// took a case that Newton's first steps at an edge had thrown to 1e6 K (a
// half bridge's upper device, static network) a dozen iterations to come
// down, more than a time step has. Where convection leads, a step that
// would cross 0 K takes T to a quarter too: the balance of convection and
// radiation has a second root below 0 K, which Newton's step from a hot
// first iterate can land on and then keep. Increases keep Newton's step:
// from below it overshoots, and the next decrease is taken here.
bool PluginDevice::LimitRadiation(const double *x_old, double *x_new) {
    if (radiation_slope_entry_ < 0 || case_temperature_output_ < 0) return false;
    const int g = global_[static_cast<std::size_t>(kPluginCaseRise)];
    const double step = x_new[g] - x_old[g];
    if (!(step < 0)) return false;
    // The entries and the unknowns first: the temperature is read only where
    // radiation leads or the rise over ambient heads below -1 K (0 K lies
    // below that for any ambient above 1 K). The slope vanishes at 0 K and
    // turns negative below, so a case that radiates at all is known by a
    // slope ever seen non-zero.
    const double slope = values_[radiation_slope_entry_];
    if (slope != 0) radiates_ = true;
    if (!radiates_) return false;
    double conductance = 0.0;
    for (int k : case_conductance_entries_) conductance += std::fabs(values_[k]);
    const bool radiation_leads = slope > conductance;
    if (!radiation_leads && !(x_new[g] < -1.0)) return false;
    double celsius = 0.0;
    Check(bjt::kOutputRead, instance_->ReadOutput(case_temperature_output_, &celsius));
    const double kelvin = celsius + kKelvinOffset;
    if (!std::isfinite(kelvin)) return false;
    if (!(kelvin > 0)) {
        // Come down to 0 K within rounding (or started below it): no further.
        x_new[g] = x_old[g];
        held_above_absolute_zero_ = true;
        return true;
    }
    if (!radiation_leads) {
        if (!(step <= -kelvin)) return false;
        x_new[g] = x_old[g] - 0.75 * kelvin;
        held_above_absolute_zero_ = true;
        return true;
    }
    if (!(step < -kelvin / 16)) return false;
    const double ratio = 1.0 + 4.0 * step / kelvin;
    const double taken = ratio > 0 ? kelvin * std::sqrt(std::sqrt(ratio)) : 0.25 * kelvin;
    if (!(ratio > 0)) held_above_absolute_zero_ = true;
    x_new[g] = x_old[g] + (taken - kelvin);
    return true;
}

std::string PluginDevice::LimitNote() const {
    if (!held_above_absolute_zero_) return {};
    return "a case temperature below 0 K";
}

void PluginDevice::OutputNames(std::vector<std::string> *names) const {
    for (std::size_t i : selected_) names->push_back(output_names_[i]);
}

void PluginDevice::SelectOutputs(const std::function<bool(const std::string &)> &wanted) {
    selected_.clear();
    for (std::size_t i = 0; i < output_names_.size(); ++i)
        if (wanted(output_names_[i])) selected_.push_back(i);
}

// Results carry no value the plug-in could not give: an output that is not
// finite stops the run, named, rather than reaching a file as NaN.
void PluginDevice::ReadOutputs(std::vector<double> *out) {
    for (std::size_t i : selected_) out->push_back(ReadOutputSlot(static_cast<int>(i)));
}

int PluginDevice::OutputSlot(const std::string &output) const {
    const std::string full = name() + "." + output;
    for (std::size_t i = 0; i < output_names_.size(); ++i)
        if (output_names_[i] == full) return static_cast<int>(i);
    return -1;
}

double PluginDevice::ReadOutputSlot(int slot) {
    const std::size_t i = static_cast<std::size_t>(slot);
    double v = 0.0;
    Check(bjt::kOutputRead, instance_->ReadOutput(output_index_[i], &v));
    if (!std::isfinite(v))
        throw PluginError("plug-in instance " + name() + ": output " + output_names_[i].substr(name().size() + 1) +
                          " is " + NotFinite(v));
    return v;
}

bool PluginDevice::WriteOperatingPoint(const std::string &path) {
    std::remove(path.c_str());
    Check(bjt::kWriteOperatingPoint, instance_->WriteOperatingPoint(path));
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace sim
