// What a sweep turns: an independent source, the temperature or a .param,
// set point by point and restored to the netlist's value afterwards. .dc
// turns one or two.
#pragma once

#include <memory>
#include <string>

#include "host/sim/analyses/analysis.h"

namespace sim {

class Knob {
  public:
    virtual ~Knob() = default;
    virtual void Set(double value) = 0;
    virtual void Restore() = 0;
    // The column type of the swept value.
    virtual ColumnType type() const = 0;
};

// The knob a sweep line names (TEMP, a .param, else a source of the
// circuit); an error at the analysis' line when it names none of them.
std::unique_ptr<Knob> MakeKnob(const std::string &name, Circuit &circuit, RunContext &ctx, const AnalysisLine &a);

} // namespace sim
