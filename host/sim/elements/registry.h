// The element kinds: one row each, from the letter that starts an element
// line to the device that takes part in the circuit. A new kind is one file
// with its reader and its factory, and one row in registry.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_instance.h"
#include "host/sim/elements/model_parameters.h"
#include "host/sim/elements/two_terminal.h"
#include "host/sim/input/element_line.h"
#include "host/sim/input/netlist.h"
#include "host/sim/input/netlist_reader.h"
#include "host/sim/solve/circuit.h"

namespace sim {

class PluginSession;

// What a factory builds with: the netlist, the circuit's unknowns and
// parameters, and for plug-in instances the library.
struct BuildContext {
    const Netlist &netlist;
    Circuit &circuit;
    Builder &builder;
    host::Family family;
    // The device-model library, loaded on first use.
    PluginSession *plugin;
    // A uic transient: capacitors take a branch current, so that its
    // initial point can hold them at their initial voltages.
    bool hold_initial_conditions = false;
    // Where warnings of the build go ("file:line: warning: ..."), each
    // once; null: nowhere.
    std::vector<std::string> *warnings = nullptr;

    // The element's nodes as unknowns (ground -1).
    std::vector<int> Nodes(const Element &e);
    // A number, or a .param the circuit holds (so that a sweep of it
    // reaches the device).
    ValueRef Value(const Element &e, const sim::Value &value) const;
    // A value given as text on the element's line (a number, "{expression}"
    // or a .param), as Value takes it; `what` names it in a message.
    ValueRef ValueText(const Element &e, const std::string &text, const std::string &what) const;
    // m=: the count of parallel copies; greater than 0.
    double Multiplicity(const Element &e) const;
    // The element's .model card, which must be of this type (lower case).
    const Model &FindModel(const Element &e, const std::string &type) const;
    // A number or a .param (bare or in braces) given as text on the line
    // `line` (the element's or its model's), where `what` names it.
    double Number(const Element &e, int line, const std::string &text, const std::string &what) const;
    // Name=text pairs as numbers, each named "where NAME" in a message.
    NameValues Numbers(const Element &e, int line, const std::vector<std::pair<std::string, std::string>> &pairs,
                       const std::string &where) const;
    // Fails at line with what the report found wrong; `where` names the
    // card or the element, `names` the parameters it takes.
    void Check(const Element &e, int line, const std::string &where, const ParameterReport &report,
               const std::string &names) const;
    void Warn(const Element &e, int line, const std::string &message) const;
    [[noreturn]] void Fail(const Element &e, const std::string &message) const;
    [[noreturn]] void FailAt(const Element &e, int line, const std::string &message) const;
};

struct ElementKind {
    ElementReader reader;
    std::unique_ptr<Device> (*make)(const Element &e, BuildContext &ctx);
    // Its branch current is a result column i(NAME): always, or when the
    // element's line says so.
    bool branch_column = false;
    // The result columns of its own that its device will give ("N1.IC"),
    // known before any circuit is built: .save, .plot and .meas names are
    // checked against them. Null for none.
    std::vector<std::string> (*output_columns)(const Element &e, PluginSession &plugin) = nullptr;
    bool (*branch_column_of)(const Element &e) = nullptr;
};

const ElementKind *FindElementKind(char letter);
// The readers of every kind, for the netlist reader.
const ElementReaders &ElementKindReaders();

// A netlist read with the element kinds there are.
Netlist ParseNetlist(const std::string &text, const std::string &file);
Netlist ParseNetlistFile(const std::string &path);

} // namespace sim
