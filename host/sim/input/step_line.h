// A .step line: what it turns and the values it takes, in order.
//   .step param NAME list v1 v2 ...      .step param NAME start stop step
//   .step param NAME dec|oct|lin N start stop   (also .step dec param NAME ...)
//   .step temp ...                        .step V1 ...   (an independent source)
#pragma once

#include <string>
#include <vector>

#include "host/sim/input/element_line.h"

namespace sim {


// At most this many values on one line, and points of all lines together.
constexpr std::size_t kMaxStepPoints = 100000;

StepLine ReadStepLine(const ElementLine &line);

} // namespace sim
