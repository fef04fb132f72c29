#include "host/sim/analyses/knob.h"

#include "host/host_services.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/param_values.h"

namespace sim {

namespace {

class SourceKnob : public Knob {
  public:
    SourceKnob(Device &source, Quantity kind) : source_(source), kind_(kind) {}
    void Set(double value) override { source_.Sweep(value); }
    void Restore() override { source_.ReleaseSweep(); }
    ColumnType type() const override { return kind_ == Quantity::Voltage ? ColumnType::Voltage : ColumnType::Current; }

  private:
    Device &source_;
    Quantity kind_;
};

// The circuit's temperature, and the plug-in's TEMP with it.
class TemperatureKnob : public Knob {
  public:
    TemperatureKnob(Circuit &circuit, RunContext &ctx) : circuit_(circuit), ctx_(ctx) {}
    void Set(double value) override { ctx_.SetTemperature(value), circuit_.temperature = value; }
    void Restore() override { Set(ctx_.netlist().temperature); }
    ColumnType type() const override { return ColumnType::Temperature; }

  private:
    Circuit &circuit_;
    RunContext &ctx_;
};

// A .param: what the circuit's values refer to, the .params defined from
// it, and the plug-in's quantities of those names.
class ParamKnob : public Knob {
  public:
    ParamKnob(Circuit &circuit, const Netlist &netlist, std::string name)
        : circuit_(circuit), netlist_(netlist), name_(std::move(name)) {}
    void Set(double value) override { Apply(ParamValues(netlist_, {{name_, value}})); }
    void Restore() override { Apply(ParamValues(netlist_)); }
    ColumnType type() const override { return ColumnType::Other; }

  private:
    // Every .param that follows the turned one, and the values of the
    // circuit that are expressions of them.
    void Apply(const std::map<std::string, double> &values) {
        for (const auto &[name, v] : values) {
            circuit_.params[name] = v;
            host::HostServices::Instance().SetQuantity(name, v);
        }
        circuit_.ParamsChanged();
    }
    Circuit &circuit_;
    const Netlist &netlist_;
    std::string name_;
};

} // namespace

std::unique_ptr<Knob> MakeKnob(const std::string &name, Circuit &circuit, RunContext &ctx, const AnalysisLine &a) {
    const std::string key = Upper(name);
    if (key == "TEMP") return std::make_unique<TemperatureKnob>(circuit, ctx);
    if (circuit.params.count(key)) return std::make_unique<ParamKnob>(circuit, ctx.netlist(), key);
    Quantity kind = Quantity::Voltage;
    Device *device = circuit.FindDevice(name);
    if (!device || !device->Sweepable(&kind)) ctx.Fail(a, ".dc: '" + name + "' is no source, TEMP or .param");
    return std::make_unique<SourceKnob>(*device, kind);
}

} // namespace sim
