/*
 * Translates between result column types and two kinds of text: the type word for a raw file and
 * the unit a column's values are in. Both lookups have a fallback, so neither reports failure.
 */
#include "host/sim/output/column_type.h"

namespace sim {

const char *RawTypeName(ColumnType type) {
    switch (type) {
    case ColumnType::Time: return "time";
    case ColumnType::Frequency: return "frequency";
    case ColumnType::Voltage: return "voltage";
    case ColumnType::Current: return "current";
    case ColumnType::Temperature: return "temperature";
    case ColumnType::Power: return "power";
    case ColumnType::Energy: return "energy";
    case ColumnType::Capacitance: return "capacitance";
    case ColumnType::Conductance: return "admittance";
    case ColumnType::Other: return "notype";
    }
    // Reached for a value that is no enumerator; with no default label, compilers can warn when a
    // new type lacks its case.
    return "notype";
}

ColumnType UnitColumnType(const std::string &unit) {
    static const struct {
        const char *unit;
        ColumnType type;
    } kUnits[] = {
        {"s", ColumnType::Time},          {"Hz", ColumnType::Frequency},  {"V", ColumnType::Voltage},
        {"A", ColumnType::Current},       {"°C", ColumnType::Temperature}, {"W", ColumnType::Power},
        {"J", ColumnType::Energy},        {"F", ColumnType::Capacitance}, {"S", ColumnType::Conductance},
    };
    // The comparison is exact, case included: "s" gives Time, "S" gives Conductance, and "mV"
    // falls through to Other.
    for (const auto &u : kUnits)
        if (unit == u.unit) return u.type;
    return ColumnType::Other;
}

} // namespace sim
