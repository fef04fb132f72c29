#include "host/sim/plugin/layout_traits.h"

namespace sim {

namespace {
using Q = Quantity;
constexpr UnknownTraits kLargeSignal[] = {
    {"U_b", Q::Voltage, Q::Current, true, false},    {"U_e", Q::Voltage, Q::Current, true, false},
    {"U_c", Q::Voltage, Q::Current, true, false},    {"U_bi", Q::Voltage, Q::Current, true, false},
    {"U_bx", Q::Voltage, Q::Current, true, false},   {"U_ci", Q::Voltage, Q::Current, true, false},
    {"I_be", Q::Current, Q::Voltage, false, true},   {"I_bc", Q::Current, Q::Voltage, false, true},
    {"I_fd", Q::Current, Q::Voltage, false, true},   {"U_be", Q::Voltage, Q::Voltage, false, false},
    {"I_bb", Q::Current, Q::Voltage, false, false},  {"I_cc", Q::Current, Q::Voltage, false, false},
    {"P_rad", Q::Thermal, Q::Thermal, false, false}, {"dT_j", Q::Thermal, Q::Thermal, false, false},
    {"dT_i", Q::Thermal, Q::Thermal, false, false},  {"dT_c", Q::Thermal, Q::Thermal, false, false},
    {"Q_th_j", Q::Thermal, Q::Thermal, false, false}, {"Q_th_i", Q::Thermal, Q::Thermal, false, false},
    {"Q_th_a", Q::Thermal, Q::Thermal, false, false}, {"Q_be", Q::Charge, Q::Charge, false, false},
    {"Q_bc", Q::Charge, Q::Charge, false, false},    {"Q_ce", Q::Charge, Q::Charge, false, false},
    {"Q_tbe", Q::Charge, Q::Charge, false, false},   {"Q_tbc", Q::Charge, Q::Charge, false, false},
};
constexpr UnknownTraits kSmallSignal[] = {
    {"U_b", Q::Voltage, Q::Current, true, false},
    {"U_e", Q::Voltage, Q::Current, true, false},
    {"U_c", Q::Voltage, Q::Current, true, false},
    {"U_bi", Q::Voltage, Q::Current, true, false},
};
constexpr UnknownTraits kOther = {"", Q::Voltage, Q::Current, false, false};
// Internal base to emitter and to the internal collector; the small-signal
// family has no internal collector and uses the collector.
constexpr JunctionNodes kLargeSignalJunctions[kJunctionPairs] = {{3, 1}, {3, 5}};
constexpr JunctionNodes kSmallSignalJunctions[kJunctionPairs] = {{3, 1}, {3, 2}};
} // namespace

int PluginJunctionSlopeEntry(int k) {
    switch (k) {
    case 6: return 12; // I_be
    case 7: return 5;  // I_bc
    case 8: return 18; // I_fd
    default: return -1;
    }
}

const JunctionNodes *PluginJunctionNodes(host::Family family) {
    return family == host::Family::Ac ? kSmallSignalJunctions : kLargeSignalJunctions;
}

UnknownTraits PluginUnknownTraits(host::Family family, int k) {
    const int count = family == host::Family::Ac ? 4 : family == host::Family::Dc ? 16 : 24;
    if (k < 0 || k >= count) return kOther;
    return family == host::Family::Ac ? kSmallSignal[k] : kLargeSignal[k];
}

} // namespace sim
