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

// Where a plot that no .plot line chooses shows a column: among its first
// curves (Always), there too while each column is a single curve (Alone,
// not for a family of curves), or not by its own name (No).
enum class DefaultCurve { No, Always, Alone };

struct Column {
    std::string name;
    ColumnType type = ColumnType::Other;
    DefaultCurve default_curve = DefaultCurve::No;
};

// The type word of a raw file's variable list: ngspice's word where it has
// one ("admittance" for siemens), "energy" where it has none (ngspice loads
// a word it does not know as "notype").
const char *RawTypeName(ColumnType type);

// The type of a column whose values are in this unit ("V", "°C", "S"):
// Other for a unit no type stands for ("1", "K/W").
ColumnType UnitColumnType(const std::string &unit);

} // namespace sim
