// Initialise: every field to its initial value, before the parameter list.
#include <cstring>

#include "params/initial_values.h"
#include "plugin/handlers.h"

namespace bjt {

const double kInitialParamValue[kParamCount] = {
    1,       // TYPE_BJT
    0,       // TYPE_FWD
    0,       // TYPE_THERM
    0,       // TYPE_DYN
    250,     // BN0
    2,       // BI0
    1e6,     // VEARLY
    1.35,    // M_BJT
    1e-14,   // ISAT0_BJT
    1e-3,    // RBASE
    1.35,    // M_FWD
    1e-14,   // ISAT0_FWD
    1e-3,    // RB_FWD
    20,      // TEMPAMB
    20,      // TEMP0
    1.1,     // VGAP
    2000,    // VBREAK_CE
    100,     // VBREAK_BE
    1000,    // IBREAK_C
    10,      // IBREAK_B
    150,     // TEMPBREAK
    1e-3,    // RFAULT_CE
    1e-3,    // RFAULT_BE
    1,       // C_THERM_J
    1e-3,    // R_THERM_I
    1,       // C_THERM_I
    1,       // R_THERM_C
    1,       // C_THERM_AMB
    1e-3,    // ALPHA_CONV
    100,     // A_CONV
    5.7e-12, // SIGMA_RAD
    100,     // A_RAD
    0,       // G_COND_AMB
    1e-10,   // C0_BE
    0.6,     // VDIFF_BE
    0.5,     // ALPHA_BE
    0.6,     // DELTA_BE
    1e-11,   // C0_BC
    0.6,     // VDIFF_BC
    0.5,     // ALPHA_BC
    0.1,     // DELTA_BC
    1e-10,   // C0_CE
    0.6,     // VDIFF_CE
    0.5,     // ALPHA_CE
    0.4,     // DELTA_CE
    1e-9,    // TAU_BE
    1e-9,    // TAU_BC
};

void ResetInstance(InstanceBlock &b) {
    // Groups 1 to 3: the first field through the last model quantity.
    const std::size_t run_state_bytes = offsetof(InstanceBlock, param);
    std::memset(static_cast<void *>(&b), 0, run_state_bytes);
    for (int i = 0; i < kParamCount; ++i) {
        b.param[i].is_const = 1;
        b.param[i].value = kInitialParamValue[i];
        b.param[i].ids_from_host = 0; // identifiers of an earlier list are not this one's
        // qty_id keeps what it held.
    }
    for (char *&name : b.param_name) name = nullptr; // freed only by release
    for (int16_t &flag : b.warned) flag = 0;
    b.TEMPJNCT = b.TEMPINTR = b.TEMPC = b.param[slot::TEMPAMB].value;
}

} // namespace bjt
