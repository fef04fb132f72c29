/*
 * Ties one plug-in instance into the circuit equations: it maps the instance's local unknowns to
 * circuit unknowns and adds its matrix entries and rows to those of the other elements. The calls
 * build on each other: the constructor fixes the counts and allocates unknowns and states, Setup
 * fetches the instance's arrays, Declare announces the matrix positions, and Bind turns them into
 * slots. Load and LoadAc then evaluate the plug-in and scatter its arrays through those slots.
 * Local numbering, connectors first, is shared by the instance's arrays, global_ and the states.
 */
#include "host/sim/plugin_device.h"

#include <cmath>
#include <cstdio>

#include "host/sim/numbers.h"

namespace sim {

namespace {
std::string FamilyName(host::Family f) {
    return f == host::Family::Ac ? "AC" : f == host::Family::Dc ? "DC" : "transient";
}
} // namespace

PluginDevice::PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                           const std::vector<int> &connector_nodes, const std::string &parameter_list,
                           Builder &builder, const std::string &file)
    : Device(name, line), instance_(new host::PluginInstance(lib, family, name)), family_(family) {
    const int rc = instance_->Initialise(parameter_list);
    if (rc != 0)
        throw InputError(file, line, name + ": the plug-in refused to initialise a " + FamilyName(family) +
                                         " instance (result " + std::to_string(rc) + ")");
    unknown_count_ = instance_->UnknownCount();
    entry_count_ = instance_->EntryCount();
    const int connectors = static_cast<int>(connector_nodes.size());
    // Local unknowns below the connector count are the connectors themselves, so a smaller total
    // would leave global_ longer than the instance's own arrays.
    if (unknown_count_ < connectors)
        throw InputError(file, line, name + ": the plug-in reports " + std::to_string(unknown_count_) +
                                         " unknowns, fewer than its " + std::to_string(connectors) + " connectors");
    global_ = connector_nodes;
    for (int k = connectors; k < unknown_count_; ++k) {
        const UnknownTraits t = PluginUnknownTraits(family, k);
        UnknownInfo info;
        info.name = name + "." + (t.name[0] ? std::string(t.name) : "#" + std::to_string(k));
        info.kind = t.kind;
        info.row_kind = t.row_kind;
        info.node = t.node;
        info.instance = name;
        global_.push_back(builder.NewUnknown(info));
        // Holds the builder's number, which Bind does not remap as it does global_.
        if (t.junction) junctions_.push_back(global_.back());
    }
    // Taken before the first NewState below, so that the states of this instance lie in one run
    // and local unknown k finds its state at state_base_ + k.
    state_base_ = static_cast<int>(builder.states.size());
    for (int k = 0; k < unknown_count_; ++k) {
        const UnknownTraits t = PluginUnknownTraits(family, k);
        builder.NewState(t.kind == Quantity::Thermal ? Quantity::Thermal : Quantity::Charge,
                         k < connectors ? name + " connector " + std::to_string(k)
                                        : builder.unknowns[static_cast<std::size_t>(global_[k])].name +
                                              " (plug-in instance " + name + ")");
    }
    row_f_.assign(static_cast<std::size_t>(unknown_count_), 0.0);
    row_scale_.assign(static_cast<std::size_t>(unknown_count_), 0.0);
    for (const host::CatalogueItem &item : lib.OfKind(3)) {
        output_names_.push_back(name + "." + item.name);
        // Looked up once here; ReadOutputs treats an index below 1 as an output without a value.
        output_index_.push_back(instance_->OutputIndex(item.name));
    }
}

PluginDevice::~PluginDevice() { instance_->Release(); }

void PluginDevice::Setup(const std::string &text, const std::string &file) {
    const int rc = instance_->Setup(text);
    if (rc != 0)
        throw InputError(file, line(), name() + ": the plug-in refused its setup (result " + std::to_string(rc) + ")");
    // These pointers are kept for the life of the device and not fetched again: each Load writes
    // x_ and reads r_ and values_ through them after Evaluate.
    rows_ = instance_->Rows();
    cols_ = instance_->Columns();
    flags_ = instance_->Flags();
    x_ = instance_->Unknowns();
    r_ = instance_->Residuals();
    values_ = instance_->Values();
    // Checked once here, because Declare, Bind and the loads index global_ and the row sums with
    // these numbers unchecked.
    for (int k = 0; k < entry_count_; ++k) {
        if (rows_[k] < 0 || rows_[k] >= unknown_count_ || cols_[k] < 0 || cols_[k] >= unknown_count_)
            throw InputError(file, line(), name() + ": plug-in matrix entry " + std::to_string(k) + " at (" +
                                               std::to_string(rows_[k]) + ", " + std::to_string(cols_[k]) +
                                               ") lies outside its " + std::to_string(unknown_count_) + " unknowns");
    }
}

void PluginDevice::Declare(Pattern &p) const {
    for (int k = 0; k < entry_count_; ++k) p.Add(global_[rows_[k]], global_[cols_[k]]);
}

void PluginDevice::Bind(const Pattern &p) {
    // Rewrites global_ in place, after Declare has used the builder's numbers; from here on its
    // entries index the circuit vectors directly.
    for (int &g : global_) g = G(g, p.size());
    slot_.resize(static_cast<std::size_t>(entry_count_));
    for (int k = 0; k < entry_count_; ++k) slot_[k] = p.Slot(global_[rows_[k]], global_[cols_[k]]);
}

bool PluginDevice::Reject(LoadContext &ctx, const std::string &what) const {
    ctx.problem = "plug-in instance " + name() + ": " + what;
    return false;
}

bool PluginDevice::Load(LoadContext &ctx) {
    const int n = unknown_count_;
    for (int k = 0; k < n; ++k) x_[k] = ctx.x[global_[k]];
    const int rc = instance_->Evaluate(ctx.time, ctx.alpha);
    if (rc != 0) return Reject(ctx, "evaluate failed with result " + std::to_string(rc));
    double *state = ctx.state + state_base_;
    const double *state_hat = ctx.state_hat + state_base_;
    StateInfo *info = ctx.state_info + state_base_;
    // Builds f = sum(terms) - r for each row, with the sum of magnitudes beside it. For r = 2, a
    // plain entry 3 at x = 1 and a time-derivative entry 4 at x = 1 with state_hat = 0.5, the
    // terms are 3 and 2, so f = 3 and the scale is 7.
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(r_[k])) return Reject(ctx, "residual of row " + std::to_string(k) + " is not finite");
        row_f_[k] = -r_[k];
        row_scale_[k] = std::fabs(r_[k]);
        state[k] = x_[k];
    }
    for (int k = 0; k < entry_count_; ++k) {
        const double v = values_[k];
        if (!std::isfinite(v))
            return Reject(ctx, "matrix entry " + std::to_string(k) + " (row " + std::to_string(rows_[k]) +
                                   ", column " + std::to_string(cols_[k]) + ") is not finite");
        // Added before the flags are looked at, so Newton-only entries reach the Jacobian too. A
        // later entry that is not finite makes Load return false with the earlier ones already
        // added.
        ctx.a[slot_[k]] += v;
        const uint8_t flag = flags_[k];
        if (flag & bjt::kFlagNewtonOnly) continue;
        const int col = cols_[k];
        double term;
        if (flag & bjt::kFlagTimeDerivative) {
            // A zero coefficient leaves the column's state unmarked, so an unknown counts as
            // reactive only through an entry that really contributes.
            if (v != 0.0) {
                info[col].reactive = true;
                term = v * (x_[col] - state_hat[col]);
            } else {
                term = 0.0;
            }
        } else {
            term = v * x_[col];
        }
        row_f_[rows_[k]] += term;
        row_scale_[rows_[k]] += std::fabs(term);
    }
    // The circuit's vectors are touched only once every entry has passed. They are added to, since
    // other elements, or two connectors on one node, may share a row.
    for (int k = 0; k < n; ++k) {
        ctx.f[global_[k]] += row_f_[k];
        ctx.f_scale[global_[k]] += row_scale_[k];
    }
    return true;
}

// Only the matrix is filled: no unknowns are handed in, and residuals and flags are not read.
// Values are pairs of real and imaginary part, so entry 3 with slot 5 goes from values_[6] and [7]
// to a[10] and a[11].
bool PluginDevice::LoadAc(AcContext &ctx) {
    const int rc = instance_->Evaluate(ctx.frequency);
    if (rc != 0) {
        ctx.problem = "plug-in instance " + name() + ": AC evaluate failed with result " + std::to_string(rc);
        return false;
    }
    for (int k = 0; k < entry_count_; ++k) {
        const double re = values_[2 * k], im = values_[2 * k + 1];
        if (!std::isfinite(re) || !std::isfinite(im)) {
            ctx.problem = "plug-in instance " + name() + ": AC matrix entry " + std::to_string(k) + " (row " +
                          std::to_string(rows_[k]) + ", column " + std::to_string(cols_[k]) + ") is not finite";
            return false;
        }
        ctx.a[2 * slot_[k]] += re;
        ctx.a[2 * slot_[k] + 1] += im;
    }
    return true;
}

// Junction currents obey a logarithmic law: a Newton step computed on the
// current overshoots to negative values when the junction should merely
// carry much less. Taking a decrease in the voltage domain instead,
// I_old * exp(dI / I_old), never changes sign and agrees with the Newton
// step for small changes.
bool PluginDevice::Limit(const double *x_old, double *x_new) const {
    bool limited = false;
    for (int g : junctions_) {
        const double old_i = x_old[g], new_i = x_new[g];
        // Only a step from positive to negative is changed; the negated tests also pass over NaN.
        // From 1e-3 to -1e-3 the result is 1e-3 * exp(-2), about 1.35e-4.
        if (!(old_i > 0) || !(new_i < 0)) continue;
        x_new[g] = old_i * std::exp((new_i - old_i) / old_i);
        limited = true;
    }
    return limited;
}

void PluginDevice::OutputNames(std::vector<std::string> *names) const {
    names->insert(names->end(), output_names_.begin(), output_names_.end());
}

void PluginDevice::ReadOutputs(std::vector<double> *out) {
    for (double index : output_index_) {
        double v = std::nan("");
        // A failed read gives NaN, whatever it left in v, and still pushes a value, so the values
        // stay in step with OutputNames.
        if (index < 1.0 || instance_->ReadOutput(index, &v) != 0) v = std::nan("");
        out->push_back(v);
    }
}

bool PluginDevice::WriteOperatingPoint(const std::string &path) {
    // The old file goes first, so that being able to open one afterwards shows that this call
    // wrote it.
    std::remove(path.c_str());
    instance_->WriteOperatingPoint(path);
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

} // namespace sim
