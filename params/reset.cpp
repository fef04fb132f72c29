// Initialise: every field to its initial value, before the parameter list.
#include <cstring>

#include "params/parameter_table.h"
#include "plugin/handlers.h"

namespace bjt {

static_assert(sizeof kParameters / sizeof kParameters[0] == kParamCount, "a row for every parameter slot");

void ResetInstance(InstanceBlock &b) {
    // Groups 1 to 3: the first field through the last model quantity.
    const std::size_t run_state_bytes = offsetof(InstanceBlock, param);
    std::memset(static_cast<void *>(&b), 0, run_state_bytes);
    for (int i = 0; i < kParamCount; ++i) {
        b.param[i].is_const = 1;
        b.param[i].value = kParameters[i].initial;
        b.param[i].ids_from_host = 0; // identifiers of an earlier list are not this one's
        // qty_id keeps what it held.
    }
    for (char *&name : b.param_name) name = nullptr; // freed only by release
    for (int16_t &flag : b.warned) flag = 0;
    b.TEMPJNCT = b.TEMPINTR = b.TEMPC = b.param[slot::TEMPAMB].value;
}

} // namespace bjt
