// What a result column holds. The raw file's header names each variable's
// type; CSV and raw columns share these.
#pragma once

#include <string>

namespace sim {

enum class ColumnType {
    Time,
    Frequency,
    Voltage,
    Current,
    Temperature,
    Power,
    Energy,
    Capacitance,
    Conductance,
    Other,
};

struct Column {
    std::string name;
    ColumnType type = ColumnType::Other;
};

// The type word of a raw file's variable list: ngspice's word where it has
// one ("admittance" for siemens), "energy" where it has none (ngspice loads
// a word it does not know as "notype").
const char *RawTypeName(ColumnType type);

// The type of a plug-in output (the text after "N1."), from its unit in the
// model reference table (model_reference.cpp); Other for a name the table
// does not hold.
ColumnType OutputColumnType(const std::string &output);

} // namespace sim
