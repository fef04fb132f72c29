// One instance of the device model in the circuit: its unknowns become
// circuit unknowns, its entries are scattered into the circuit matrix
// through slots resolved once, and its rows follow the row convention:
//   sum(plain v * x) + sum(time-derivative v / alpha * dx/dt) = r,
// with Newton-only entries in the Jacobian alone.
#pragma once

#include <memory>

#include "host/plugin_instance.h"
#include "host/sim/circuit.h"

namespace sim {

class PluginDevice : public Device {
  public:
    // Initialises the instance with its parameter list and allocates its
    // internal unknowns; throws InputError when the plug-in refuses.
    PluginDevice(const host::PluginLibrary &lib, host::Family family, const std::string &name, int line,
                 const std::vector<int> &connector_nodes, const std::string &parameter_list, Builder &builder,
                 const std::string &file);
    ~PluginDevice() override;

    // Setup with its text (the operating-point file for AC); then the pattern
    // is known. Throws InputError on a pattern outside the instance.
    void Setup(const std::string &text, const std::string &file);

    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    bool Limit(const double *x_old, double *x_new) const override;
    void OutputNames(std::vector<std::string> *names) const override;
    void ReadOutputs(std::vector<double> *out) override;

    host::PluginInstance &instance() { return *instance_; }
    bool WriteOperatingPoint(const std::string &path);

  private:
    bool Reject(LoadContext &ctx, const std::string &what) const;
    std::unique_ptr<host::PluginInstance> instance_;
    host::Family family_;
    int unknown_count_ = 0, entry_count_ = 0;
    std::vector<int> global_;     // local unknown -> circuit unknown
    int state_base_ = 0;          // local unknown k has state state_base_ + k
    std::vector<int> slot_;       // entry -> matrix slot
    const int32_t *rows_ = nullptr, *cols_ = nullptr;
    const uint8_t *flags_ = nullptr;
    double *x_ = nullptr, *r_ = nullptr, *values_ = nullptr;
    std::vector<double> row_f_, row_scale_;
    std::vector<int> junctions_; // circuit unknowns of junction currents
    std::vector<std::string> output_names_;
    std::vector<double> output_index_;
};

} // namespace sim
