// The values of a netlist's .params, and of values written over them.
#pragma once

#include <map>
#include <string>

#include "host/sim/input/expression.h"
#include "host/sim/input/netlist.h"

namespace sim {

// The .params by name, each evaluated in order from its expression, except
// those `fixed` gives (a swept one): rg={2*rbase} follows a sweep of rbase.
// Throws ExpressionError.
std::map<std::string, double> ParamValues(const Netlist &netlist, const std::map<std::string, double> &fixed = {});
// A lookup into such values, for Expression::Evaluate; it refers to the
// map, which must outlive it.
ParameterLookup LookupIn(const std::map<std::string, double> &values);
// The value's number, or its expression evaluated through the lookup.
// Throws ExpressionError.
double EvaluateValue(const Value &value, const ParameterLookup &lookup);
// The same with the .params as parsed.
double EvaluateValue(const Netlist &netlist, const Value &value);

} // namespace sim
