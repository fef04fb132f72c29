// What an unknown, a row or a state measures: it chooses tolerances and
// the names of messages.
#pragma once

namespace sim {

enum class Quantity : unsigned char { Voltage, Current, Charge, Thermal };

} // namespace sim
