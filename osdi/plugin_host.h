// The adapter is the device-model plug-in's host: it loads the library once
// per process, hands it the two callbacks, reads its catalogue and learns
// the equation layouts of the large-signal and small-signal families from
// instances it sets up for that purpose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace osdi {

// The layout a simulator sees. The large-signal (transient) family's
// unknowns beyond the DC family's are the heat and charge storage unknowns:
// they reach the other rows only through time derivatives, and each one's
// own row defines it from the node unknowns, so the adapter solves them
// inside the instance and the simulator gets the DC family's unknowns
// ("kept") as nodes, with the stored charges folded into their rows.
struct PluginLayout {
    int connectors = 0;
    int kept = 0;     // unknowns that become simulator nodes, connectors first
    int unknowns = 0; // of the transient family
    std::vector<int32_t> row, col; // of each transient-family entry
    int small_signal_unknowns = 0;
    std::vector<int32_t> ac_row, ac_col; // of each AC-family entry
};

class PluginHost {
  public:
    // The process's host, loaded at the first call; null when the plug-in
    // cannot be loaded or its layout is not one the adapter can map, with
    // the reason in *error.
    static const PluginHost *Get(std::string *error);

    const host::PluginLibrary &library() const { return *library_; }
    const std::vector<host::CatalogueItem> &connectors() const { return connectors_; }
    const std::vector<host::CatalogueItem> &parameters() const { return parameters_; }
    const std::vector<host::CatalogueItem> &outputs() const { return outputs_; }
    const PluginLayout &layout() const { return layout_; }

  private:
    PluginHost() = default;
    bool Load(std::string *error);
    std::unique_ptr<host::PluginLibrary> library_;
    std::vector<host::CatalogueItem> connectors_, parameters_, outputs_;
    PluginLayout layout_;
};

// Where the adapter looks for the plug-in: $BJT_PLUGIN, else
// libbjtmodel.so in the adapter's own folder.
std::string PluginPath();

} // namespace osdi
