// One instance of the device model as hostsim requests it through the host
// layer: every request checked (a result other than 0 throws PluginError,
// naming the instance and the request), the instance released once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/plugin_instance.h"
#include "host/plugin_library.h"
#include "host/sim/solve/device.h"

namespace sim {

// A request the plug-in answered with a result other than 0, or an output it
// cannot give: the run stops.
class PluginError : public DeviceError {
  public:
    using DeviceError::DeviceError;
};

// "evaluate (request 12)", "operating-point write (request 2056)".
std::string RequestName(int32_t code);
// "plug-in instance N1: evaluate (request 12) failed with result 28003 (...)".
std::string RequestFailure(const std::string &instance, int32_t code, int result);

class InstanceAdapter {
  public:
    // Initialises the instance with its parameter list; throws PluginError
    // when that fails.
    InstanceAdapter(const host::PluginLibrary &lib, host::Family family, const std::string &name,
                    const std::string &parameter_list);
    // On the way out of a failed run too: an instance not released is
    // released before its blocks are freed (a failure told on stderr).
    ~InstanceAdapter();
    InstanceAdapter(const InstanceAdapter &) = delete;
    InstanceAdapter &operator=(const InstanceAdapter &) = delete;

    host::PluginInstance &instance() { return *instance_; }
    host::Family family() const { return family_; }

    // Throws PluginError unless result is 0; operation of the family, or an
    // absolute code of no family.
    void Check(int operation, int result) const;
    // Frees what the plug-in keeps for the instance; throws PluginError when
    // the release failed. Later calls do nothing.
    void Release();
    // The same for an instance whose building failed, while that failure
    // goes on: nothing more is told.
    void ReleaseAfterFailure();

    double OutputIndex(const std::string &output);
    double ReadOutput(double index);
    // False when the request succeeded but wrote no file.
    bool WriteOperatingPoint(const std::string &path);

  private:
    // A release that could not lock the instance freed nothing; asked once
    // more, the plug-in's copies of parameter names need not outlive it.
    int ReleaseTwiceIfNeeded();
    std::unique_ptr<host::PluginInstance> instance_;
    std::string name_;
    host::Family family_;
    bool released_ = false;
};

} // namespace sim
