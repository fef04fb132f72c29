// Range check of the parameters at every evaluate: warns once per parameter
// and initialise, and never changes a value.
#include "params/validate.h"

#include "params/parameter_table.h"
#include "plugin/handlers.h"
#include "plugin/host_services.h"
#include "resources/strings.h"

namespace bjt {
namespace {

constexpr int kRangeSeverity = 3;

constexpr bool WarningIdsOwnDistinctFlags() {
    for (const ParameterDescription &a : kParameters) {
        if (!a.checked()) continue;
        if (a.warning_id < 1 || a.warning_id > kWarnCount || a.warning[0] == '\0') return false;
        int uses = 0;
        for (const ParameterDescription &b : kParameters) uses += b.warning_id == a.warning_id;
        if (uses != 1) return false;
    }
    return true;
}
static_assert(WarningIdsOwnDistinctFlags(), "each check owns one warned flag and has a text");

} // namespace

void ValidateParameters(InstanceBlock &b, void *instance_handle) {
    for (int s = 0; s < kParamCount; ++s) {
        const ParameterDescription &check = kParameters[s];
        if (!check.checked()) continue;
        const double value = b.param[s].value;
        // NaN compares false both ways and passes.
        const bool outside = value < check.lower || value > check.upper;
        int16_t &warned = b.warned[check.warning_id - 1];
        if (!outside || warned) continue;
        ReportRangeMessage(instance_handle, check.warning_id, kRangeSeverity);
        warned = 1;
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
