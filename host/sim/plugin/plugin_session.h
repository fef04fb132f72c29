// The device-model library as one run of hostsim uses it: opened when the
// first instance or catalogue lookup needs it, and given the host's two
// callbacks (messages echoed on stderr as they come, calls not recorded),
// except the range warnings of the run's instances, which are told as the
// netlist's warnings (range_warnings.h).
#pragma once

#include <memory>
#include <string>

#include "host/plugin_library.h"
#include "host/sim/plugin/range_warnings.h"

namespace sim {

class PluginSession {
  public:
    // path: the library; netlist: the file whose run needs it, for the
    // message of a library that cannot be loaded.
    PluginSession(std::string path, std::string netlist) : path_(std::move(path)), netlist_(std::move(netlist)) {}
    ~PluginSession();
    PluginSession(const PluginSession &) = delete;
    PluginSession &operator=(const PluginSession &) = delete;
    // Throws InputError (line 0) when the library cannot be loaded.
    const host::PluginLibrary &Library();
    RangeWarnings &range_warnings() { return range_warnings_; }
    const RangeWarnings &range_warnings() const { return range_warnings_; }

  private:
    std::string path_, netlist_;
    std::unique_ptr<host::PluginLibrary> library_;
    RangeWarnings range_warnings_;
};

} // namespace sim
