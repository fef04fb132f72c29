// The instance record: all state of one device instance, kept in a block the
// host allocates. Groups and field order are fixed; natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bjt {

constexpr int kParamCount = 47;
constexpr int kWarnCount = 50;
constexpr int kInstanceBlockBytes = 3760; // what UDMInit tells the host

// Parameter slots, in catalogue order (catalogue index = slot + the output
// count), one per row of params/parameters.def.
namespace slot {
enum : int {
#define BJT_PARAMETER(name, ...) name,
#include "params/parameters.def"
#undef BJT_PARAMETER
    COUNT
};
}
static_assert(slot::COUNT == kParamCount, "47 parameter slots");

struct ParamSlot {
    uint8_t is_const;   // 1: constant value; 0: bound to a host quantity
    // 1 once a lookup since initialise gave qty_id: those identifiers are the
    // host's, so the slot may go on reading them when a later lookup fails.
    // Lies in the padding before qty_id; the layout is unchanged.
    uint8_t ids_from_host;
    int32_t qty_id[2];  // identifiers of the bound host quantity
    double value;       // present value
};

struct InstanceBlock {
    // Group 1: regime codes and counters.
    int32_t state_be, state_bc, state_fd;
    int32_t step_count, n_on, n_off;

    // Group 2: flags (0 or 1).
    int16_t STEP_CLOCK;
    int16_t FAULT_VCE, FAULT_VBE, FAULT_IC, FAULT_IB, FAULT_TEMP;
    int16_t fwd_on, therm_on, therm_dyn, new_step, dyn_on;
    int16_t CHARGE;
    int16_t c_off;
    // What the evaluate derived from the parameter values and keeps while no
    // value changes (fact:: bits). Lies in the padding before pol, so
    // the layout is unchanged; initialise clears it with groups 1 to 3.
    uint8_t slot_facts;
    // Constant slots before the first and after the last bound slot, which
    // refresh need not visit; 0 skips none. Noted at initialise and setup;
    // in the same padding.
    uint8_t unbound_head, unbound_tail;

    // Group 3: model quantities.
    double pol;
    double t_prev, t_last, DELTA_T, t_switch;
    double U_jn, U_cen;
    double VBE, Ube_old, VBC, VCE, Uce_old, U_fd;
    double I_be_lim, I_x_be, I_bc_lim, I_x_bc;
    double I_C;
    double I_x_fd, I_fd_lim;
    double I_cc_hist[2];
    double IC;
    double I_bb_hist[4];
    double IB, I_B;
    double g_fwd, g_be, g_bc;
    double G_BJT, S_BJT, B_N, B_I;
    double P_el, PCOND, PCONV, PRAD, PEL;
    double TEMPJNCT, Tj_old, TEMPINTR, TEMPC;
    double E_SWITCH, P_SWITCH, E_TOT, P_TOT;
    double CBE, CBC, CCE;

    // Group 4: parameter slots.
    ParamSlot param[kParamCount];

    // Group 5: names of bound parameters, owned until release.
    char *param_name[kParamCount];

    // Group 6: warn-once flags, element n-1 for string id n.
    int16_t warned[kWarnCount];
};

static_assert(offsetof(ParamSlot, ids_from_host) == 1, "layout");
static_assert(offsetof(ParamSlot, qty_id) == 4, "layout");
static_assert(offsetof(ParamSlot, value) == 16, "layout");
static_assert(sizeof(ParamSlot) == 24, "layout");
static_assert(offsetof(InstanceBlock, STEP_CLOCK) == 24, "layout");
static_assert(offsetof(InstanceBlock, c_off) == 48, "layout");
static_assert(offsetof(InstanceBlock, slot_facts) == 50, "layout");
static_assert(offsetof(InstanceBlock, unbound_tail) == 52, "layout");
static_assert(offsetof(InstanceBlock, pol) == 56, "layout");
static_assert(offsetof(InstanceBlock, CCE) == 56 + 51 * 8, "layout");
static_assert(offsetof(InstanceBlock, param) == 56 + 52 * 8, "layout");
static_assert(offsetof(InstanceBlock, param_name) == 472 + 47 * 24, "layout");
static_assert(offsetof(InstanceBlock, warned) == 1600 + 47 * 8, "layout");
static_assert(sizeof(InstanceBlock) == 2080, "layout");
static_assert(sizeof(InstanceBlock) <= kInstanceBlockBytes, "fits the host block");

// Bits of slot_facts. Every write that may change a parameter value clears
// them: initialise, setup, and a refresh that reads a value of other bits.
namespace fact {
enum : uint8_t {
    kCrossoversSolved = 1, // I_x_be, I_x_bc, I_x_fd hold the solves of these values
    kValuesChecked = 2,    // the range checks have seen these values
};
}

inline double ParamValue(const InstanceBlock &b, int s) { return b.param[s].value; }

} // namespace bjt
