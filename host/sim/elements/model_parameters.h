// Model cards as tables: each parameter's names, field, default and the
// range its formulas need, and the setting of a card's name=value pairs by
// such a table.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/input/number_text.h"

namespace sim {

enum class ParameterRange {
    kAny,
    kPositive,
    kNonNegative,
    kFraction,          // 0 <= value < 1
    kUnitInterval,      // 0 <= value <= 1
    kAboveAbsoluteZero, // a temperature in degrees Celsius
};

template <class Model> struct ModelParameter {
    const char *names; // upper case, "CJO CJ0 CJ": the name, then its aliases
    double Model::*field;
    double default_value;
    ParameterRange range;
    const char *meaning;
};

using NameValues = std::vector<std::pair<std::string, double>>;

// What setting a card's pairs found wrong; the pairs before and after a
// wrong one are still set.
struct ParameterReport {
    std::vector<std::string> unknown; // the names as written
    std::vector<std::string> errors;  // "VJ = -1: must be positive"
    bool ok() const { return unknown.empty() && errors.empty(); }
};

// Whether name (any case) is one of the space-separated upper-case names.
bool ParameterNameMatches(const char *names, const std::string &name);
// Why value is outside the range, or empty.
std::string ParameterRangeProblem(ParameterRange range, double value);

// "IS N RS ...": every parameter's first name, for messages.
template <class Model> std::string ParameterNames(const std::vector<ModelParameter<Model>> &table) {
    std::string names;
    for (const ModelParameter<Model> &p : table) {
        const std::string all = p.names;
        names += (names.empty() ? "" : " ") + all.substr(0, all.find(' '));
    }
    return names;
}

template <class Model>
void ApplyParameterDefaults(Model *model, const std::vector<ModelParameter<Model>> &table) {
    for (const ModelParameter<Model> &p : table) model->*p.field = p.default_value;
}

// Sets the pairs in order, a later pair overriding an earlier one as on a
// SPICE card; a value out of range leaves the field as it was.
template <class Model>
ParameterReport SetModelParameters(Model *model, const std::vector<ModelParameter<Model>> &table,
                                   const NameValues &pairs) {
    ParameterReport report;
    for (const auto &[name, value] : pairs) {
        const ModelParameter<Model> *found = nullptr;
        for (const ModelParameter<Model> &p : table)
            if (ParameterNameMatches(p.names, name)) {
                found = &p;
                break;
            }
        if (!found) {
            report.unknown.push_back(name);
            continue;
        }
        const std::string problem = ParameterRangeProblem(found->range, value);
        if (!problem.empty()) {
            report.errors.push_back(name + " = " + ExactText(value) + ": " + problem);
            continue;
        }
        model->*found->field = value;
    }
    return report;
}

} // namespace sim
