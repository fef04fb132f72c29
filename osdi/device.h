// One device of the simulator's circuit: a large-signal (transient family)
// instance of the plug-in that every Newton iteration evaluates, and an AC
// instance that linearises it through the operating-point file. The
// simulator sees the kept unknowns as nodes; each evaluate solves the
// storage unknowns (heat and charge) from their own rows and hands the
// simulator, per node row, the resistive residual f and reactive residual
// q with their Jacobians, so that f(x) + dq(x)/dt = 0 is the row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_instance.h"
#include "osdi/plugin_host.h"

namespace osdi {

// The Jacobian entries the simulator allocates: pairs (row, column) of kept
// unknowns, those of both families together.
struct JacobianPattern {
    int kept = 0;
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> index;         // row * kept + column -> pair, or -1
    std::vector<char> reactive_row; // rows that hold stored heat or charge
    int At(int row, int col) const { return index[static_cast<std::size_t>(row * kept + col)]; }
};
JacobianPattern MakeJacobianPattern(const PluginLayout &layout);

// What a retry at an earlier time does to the plug-in's own bookkeeping of
// the rejected attempt (time points, energies, latched faults).
enum class RetryPolicy { Restore, Keep };

class Device {
  public:
    Device(const PluginHost &host, const JacobianPattern &pattern, std::string name);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // New plug-in instances for a parameter list: every analysis starts
    // from a freshly initialised instance.
    bool Start(const std::string &parameter_list, std::string *error);

    // One evaluate at the unknowns x (kept order) and the time. With
    // small_signal the instance then prepares the AC matrix from the
    // operating point instead: its real part in the resistive Jacobian, its
    // imaginary part at 1 rad/s in the reactive one. gmin lies across the
    // junctions, as hostsim puts it.
    bool Evaluate(const double *x, double time, bool transient, bool small_signal, double gmin,
                  std::string *error);

    const double *resist_residual() const { return f_.data(); }
    const double *react_residual() const { return q_.data(); }
    const double *resist_jacobian() const { return jr_.data(); }
    const double *react_jacobian() const { return jq_.data(); }
    bool ReadOutput(int index, double *value);

    static void SetRetryPolicy(RetryPolicy policy);

  private:
    bool EvaluateLargeSignal(double time, double gmin, std::string *error);
    bool PrepareSmallSignal(double gmin, std::string *error);
    void FollowTime(double time);
    void AddGmin(int anode, int cathode, double g);
    void Stop();

    const PluginHost &host_;
    const JacobianPattern &pattern_;
    std::string name_;
    std::unique_ptr<host::PluginInstance> large_, small_;
    int kept_ = 0, stored_count_ = 0;
    std::vector<double> x_;       // the kept unknowns evaluated
    std::vector<double> stored_;  // storage unknowns, as last solved
    std::vector<double> f_, q_, jr_, jq_;
    std::vector<double> y_slope_; // d(storage k)/d(kept j), dense
    std::vector<std::vector<int>> slope_cols_; // the kept j that storage k's row names
    std::vector<double> g_, d_;   // each storage row's value and diagonal
    // The plug-in's instance block and the storage unknowns as the present
    // time point found them, for a retry at an earlier time.
    double last_time_ = 0.0;
    bool have_snapshot_ = false;
    std::vector<uint8_t> snapshot_;
    std::vector<double> stored_snapshot_;
};

} // namespace osdi
