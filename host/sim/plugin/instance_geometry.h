// Where an instance's unknowns and matrix entries stand: in its own
// numbering, in the circuit's, and in the blocks the plug-in reads and
// writes. Stamping, elimination and limiting all work on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin_instance.h"

namespace sim {

struct InstanceGeometry {
    std::string name;
    host::Family family = host::Family::Dc;
    int unknowns = 0, entries = 0, connectors = 0;
    std::vector<int> global; // local unknown -> circuit unknown (ground -1, n once bound)
    int state_base = 0;      // local unknown k has state state_base + k
    // Each entry's row and column as checked at setup: what the plug-in's
    // record says later is not trusted to stay inside the unknowns.
    std::vector<int> entry_row, entry_col;
    // The blocks, valid from setup on.
    double *x = nullptr;
    const double *r = nullptr, *values = nullptr;
    const uint8_t *flags = nullptr;
    bool set_up = false;

    int Global(int k) const { return global[static_cast<std::size_t>(k)]; }
    // Unknown k for messages: "I_be", or "#30" past the known layout.
    std::string LocalName(int k) const;
    // "matrix entry 12 at row 6 (I_be), column 3 (U_bi)".
    std::string EntryText(int k) const;
};

} // namespace sim
