// One instance of the device model in the circuit: its unknowns become
// circuit unknowns, and its parts do the rest: the adapter makes its
// requests, the stamp puts its rows and entries into the circuit's
// equations, the elimination removes its internal unknowns from the
// circuit's matrix, the limits damp Newton's steps; its outputs are result
// columns, its faults events, its energy a limit of the time step.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/input/options.h"
#include "host/sim/output/device_outputs.h"
#include "host/sim/plugin/elimination.h"
#include "host/sim/plugin/energy_step_limit.h"
#include "host/sim/plugin/fault_watch.h"
#include "host/sim/plugin/instance_adapter.h"
#include "host/sim/plugin/instance_geometry.h"
#include "host/sim/plugin/limiting.h"
#include "host/sim/plugin/parameter_texts.h"
#include "host/sim/plugin/stamping.h"
#include "host/sim/solve/device.h"

namespace sim {

class PluginDevice : public Device,
                     public ConcurrentDevice,
                     public EliminatingDevice,
                     public RowOwningDevice,
                     public LimitNotingDevice,
                     public DeviceOutputs {
  public:
    // Initialises the instance with its parameters (parameter_texts.h) and
    // allocates its internal
    // unknowns; throws PluginError when a request fails (the instance is
    // then released again), InputError naming file and line when the
    // plug-in reports fewer unknowns than connectors.
    PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                 const std::string &file, const std::vector<int> &connector_nodes,
                 const std::vector<PluginParameter> &parameters, const Options &options, Builder &builder);

    // Setup with the text handed over (the operating-point file for AC);
    // then the pattern is known. Throws PluginError when the request fails,
    // InputError on a pattern outside the instance.
    void Setup(const std::string &handed_over) override;
    void Release() override { adapter_.Release(); }
    std::string PrepareSmallSignal(const std::string &stem) override;
    void ReportAt(double time, EventSink &events) override;
    // At a transient's accepted point: how long a step the energy the
    // instance books allows (.options energytol), read there.
    void Accept(const double *x) override;
    double StepLimit() const override { return step_limit_; }

    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    // A failed evaluate throws PluginError; a residual or entry that is not
    // finite rejects the iteration, naming the row or entry.
    bool Load(LoadContext &ctx) override;
    bool Evaluate(const LoadContext &ctx, std::string *problem) override;
    void Stamp(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) override;
    std::string LimitNote() const override { return limits_.Note(); }
    void ForgetLimits() override { limits_.Forget(); }

    std::vector<int> EliminateOwnUnknowns() override { return elimination_.Start(); }
    void ForwardEliminate(const double *rhs) override;
    void BackSubstitute(double *x) override;
    ConnectorShare EliminatedShare() const override { return elimination_.Share(); }
    void PlaceShare(double *values) override { elimination_.PlaceShare(values); }
    void Repivot() override { elimination_.Repivot(); }
    void MarkOwnRows(std::vector<char> *own) const override;
    void AddRowsRounding(const double *bound, double *tol) const override { stamp_.AddRowsRounding(bound, tol); }

    void SelectOutputs(const std::function<bool(const std::string &)> &wanted) override;
    void OutputColumns(std::vector<Column> *columns) const override;
    // Throws PluginError for a failed read or an output that is not finite.
    void ReadOutputs(std::vector<double> *values) override;
    // An output by its catalogue name ("FAULT_TEMP"), read apart from the
    // saved columns: its slot, or -1; the read throws as ReadOutputs does.
    int OutputSlot(const std::string &output) const;
    double ReadOutputSlot(int slot);

    host::PluginInstance &instance() { return adapter_.instance(); }

  private:
    std::string file_;
    InstanceAdapter adapter_;
    InstanceGeometry geometry_;
    InstanceStamp stamp_;
    InstanceElimination elimination_;
    InstanceLimits limits_;
    struct Output {
        std::string column; // "N1.IC"
        std::string name;   // "IC"
        double index;       // the plug-in's output index
    };
    std::vector<Output> outputs_;
    std::vector<std::size_t> selected_; // outputs that are read, in catalogue order
    double case_temperature_output_ = -1.0;
    std::unique_ptr<FaultWatch> faults_;
    std::unique_ptr<EnergyStepLimit> energy_limit_;
    double step_limit_ = std::numeric_limits<double>::infinity();
};

} // namespace sim
