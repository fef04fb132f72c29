#include "host/sim/analyses/knob.h"

#include "host/sim/input/letter_case.h"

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

// The circuit's temperature: the store's TEMP, which the devices and the
// plug-in's parameters that follow TEMP read.
class TemperatureKnob : public Knob {
  public:
    explicit TemperatureKnob(Circuit &circuit) : store_(circuit.store()), initial_(store_.temperature()) {}
    void Set(double value) override { store_.SetTemperature(value); }
    void Restore() override { Set(initial_); }
    ColumnType type() const override { return ColumnType::Temperature; }

  private:
    ParameterStore &store_;
    double initial_;
};

// A .param: the values of the circuit that are expressions of it, the
// .params defined from it and the plug-in's quantities follow.
class ParamKnob : public Knob {
  public:
    ParamKnob(Circuit &circuit, std::string name) : store_(circuit.store()), name_(std::move(name)) {}
    void Set(double value) override { store_.Set(name_, value); }
    void Restore() override { store_.Release(name_); }
    ColumnType type() const override { return ColumnType::Other; }

  private:
    ParameterStore &store_;
    std::string name_;
};

} // namespace

std::unique_ptr<Knob> MakeKnob(const std::string &name, Circuit &circuit, RunContext &ctx, const AnalysisLine &a) {
    const std::string key = Upper(name);
    if (key == "TEMP") return std::make_unique<TemperatureKnob>(circuit);
    if (circuit.store().FindParam(key)) return std::make_unique<ParamKnob>(circuit, key);
    Quantity kind = Quantity::Voltage;
    Device *device = circuit.FindDevice(name);
    if (!device || !device->Sweepable(&kind)) ctx.Fail(a, ".dc: '" + name + "' is no source, TEMP or .param");
    return std::make_unique<SourceKnob>(*device, kind);
}

} // namespace sim
