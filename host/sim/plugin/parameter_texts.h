// What an instance line and its .model line make of the plug-in's
// parameters: the texts its parameter list passes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/input/netlist.h"

namespace sim {

// True when the plug-in's own number reader (a decimal and at most one of
// the letters f p n u m k g t, "M" being milli, no mega) reads the text as a
// number. Such a text means the same to both readers and is passed unchanged.
bool PluginReadsAsNumber(const std::string &text);

// Each parameter's catalogue name and the text the instance passes, in
// catalogue order: its own value, else the model's, else the catalogue's
// default text. A number the plug-in reads the same way is passed as
// written; any other number (SPICE "meg", units) as its exact value; a
// name must be TEMP or a .param and is passed in capitals. origins, when
// given, gets the file and line each text comes from (line 0: the
// catalogue's default).
std::vector<std::pair<std::string, std::string>> PluginParameterTexts(
    const Netlist &netlist, const host::PluginLibrary &plugin, const Element &e,
    std::vector<std::pair<std::string, int>> *origins = nullptr);

} // namespace sim
