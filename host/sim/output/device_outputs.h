// A device whose results are columns of their own ("N1.IC", "N1.TEMPJNCT"):
// the analysis' result plan finds such devices once it has a circuit, and
// asks them which columns they give and their values at each point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/sim/output/column_type.h"

namespace sim {

class DeviceOutputs {
  public:
    virtual ~DeviceOutputs() = default;
    // Restricts the device's columns to those wanted (every one until asked).
    virtual void SelectOutputs(const std::function<bool(const std::string &)> &wanted) = 0;
    // The selected columns, in the order ReadOutputs gives their values.
    virtual void OutputColumns(std::vector<Column> *columns) const = 0;
    // Their values at the present solution. Throws DeviceError for a value
    // the device cannot give.
    virtual void ReadOutputs(std::vector<double> *values) = 0;
};

} // namespace sim
