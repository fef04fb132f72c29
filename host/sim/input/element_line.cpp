/*
 * Turns one token into a number, or fails at the element's line when ParseSpiceNumber refuses it.
 */
#include "host/sim/input/element_line.h"

#include "host/sim/input/numbers.h"

namespace sim {

double ElementLine::Number(const std::string &token, const std::string &what) const {
    double v = 0;
    if (!ParseSpiceNumber(token, &v)) Fail(what + ": '" + token + "' is not a number");
    return v;
}

} // namespace sim
