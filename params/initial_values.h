#pragma once

#include "params/instance.h"

namespace bjt {

// The value each parameter slot holds when the parameter list gives it no
// token. Not the catalogue's default texts: twelve of them differ.
extern const double kInitialParamValue[kParamCount];

} // namespace bjt
