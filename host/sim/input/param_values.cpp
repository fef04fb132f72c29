/*
 * Fills a map of parameter values in netlist order while a lookup into that same map serves the
 * expressions being evaluated. A fixed value replaces its expression before later ones read it.
 */
#include "host/sim/input/param_values.h"

namespace sim {

std::map<std::string, double> ParamValues(const Netlist &netlist, const std::map<std::string, double> &fixed) {
    std::map<std::string, double> values;
    // Holds a reference to the still empty map, so an expression finds only names stored before
    // it.
    const ParameterLookup lookup = LookupIn(values);
    for (const Param &p : netlist.params) {
        const auto it = fixed.find(p.first);
        values[p.first] = it != fixed.end() ? it->second : Evaluate(p.expression, lookup);
    }
    // insert leaves existing entries alone, so this adds only fixed names that no .param defines.
    for (const auto &f : fixed) values.insert(f);
    return values;
}

ParameterLookup LookupIn(const std::map<std::string, double> &values) {
    return [&values](const std::string &name, double *value) {
        const auto it = values.find(name);
        if (it == values.end()) return false;
        *value = it->second;
        return true;
    };
}

double EvaluateValue(const Value &value, const ParameterLookup &lookup) {
    return value.expression.empty() ? value.number : Evaluate(value.expression, lookup);
}

double EvaluateValue(const Netlist &netlist, const Value &value) {
    std::map<std::string, double> values;
    for (const Param &p : netlist.params) values[p.first] = p.second;
    return EvaluateValue(value, LookupIn(values));
}

} // namespace sim
