// The transient and DC evaluate: every step in the order the host's Newton
// iteration relies on. Steps that keep copies of outputs run before the
// steps that renew those outputs.
#include "model/steps.h"

namespace bjt {

void EvaluateLargeSignal(InstanceBlock &b, const Stamp &st, Family family) {
    TrackTimePoint(b, st.Context(kCtxTime));
    ClearResiduals(st, family);
    const TemperatureScale ts = ScaleTemperature(b);
    const double T_lin = UpdateThermalState(b, st);
    AccountEnergy(b);
    StampElectrical(b, st, ts);
    LatchFaults(b, st);
    StampThermal(b, st, T_lin);
    if (family == Family::Transient) StampHeatStorage(b, st);
    StampCapacitances(b, st, ts, family);
}

} // namespace bjt
