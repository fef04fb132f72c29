// What the host makes of the device model's own unknowns, from the model's
// layout (model/unknowns.def, model/layout.h): names for messages, the
// tolerance that suits each, which are circuit nodes (they get the node
// shunt) and which are junction currents (limited in Newton).
#pragma once

#include "host/plugin_instance.h"
#include "host/sim/solve/quantity.h"
#include "model/layout.h"

namespace sim {

struct UnknownTraits {
    const char *name;
    Quantity kind;     // of the unknown
    Quantity row_kind; // of the equation in the row with the same number
    bool node;         // a potential with a current balance in its row
    bool junction;     // a junction current of the logarithmic law
};

// Traits of local unknown k of a family; a generic entry past the family's
// unknowns.
UnknownTraits PluginUnknownTraits(host::Family family, int k);

// The matrix entry that holds the differential resistance (negated) of the
// junction whose current is local unknown k, or -1. Below its crossover
// current a junction is a line of kJunctionOffResistance.
int PluginJunctionSlopeEntry(int k);
constexpr double kJunctionOffResistance = 1e9;

// The radiation law of the thermal network: the row of the radiated heat
// (local unknown) and the case temperature rise it depends on, as
// P_rad = sigma*A*(T^4 - T0^4) with T the case temperature in kelvin, which
// the instance reports in degrees Celsius as the output named here.
constexpr int kPluginRadiatedHeat = bjt::unk::P_rad;
constexpr int kPluginJunctionRise = bjt::unk::dT_j, kPluginInternalRise = bjt::unk::dT_i,
              kPluginCaseRise = bjt::unk::dT_c;
constexpr const char *kPluginCaseTemperature = "TEMPC";
constexpr double kKelvinOffset = 273.15;

// The nodes on either side of the base-emitter and base-collector
// junctions (local unknowns), across which gmin is placed.
struct JunctionNodes {
    int anode, cathode;
};
constexpr int kJunctionPairs = 2;
const JunctionNodes *PluginJunctionNodes(host::Family family);

} // namespace sim
