// The plug-in element N: its line, its parameter texts and its factory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/input/netlist.h"

namespace sim {

// Each parameter's catalogue name and the text the instance passes, in
// catalogue order: its own value, else the model's, else the catalogue's
// default text. A number the plug-in reads the same way is passed as
// written; any other number (SPICE "meg", units) as its exact value; a
// name must be TEMP or a .param and is passed in capitals.
std::vector<std::pair<std::string, std::string>> PluginParameterTexts(const Netlist &netlist,
                                                                      const host::PluginLibrary &plugin,
                                                                      const Element &e);

} // namespace sim
