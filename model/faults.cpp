// Breakdown faults: each condition latches a flag that closes a low-resistance
// path across the device until the next initialise.
#include <cmath>

#include "model/guards.h"
#include "model/layout.h"
#include "model/steps.h"

namespace bjt {

namespace {
constexpr double kOpenPathResistance = 1e12;

// Latches once the saved value exceeds the threshold; a comparison with a
// value that is no number never latches.
void Latch(int16_t &flag, bool exceeded) {
    if (!flag && exceeded) flag = 1;
}

struct BypassPath {
    int a_a, a_e, e_a, e_e; // entries between node a and the emitter
};

void StampPath(const Stamp &st, const BypassPath &path, bool closed, double fault_resistance) {
    const double g = PathConductance(closed ? fault_resistance : kOpenPathResistance);
    st.SetEntry(path.a_a, g);
    st.SetEntry(path.a_e, -g);
    st.SetEntry(path.e_a, -g);
    st.SetEntry(path.e_e, g);
}
} // namespace

void LatchFaults(InstanceBlock &b, const Stamp &st) {
    using std::fabs;
    Latch(b.FAULT_VBE, fabs(b.Ube_old) > fabs(ParamValue(b, slot::VBREAK_BE)));
    Latch(b.FAULT_VCE, fabs(b.Uce_old) > fabs(ParamValue(b, slot::VBREAK_CE)));
    // The mean of the two newest samples, so opposite samples cancel.
    Latch(b.FAULT_IB,
          fabs((b.I_bb_hist[3] + b.I_bb_hist[2]) * 0.5) > fabs(ParamValue(b, slot::IBREAK_B)));
    Latch(b.FAULT_IC,
          fabs((b.I_cc_hist[1] + b.I_cc_hist[0]) * 0.5) > fabs(ParamValue(b, slot::IBREAK_C)));
    Latch(b.FAULT_TEMP, b.Tj_old > ParamValue(b, slot::TEMPBREAK));

    static constexpr BypassPath kBaseEmitter{E_FLT_BE_BX_BX, E_FLT_BE_BX_E, E_FLT_BE_E_BX,
                                             E_FLT_BE_E_E};
    static constexpr BypassPath kCollectorEmitter{E_FLT_CE_CI_CI, E_FLT_CE_CI_E, E_FLT_CE_E_CI,
                                                  E_FLT_CE_E_E};
    StampPath(st, kBaseEmitter, b.FAULT_VBE || b.FAULT_IB, ParamValue(b, slot::RFAULT_BE));
    StampPath(st, kCollectorEmitter, b.FAULT_VCE || b.FAULT_IC || b.FAULT_TEMP,
              ParamValue(b, slot::RFAULT_CE));
}

} // namespace bjt
