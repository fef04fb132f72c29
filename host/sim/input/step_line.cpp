/*
 * Turns the tokens of one .step line into a target and the full list of its values. The target is
 * read first, with the spacing word accepted before or after it, and the remaining tokens are
 * converted to numbers. The spacing then decides how many numbers are needed and what they mean.
 * Bad input ends in the line's Fail.
 */
#include "host/sim/input/step_line.h"

#include <cmath>

#include "host/sim/input/deck.h"
#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

const char kUsage[] = ".step: expected '.step param NAME|temp|SOURCE list v1 v2 ... | start stop step | "
                      "dec|oct|lin N start stop'";

// Points per decade or octave from start to stop, both ends included when
// the grid reaches stop (within rounding), as .ac and .dc dec count them.
std::vector<double> LogValues(const ElementLine &t, double base, double per, double start, double stop) {
    // The negated comparisons here and below also reject NaN, which is false in every comparison.
    if (!(per >= 1) || per != std::floor(per)) t.Fail(".step: the number of points must be a whole number from 1 on");
    if (!(start > 0) || !(stop > 0)) t.Fail(".step: dec and oct need start and stop greater than 0");
    if (stop < start) t.Fail(".step: stop must not be below start");
    const double span = std::log(stop / start) / std::log(base) * per;
    if (!(span < static_cast<double>(kMaxStepPoints))) t.Fail(".step: more than 100000 points");
    std::vector<double> values;
    // Rounding can leave a whole span just short: 1 to 1000 at 10 per decade should give 30 but
    // may come out slightly lower. The small allowance keeps the last point, making 31 values.
    const long count = static_cast<long>(std::floor(span * (1 + 1e-12) + 1e-9)) + 1;
    for (long k = 0; k < count; ++k) values.push_back(start * std::pow(base, static_cast<double>(k) / per));
    return values;
}

std::vector<double> LinearValues(const ElementLine &t, double start, double stop, double increment) {
    if (increment == 0) {
        if (start != stop) t.Fail(".step: step must not be zero");
        // Equal ends with a zero step are one point; returning here also avoids dividing by zero.
        return {start};
    }
    // Start and step signs may both run downwards: 5 to 1 by -2 has span 2 and gives 5, 3, 1. From
    // 0 to 1 by 0.3 ends at 0.9.
    const double span = (stop - start) / increment;
    if (span < 0) t.Fail(".step: step goes away from stop");
    if (!(span < static_cast<double>(kMaxStepPoints))) t.Fail(".step: more than 100000 points");
    std::vector<double> values;
    const long count = static_cast<long>(std::floor(span * (1 + 1e-12) + 1e-9)) + 1;
    // Each value is computed from start, so rounding errors do not add up along the list.
    for (long k = 0; k < count; ++k) values.push_back(start + static_cast<double>(k) * increment);
    return values;
}

} // namespace

StepLine ReadStepLine(const ElementLine &t) {
    StepLine s;
    s.file = t.file();
    s.line = t.line();
    std::size_t i = 1;
    std::string spacing;
    auto is_spacing = [](const std::string &word) { return word == "dec" || word == "oct" || word == "lin"; };
    // "list" is not accepted in this place; here it would be taken as a source name.
    if (i < t.size() && is_spacing(Lower(t[i]))) spacing = Lower(t[i++]);
    if (i >= t.size()) t.Fail(kUsage);
    const std::string what = Lower(t[i]);
    if (what == "param") {
        if (++i >= t.size() || !IsName(t[i])) t.Fail(".step param: expected a parameter name");
        s.target = StepLine::Param;
        s.name = Upper(t[i++]);
        if (s.name == "TEMP") t.Fail(".step param: TEMP is the circuit temperature; step it with '.step temp'");
    } else if (what == "temp") {
        s.target = StepLine::Temperature;
        s.name = "TEMP";
        ++i;
    } else {
        s.target = StepLine::Source;
        s.name = t[i++];
    }
    // Skipped when a spacing word came first. With none in either place, spacing stays empty and
    // the numbers mean start, stop, step.
    if (spacing.empty() && i < t.size() && (is_spacing(Lower(t[i])) || Lower(t[i]) == "list")) spacing = Lower(t[i++]);
    std::vector<double> numbers;
    for (; i < t.size(); ++i) numbers.push_back(t.Number(t[i], ".step " + s.name));
    if (spacing == "list") {
        if (numbers.empty()) t.Fail(".step list: expected at least one value");
        if (numbers.size() > kMaxStepPoints) t.Fail(".step: more than 100000 points");
        s.values = numbers;
    } else if (spacing == "dec" || spacing == "oct") {
        if (numbers.size() != 3) t.Fail(".step " + spacing + ": expected N start stop");
        s.values = LogValues(t, spacing == "dec" ? 10.0 : 2.0, numbers[0], numbers[1], numbers[2]);
    } else if (spacing == "lin") {
        if (numbers.size() != 3) t.Fail(".step lin: expected N start stop");
        const double n = numbers[0];
        // The range is checked on the double, before the cast to long below.
        if (!(n >= 1) || n != std::floor(n) || n > static_cast<double>(kMaxStepPoints))
            t.Fail(".step: the number of points must be a whole number from 1 to 100000");
        // Here N counts the whole list, not points per decade: 5 from 0 to 1 gives 0, 0.25, 0.5,
        // 0.75, 1. A single point is start alone, as n - 1 would divide by zero.
        for (long k = 0; k < static_cast<long>(n); ++k)
            s.values.push_back(n == 1 ? numbers[1] : numbers[1] + (numbers[2] - numbers[1]) * static_cast<double>(k) / (n - 1));
    } else {
        if (numbers.size() != 3) t.Fail(kUsage);
        s.values = LinearValues(t, numbers[0], numbers[1], numbers[2]);
    }
    return s;
}

} // namespace sim
