/*
 * Translates the model's layout into what the host works with: each unknown's nature becomes
 * tolerance kinds and node or junction flags, and junctions are looked up by current or by family.
 */
#include "host/sim/plugin/layout_traits.h"

namespace sim {

namespace {

using Q = Quantity;
using bjt::Nature;

UnknownTraits TraitsOf(const bjt::UnknownDescription &u) {
    switch (u.nature) {
    case Nature::kNodePotential: return {u.name, Q::Voltage, Q::Current, true, false};
    case Nature::kJunctionCurrent: return {u.name, Q::Current, Q::Voltage, false, true};
    case Nature::kBranchCurrent: return {u.name, Q::Current, Q::Voltage, false, false};
    case Nature::kVoltageCopy: return {u.name, Q::Voltage, Q::Voltage, false, false};
    case Nature::kHeatFlow:
    case Nature::kTemperatureRise:
    case Nature::kHeat: return {u.name, Q::Thermal, Q::Thermal, false, false};
    case Nature::kCharge: return {u.name, Q::Charge, Q::Charge, false, false};
    }
    // The switch has no default, so a compiler can warn of a nature left out; a value outside the
    // enumerators ends here.
    return {u.name, Q::Voltage, Q::Current, false, false};
}

constexpr UnknownTraits kOther = {"", Q::Voltage, Q::Current, false, false};

int UnknownCount(host::Family family) {
    const bjt::FamilyCounts counts = family == host::Family::Ac   ? bjt::kAcCounts
                                     : family == host::Family::Dc ? bjt::kDcCounts
                                                                  : bjt::kTransientCounts;
    // The family's count covers internal unknowns only, so the first three are added: an internal
    // count of 10 makes 0 to 12 valid.
    return 3 + counts.internal_count;
}

// Internal base to emitter and to the internal collector; the small-signal
// family has no internal collector and uses the collector.
constexpr JunctionNodes kLargeSignalJunctions[kJunctionPairs] = {{bjt::kBeJunction.pos, bjt::kBeJunction.neg},
                                                                 {bjt::kBcJunction.pos, bjt::kBcJunction.neg}};
constexpr JunctionNodes kSmallSignalJunctions[kJunctionPairs] = {{bjt::kBeJunction.pos, bjt::kBeJunction.neg},
                                                                 {bjt::kBcJunction.pos, bjt::unk::U_c}};

} // namespace

int PluginJunctionSlopeEntry(int k) {
    for (const bjt::JunctionLayout &j : bjt::kJunctions)
        if (j.current == k) return j.e_slope;
    return -1;
}

const JunctionNodes *PluginJunctionNodes(host::Family family) {
    // Points at a static table of kJunctionPairs entries, which the caller need not free.
    return family == host::Family::Ac ? kSmallSignalJunctions : kLargeSignalJunctions;
}

UnknownTraits PluginUnknownTraits(host::Family family, int k) {
    // The range check has to precede the table lookup, since k indexes kUnknowns directly.
    if (k < 0 || k >= UnknownCount(family)) return kOther;
    return TraitsOf(bjt::kUnknowns[k]);
}

} // namespace sim
