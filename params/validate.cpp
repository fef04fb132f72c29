// Range check of the parameters at every evaluate: warns once per parameter
// and initialise, and never changes a value.
#include "params/validate.h"

#include "plugin/handlers.h"
#include "plugin/host_services.h"
#include "resources/strings.h"

namespace bjt {
namespace {

constexpr int kRangeSeverity = 3;
constexpr double kNoUpperBound = 1e12; // where a text says "..."

struct RangeCheck {
    int slot;
    double lower;
    double upper;
    int string_id;
};

// In slot order; VEARLY has no check. The heat capacities end in "..." but
// their upper bound is 1. IBREAK_C sends id 19 and IBREAK_B id 18.
constexpr RangeCheck kRangeChecks[] = {
    {slot::TYPE_BJT, -1, 1, 1},
    {slot::TYPE_FWD, 0, 1, 2},
    {slot::TYPE_THERM, 0, 2, 3},
    {slot::TYPE_DYN, 0, 1, 4},
    {slot::BN0, 1, 1e5, 5},
    {slot::BI0, 0, 100, 6},
    {slot::M_BJT, 0.1, 10, 7},
    {slot::ISAT0_BJT, 1e-18, 1e-6, 8},
    {slot::RBASE, 0, 100, 9},
    {slot::M_FWD, 0.1, 10, 10},
    {slot::ISAT0_FWD, 1e-18, 1e-6, 11},
    {slot::RB_FWD, 0, 100, 12},
    {slot::TEMPAMB, -273.15, 448.15, 13},
    {slot::TEMP0, -273.15, 448.15, 14},
    {slot::VGAP, 0.1, 10, 15},
    {slot::VBREAK_CE, 1e-3, kNoUpperBound, 16},
    {slot::VBREAK_BE, 1e-3, kNoUpperBound, 17},
    {slot::IBREAK_C, 1e-6, kNoUpperBound, 19},
    {slot::IBREAK_B, 1e-6, kNoUpperBound, 18},
    {slot::TEMPBREAK, 0, 1000, 20},
    {slot::RFAULT_CE, 1e-3, kNoUpperBound, 22},
    {slot::RFAULT_BE, 1e-3, kNoUpperBound, 24},
    {slot::C_THERM_J, 0, 1, 25},
    {slot::R_THERM_I, 1e-6, kNoUpperBound, 26},
    {slot::C_THERM_I, 0, 1, 27},
    {slot::R_THERM_C, 1e-6, kNoUpperBound, 28},
    {slot::C_THERM_AMB, 0, 1, 29},
    {slot::ALPHA_CONV, 1e-3, 1e3, 30},
    {slot::A_CONV, 0, kNoUpperBound, 31},
    {slot::SIGMA_RAD, 5.7e-12, 1e-6, 32},
    {slot::A_RAD, 0, kNoUpperBound, 33},
    {slot::G_COND_AMB, 0, 1e9, 34},
    {slot::C0_BE, 0, 1e-6, 37},
    {slot::VDIFF_BE, 0.1, 10, 38},
    {slot::ALPHA_BE, 0, 2, 39},
    {slot::DELTA_BE, 0, 1, 40},
    {slot::C0_BC, 0, 1e-6, 41},
    {slot::VDIFF_BC, 0.1, 10, 42},
    {slot::ALPHA_BC, 0, 2, 43},
    {slot::DELTA_BC, 0, 1, 44},
    {slot::C0_CE, 0, 1e-6, 45},
    {slot::VDIFF_CE, 0.1, 10, 46},
    {slot::ALPHA_CE, 0, 2, 47},
    {slot::DELTA_CE, 0, 1, 48},
    {slot::TAU_BE, 0, 1, 49},
    {slot::TAU_BC, 0, 1, 50},
};
static_assert(sizeof kRangeChecks / sizeof kRangeChecks[0] == kParamCount - 1,
              "every parameter but VEARLY has a check");

constexpr bool StringIdsOwnDistinctFlags() {
    for (const RangeCheck &a : kRangeChecks) {
        if (a.string_id < 1 || a.string_id > kWarnCount) return false;
        int uses = 0;
        for (const RangeCheck &b : kRangeChecks) uses += b.string_id == a.string_id;
        if (uses != 1) return false;
    }
    return true;
}
static_assert(StringIdsOwnDistinctFlags(), "each check owns one warned flag");

} // namespace

void ValidateParameters(InstanceBlock &b, void *instance_handle) {
    for (const RangeCheck &check : kRangeChecks) {
        const double value = b.param[check.slot].value;
        // NaN compares false both ways and passes.
        const bool outside = value < check.lower || value > check.upper;
        int16_t &warned = b.warned[check.string_id - 1];
        if (!outside || warned) continue;
        ReportRangeMessage(instance_handle, check.string_id, kRangeSeverity);
        warned = 1; // also when the id has no text and nothing went out
    }
}

void ReportRangeMessage(void *instance_handle, int string_id, int severity) {
    const char *text = RangeMessageText(string_id);
    if (text[0] != '\0') {
        SendInstanceMessage(instance_handle, severity, text);
        return;
    }
    // Nothing to send; the host is asked for the name all the same.
    char name[kNameBufferSize];
    AskInstanceName(instance_handle, name);
}

} // namespace bjt
