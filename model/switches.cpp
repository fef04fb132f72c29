// Model switches taken from the parameters at every evaluate, all families.
#include "model/steps.h"

namespace bjt {

void DeriveSwitches(InstanceBlock &b) {
    // A TYPE_BJT that is no number keeps the initial npn, as every other
    // switch that is no number keeps its initial "off".
    b.pol = ParamValue(b, slot::TYPE_BJT) < 0.0 ? -1.0 : 1.0;
    b.fwd_on = ParamValue(b, slot::TYPE_FWD) > 0.5;
    SetThermalMode(b);
    b.dyn_on = ParamValue(b, slot::TYPE_DYN) > 0.5;
}

} // namespace bjt
