/*
 * Words an instance's unknowns and matrix entries for messages, from the indices kept in the
 * geometry.
 */
#include "host/sim/plugin/instance_geometry.h"

#include "host/sim/plugin/layout_traits.h"

namespace sim {

std::string InstanceGeometry::LocalName(int k) const {
    const UnknownTraits t = PluginUnknownTraits(family, k);
    // An index outside the family's unknowns has an empty name and shows its number instead.
    return t.name[0] ? std::string(t.name) : "#" + std::to_string(k);
}

std::string InstanceGeometry::EntryText(int k) const {
    const std::size_t e = static_cast<std::size_t>(k);
    return "matrix entry " + std::to_string(k) + " at row " + std::to_string(entry_row[e]) + " (" +
           LocalName(entry_row[e]) + "), column " + std::to_string(entry_col[e]) + " (" + LocalName(entry_col[e]) + ")";
}

} // namespace sim
