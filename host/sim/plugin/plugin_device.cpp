/*
 * Runs one plug-in instance as a circuit device. The constructor maps the instance's unknowns to
 * circuit unknowns and lists its outputs; Setup then fetches the matrix pattern and the plug-in's
 * buffers, after which Declare and Bind tie them to the circuit's matrix. In each iteration
 * Evaluate copies the circuit's solution into the plug-in, runs it and sums its rows, and Stamp
 * adds the result unless the internal unknowns are eliminated. The stamp, the elimination and the
 * limits are all built on the one geometry_, so what is written there reaches them too. Outputs,
 * faults and the energy limit share one checked read.
 */
#include "host/sim/plugin/plugin_device.h"

#include <cmath>

#include "host/sim/input/input_error.h"
#include "host/sim/plugin/layout_traits.h"
#include "host/sim/plugin/model_reference.h"
#include "host/sim/plugin/operating_point_file.h"

namespace sim {

namespace {

// The list carries texts without names, so a parameter is known only by its place: "1e-3" and
// "TEMP" give "1e-3,TEMP". The vector must therefore keep the catalogue order it was built in.
std::string ParameterList(const std::vector<PluginParameter> &parameters) {
    std::string list;
    for (const PluginParameter &p : parameters) list += (list.empty() ? "" : ",") + p.text;
    return list;
}

} // namespace

PluginDevice::PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                           const std::string &file, const std::vector<int> &connector_nodes,
                           const std::vector<PluginParameter> &parameters, const Options &options, Builder &builder)
    : Device(name, line), file_(file), adapter_(lib, family, name, ParameterList(parameters)), stamp_(geometry_),
      elimination_(geometry_), limits_(geometry_) {
    try {
        InstanceGeometry &g = geometry_;
        g.name = name;
        g.family = family;
        g.unknowns = adapter_.instance().UnknownCount();
        g.entries = adapter_.instance().EntryCount();
        g.connectors = static_cast<int>(connector_nodes.size());
        if (g.unknowns < g.connectors)
            throw InputError(file, line, name + ": the plug-in reports " + std::to_string(g.unknowns) +
                                             " unknowns, fewer than its " + std::to_string(g.connectors) +
                                             " connectors");
        g.global = connector_nodes;
        // Local numbers below connectors stand for the outer nodes, the rest get new circuit
        // unknowns. With 3 connectors and 5 unknowns, global starts as the three nodes and k = 3
        // and 4 are appended, so global[k] belongs to local unknown k.
        for (int k = g.connectors; k < g.unknowns; ++k) {
            const UnknownTraits t = PluginUnknownTraits(family, k);
            UnknownInfo info;
            info.name = name + "." + g.LocalName(k);
            info.kind = t.kind;
            info.row_kind = t.row_kind;
            info.node = t.node;
            info.owner = "plug-in instance " + name;
            g.global.push_back(builder.NewUnknown(info));
        }
        limits_.FindJunctions();
        stamp_.PlaceJunctionGmin();
        // Taken before the loop adds its states, so that unknown k has its state at state_base +
        // k, where Evaluate writes it. Connectors get a state as well.
        g.state_base = static_cast<int>(builder.states.size());
        for (int k = 0; k < g.unknowns; ++k) {
            const UnknownTraits t = PluginUnknownTraits(family, k);
            builder.NewState(t.kind == Quantity::Thermal ? Quantity::Thermal : Quantity::Charge,
                             k < g.connectors ? name + " connector " + std::to_string(k)
                                              : builder.unknowns[static_cast<std::size_t>(g.Global(k))].name +
                                                    " (plug-in instance " + name + ")");
        }
        for (const host::CatalogueItem &item : lib.OfKind(3)) {
            const double index = adapter_.OutputIndex(item.name);
            outputs_.push_back({name + "." + item.name, item.name, index});
            // The argument is the size before the push, giving 0, 1, 2 and so on: all outputs are
            // selected until SelectOutputs narrows them.
            selected_.push_back(selected_.size());
            if (item.name == kPluginCaseTemperature) case_temperature_output_ = index;
        }
        // OutputSlot searches outputs_, so the fault watch and the energy limit can only be made
        // after the loop above. An output the catalogue lacks gives them slot -1.
        const auto slot = [this](const std::string &output) { return OutputSlot(output); };
        std::vector<std::pair<std::string, std::string>> thresholds;
        // Passes shown rather than text, because the text of an expression that follows the store
        // is a quantity's name such as "N1.RBASE", while shown holds its value.
        for (const PluginParameter &p : parameters) thresholds.emplace_back(p.name, p.shown);
        faults_ = std::make_unique<FaultWatch>(slot, thresholds);
        energy_limit_ = std::make_unique<EnergyStepLimit>(options, OutputSlot("PEL"), OutputSlot("E_TOT"));
    } catch (...) {
        // No destructor runs for a half-built device: release here.
        adapter_.ReleaseAfterFailure();
        throw;
    }
}

// The pattern and the buffers are fetched only after the setup request has passed its check. The
// row and column lists are copied, whereas x is kept as the plug-in's own buffer, which Evaluate
// fills.
void PluginDevice::Setup(const std::string &handed_over) {
    host::PluginInstance &instance = adapter_.instance();
    adapter_.Check(bjt::kSetup, instance.Setup(handed_over));
    InstanceGeometry &g = geometry_;
    const int32_t *rows = instance.Rows(), *cols = instance.Columns();
    g.flags = instance.Flags();
    g.x = instance.Unknowns();
    g.r = instance.Residuals();
    g.values = instance.Values();
    for (int k = 0; k < g.entries; ++k) {
        // Checked before anything uses the entries, as a row or column outside the instance would
        // index past the end of global.
        if (rows[k] < 0 || rows[k] >= g.unknowns || cols[k] < 0 || cols[k] >= g.unknowns)
            throw InputError(file_, line(), name() + ": plug-in matrix entry " + std::to_string(k) + " at (" +
                                                std::to_string(rows[k]) + ", " + std::to_string(cols[k]) +
                                                ") lies outside its " + std::to_string(g.unknowns) + " unknowns");
    }
    g.entry_row.assign(rows, rows + g.entries);
    g.entry_col.assign(cols, cols + g.entries);
    g.set_up = true;
    // The parts come last because they work from the entry lists and buffers just stored in
    // geometry_.
    limits_.Setup();
    stamp_.Setup();
}

std::string PluginDevice::PrepareSmallSignal(const std::string &stem) {
    return HandOverOperatingPoint(adapter_, name(), stem);
}

// Reads by slot and so does not depend on which columns are saved. An output that is not finite
// throws from here too.
void PluginDevice::ReportAt(double time, EventSink &events) {
    faults_->At(time, name(), [this](int slot) { return ReadOutputSlot(slot); }, events);
}

void PluginDevice::Accept(const double *) {
    // Other families keep the initial infinite limit. The solution passed in is not used, since
    // the energy is read from the plug-in's outputs.
    if (geometry_.family != host::Family::Transient) return;
    step_limit_ = energy_limit_->Next([this](int slot) { return ReadOutputSlot(slot); });
}

// The same choice is made again in Bind and Stamp, so elimination must be switched on before the
// pattern is declared and stay as it is.
void PluginDevice::Declare(Pattern &p) const {
    if (elimination_.active()) elimination_.Declare(p);
    else stamp_.Declare(p);
}

void PluginDevice::Bind(const Pattern &p) {
    // Rewrites the circuit numbers in place, ahead of the part's own Bind, so that it and later
    // calls such as Evaluate and MarkOwnRows see the new ones.
    for (int &g : geometry_.global) g = G(g, p.size());
    if (elimination_.active()) elimination_.Bind(p);
    else stamp_.Bind(p);
}

// When Evaluate rejects the iteration nothing is stamped, and the reason is left in ctx.problem.
bool PluginDevice::Load(LoadContext &ctx) {
    if (!Evaluate(ctx, &ctx.problem)) return false;
    Stamp(ctx);
    return true;
}

// The order is fixed: the plug-in needs the new x before it is run, the rows are summed from what
// that run left, and elimination works on the summed rows. A false return means a rejected
// iteration, while a failed request throws.
bool PluginDevice::Evaluate(const LoadContext &ctx, std::string *problem) {
    const InstanceGeometry &g = geometry_;
    for (int k = 0; k < g.unknowns; ++k) g.x[k] = ctx.x[g.Global(k)];
    adapter_.Check(bjt::kEvaluate, adapter_.instance().Evaluate(ctx.time, ctx.alpha));
    // This block of the state vector is the instance's own, one place for each unknown, holding
    // the unknown's value itself.
    double *state = ctx.state + g.state_base;
    for (int k = 0; k < g.unknowns; ++k) state[k] = g.x[k];
    if (!stamp_.SumRows(ctx, elimination_.shunted_nodes(), problem)) return false;
    return !elimination_.active() || elimination_.EliminateRows(ctx, stamp_, problem);
}

// An instance that eliminates its unknowns leaves its share to the
// circuit, which stamps it.
void PluginDevice::Stamp(LoadContext &ctx) {
    if (!elimination_.active()) stamp_.Stamp(ctx);
}

// The plug-in is evaluated again at each frequency, and the result goes through stamp_ whether or
// not elimination is active.
bool PluginDevice::LoadAc(AcContext &ctx) {
    adapter_.Check(bjt::kEvaluate, adapter_.instance().Evaluate(ctx.frequency));
    return stamp_.LoadAc(ctx);
}

bool PluginDevice::Limit(const double *x_old, double *x_new) {
    return limits_.Limit(x_old, x_new, adapter_, case_temperature_output_);
}

// Does nothing when the instance keeps its unknowns in the circuit's matrix, so it may be called
// either way; BackSubstitute behaves the same.
void PluginDevice::ForwardEliminate(const double *rhs) {
    if (elimination_.active()) elimination_.Forward(rhs);
}

void PluginDevice::BackSubstitute(double *x) {
    if (elimination_.active()) elimination_.Back(x);
}

// Leaves out the connector rows, which belong to circuit nodes that other devices may share. Marks
// are only set, never cleared.
void PluginDevice::MarkOwnRows(std::vector<char> *own) const {
    for (int k = geometry_.connectors; k < geometry_.unknowns; ++k) (*own)[static_cast<std::size_t>(geometry_.Global(k))] = 1;
}

// The test sees the full column name, "N1.IC" rather than "IC". Each call replaces the earlier
// selection, and scanning outputs_ in order keeps the catalogue order.
void PluginDevice::SelectOutputs(const std::function<bool(const std::string &)> &wanted) {
    selected_.clear();
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (wanted(outputs_[i].column)) selected_.push_back(i);
}

// Walks selected_ just as ReadOutputs does, which is what pairs each value with its column. A new
// selection between the two calls would break that pairing.
void PluginDevice::OutputColumns(std::vector<Column> *columns) const {
    for (std::size_t i : selected_)
        columns->push_back({outputs_[i].column, OutputColumnType(outputs_[i].name), OutputDefaultCurve(outputs_[i].name)});
}

// Results carry no value the plug-in could not give: an output that is not
// finite stops the run, named, rather than reaching a file as NaN.
void PluginDevice::ReadOutputs(std::vector<double> *values) {
    for (std::size_t i : selected_) values->push_back(ReadOutputSlot(static_cast<int>(i)));
}

// A slot is a position in outputs_, not the plug-in's output index, and stays valid when the
// selection changes.
int PluginDevice::OutputSlot(const std::string &output) const {
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (outputs_[i].name == output) return static_cast<int>(i);
    return -1;
}

// slot must not be -1: the cast would turn it into a huge index. A caller holding a result of
// OutputSlot has to test it first.
double PluginDevice::ReadOutputSlot(int slot) {
    const Output &output = outputs_[static_cast<std::size_t>(slot)];
    const double v = adapter_.ReadOutput(output.index);
    if (!std::isfinite(v))
        throw PluginError("plug-in instance " + name() + ": output " + output.name + " is " +
                          (std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf"));
    return v;
}

} // namespace sim
