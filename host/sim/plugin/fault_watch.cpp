/*
 * Builds a list of checks once from the instance's output slots and threshold texts, then runs
 * through it at each accepted time point and reports an event for a check that trips. Three kinds
 * share one record: a latch output that reads non-zero, the junction temperature above a numeric
 * limit, and the lowest network temperature below absolute zero. A check whose outputs the
 * instance lacks is left out of the list. One that has reported is marked seen and skipped from
 * then on, so the order and number of calls matter.
 */
#include "host/sim/plugin/fault_watch.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {
// Each latching fault, the output whose crossing latches it and the
// parameter it crosses.
struct FaultKind {
    const char *flag, *quantity, *threshold;
};
constexpr FaultKind kFaults[] = {
    {"FAULT_VCE", "VCE", "VBREAK_CE"}, {"FAULT_VBE", "VBE", "VBREAK_BE"}, {"FAULT_IC", "IC", "IBREAK_C"},
    {"FAULT_IB", "IB", "IBREAK_B"},    {"FAULT_TEMP", "TEMPJNCT", "TEMPBREAK"},
};

std::string Engineering(double v, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g%s%s", v, *unit ? " " : "", unit);
    return text;
}

const char *UnitOf(const std::string &quantity) {
    if (quantity == "TEMPJNCT") return "degC";
    if (quantity == "IC" || quantity == "IB") return "A";
    return "V";
}

std::string TimeText(double t) {
    const double a = std::abs(t);
    const char *unit = a >= 1 || a == 0 ? "s" : a >= 1e-3 ? "ms" : a >= 1e-6 ? "us" : a >= 1e-9 ? "ns" : "ps";
    // The unit's first letter picks the scale, so the two lines must agree: 2.5e-7 falls in the
    // "ns" range, is multiplied by 1e9 and prints as "250 ns".
    const double scale = *unit == 's' ? 1 : *unit == 'm' ? 1e3 : *unit == 'u' ? 1e6 : *unit == 'n' ? 1e9 : 1e12;
    char text[48];
    std::snprintf(text, sizeof text, "%.6g %s", t * scale, unit);
    return text;
}

// printf's text, however long.
__attribute__((format(printf, 1, 2))) std::string Printed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures the text. It uses up args, so the second pass needs the copy
    // taken before it.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}
} // namespace

FaultWatch::FaultWatch(const std::function<int(const std::string &)> &slot,
                       const std::vector<std::pair<std::string, std::string>> &parameters) {
    const auto text_of = [&](const char *name) {
        for (const auto &p : parameters)
            if (p.first == name) return p.second;
        // A threshold missing from the list shows as "?" in messages; as TEMPBREAK it parses to no
        // number, which leaves the crossing check silent.
        return std::string("?");
    };
    for (const FaultKind &f : kFaults) {
        Check flag;
        flag.what = f.flag, flag.quantity = f.quantity, flag.threshold = f.threshold, flag.limit = text_of(f.threshold);
        flag.flag = slot(f.flag);
        flag.value = slot(f.quantity);
        if (flag.flag >= 0 && flag.value >= 0) checks_.push_back(flag);
    }
    // The junction temperature passing TEMPBREAK, which latches FAULT_TEMP
    // at the next time point.
    Check crossing;
    crossing.what = "TEMPJNCT", crossing.quantity = "TEMPJNCT", crossing.threshold = "TEMPBREAK";
    crossing.limit = text_of("TEMPBREAK");
    char *end = nullptr;
    crossing.limit_value = std::strtod(crossing.limit.c_str(), &end);
    // Only text that is a number to its last character counts: "175" gives 175, while "175x" or an
    // empty text gives NaN.
    if (!end || *end != '\0' || crossing.limit.empty()) crossing.limit_value = std::nan("");
    crossing.value = slot("TEMPJNCT");
    crossing.crossing = true;
    if (crossing.value >= 0) checks_.push_back(crossing);
    Check below;
    below.threshold = "absolute zero", below.limit = "-273.15", below.limit_value = -273.15;
    below.below = true;
    for (const char *name : {"TEMPJNCT", "TEMPINTR", "TEMPC"})
        if (const int s = slot(name); s >= 0) below.temperatures.push_back({name, s});
    below.power = slot("PEL");
    if (!below.temperatures.empty()) checks_.push_back(below);
}

void FaultWatch::At(double time, const std::string &instance, const std::function<double(int)> &read,
                    EventSink &events) {
    for (Check &c : checks_) {
        if (c.seen) continue;
        if (c.below) {
            // The lowest temperature names the event.
            double lowest = std::numeric_limits<double>::infinity();
            // This check starts with value at -1, so the loop has to fill in the slot before the
            // read below. With 20, -300 and 5 the second output is taken, and the message then
            // names it.
            for (const auto &[name, slot] : c.temperatures)
                if (const double t = read(slot); !(t >= lowest)) lowest = t, c.value = slot, c.quantity = c.what = name;
        }
        const double value = read(c.value);
        bool event;
        if (c.below) {
            event = value < c.limit_value;
        } else if (c.crossing) {
            event = value > c.limit_value; // never for a limit that is no number
        } else {
            event = read(c.flag) != 0.0;
        }
        if (!event) continue;
        // Marked only once the event is certain, so a check that has not tripped is evaluated
        // again at the next point.
        c.seen = true;
        DeviceEvent e{instance, c.what, time, c.quantity, value, c.threshold, c.limit, {}, {}};
        const char *unit = UnitOf(c.quantity);
        if (c.below)
            e.message = Printed("t = %s: %s: %s = %s is below absolute zero (PEL = %s; the thermal network's equations "
                                "have no floor at 0 K)",
                                TimeText(time).c_str(), instance.c_str(), c.quantity.c_str(),
                                Engineering(value, "degC").c_str(),
                                c.power >= 0 ? Engineering(read(c.power), "W").c_str() : "?");
        else if (c.crossing)
            e.message = Printed("t = %s: %s: TEMPJNCT = %s passed TEMPBREAK = %s", TimeText(time).c_str(),
                                instance.c_str(), Engineering(value, unit).c_str(), c.limit.c_str());
        else
            e.message = Printed("t = %s: %s: %s latched (%s = %s, %s = %s)", TimeText(time).c_str(), instance.c_str(),
                                c.what.c_str(), c.quantity.c_str(), Engineering(value, unit).c_str(),
                                c.threshold.c_str(), c.limit.c_str());
        // The temperature checks carry an output's name in what, not a FAULT_ name, so their
        // events leave latched empty.
        if (c.what.rfind("FAULT_", 0) == 0) e.latched = instance + " " + c.what + " at " + TimeText(time);
        events.Report(std::move(e));
    }
}

} // namespace sim
