#include "resources/strings.h"

#include "params/parameter_table.h"

namespace bjt {

// The texts are the parameters' warnings (params/parameters.def); ids that
// no parameter warns with (21, 23, 35, 36) have none.
const char *RangeMessageText(int id) {
    if (id == 0) return "";
    for (const ParameterDescription &p : kParameters)
        if (p.warning_id == id) return p.warning;
    return "";
}

} // namespace bjt
