// What the plug-in's catalogue does not say: the unit and checked range of
// every parameter and the unit and meaning of every output, from the
// model's own descriptions of them. Names, parameter descriptions and
// default texts come from the catalogue itself (host::PluginLibrary); this
// table is keyed by the catalogue's names.
#pragma once

#include <string>
#include <vector>

#include "host/sim/output/column_type.h"

namespace sim {

struct ParameterReference {
    const char *name;
    const char *unit; // "1" for a pure number, "-" for a switch
    // The plug-in's range check: it warns once when the value lies below
    // lower or above upper (and uses it all the same). checked is false for
    // a parameter it does not check.
    bool checked;
    double lower, upper;
    const char *note; // what a user needs beyond the catalogue's description; may be empty
};

struct OutputReference {
    const char *name;
    const char *unit; // "1" for a ratio, "-" for a 0/1 flag
    const char *meaning;
};

// In catalogue order.
const std::vector<ParameterReference> &ParameterReferences();
const std::vector<OutputReference> &OutputReferences();

// The row of a name, or null.
const ParameterReference *FindParameterReference(const std::string &name);
const OutputReference *FindOutputReference(const std::string &name);

// The result column of an output (the text after "N1."): its type, from
// its unit (Other for a name the table does not hold), and where a plot
// that no .plot line chooses shows it: the collector current among the
// first curves, the base current there too while each column is a single
// curve.
ColumnType OutputColumnType(const std::string &output);
DefaultCurve OutputDefaultCurve(const std::string &output);

// Remarks that hold for the whole table, one sentence each.
const std::vector<std::string> &ParameterRemarks();

} // namespace sim
