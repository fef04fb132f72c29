// What an instance line and its .model line make of the plug-in's
// parameters: the texts its parameter list passes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "host/sim/input/netlist.h"
#include "host/sim/solve/parameter_store.h"

namespace sim {

// True when the plug-in's own number reader (a decimal and at most one of
// the letters f p n u m k g t, "M" being milli, no mega) reads the text as a
// number. Such a text means the same to both readers and is passed unchanged.
bool PluginReadsAsNumber(const std::string &text);

struct PluginParameter {
    std::string name;  // as the catalogue names it
    std::string text;  // as the instance's parameter list passes it
    std::string shown; // for messages: the value of an expression, else text
    std::string file;  // where the text comes from; line 0: the catalogue's default
    int line = 0;
};

// Each parameter of the instance, in catalogue order: its own value, else
// the model's, else the catalogue's default text. A number the plug-in
// reads the same way is passed as written; any other number (SPICE "meg",
// units) as its exact value; a name must be TEMP or a .param and is passed
// in capitals; an expression of them becomes a quantity of the store named
// "N1.RBASE", passed by that name, so that the parameter follows them as
// element values do; an expression of nothing that changes, its value.
std::vector<PluginParameter> PluginParameterTexts(const Netlist &netlist, const host::PluginLibrary &plugin,
                                                  const Element &e, ParameterStore &store);

} // namespace sim
