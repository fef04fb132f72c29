/*
 * Turns messages of the plug-in into warnings of the netlist. Instance() records where an
 * instance's parameters come from; Take() matches a message by its ending to a parameter and by
 * its beginning to a recorded instance, and stores one text for that pair, which Warnings() copies
 * out. An instance has to be recorded before its messages arrive, or Take() leaves them to the
 * echo. All three lock the same mutex.
 */
#include "host/sim/plugin/range_warnings.h"

#include <cstdio>

#include "host/host_services.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"
#include "params/parameter_table.h"

namespace sim {

namespace {

constexpr char kSeparator[] = ":  "; // between the instance's name and the text
constexpr char kEllipsis[] = "...";  // where the plug-in shortens a long name

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

void RangeWarnings::Instance(const std::string &name, const std::string &file, int line,
                             std::vector<Origin> parameters) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first record of a name stays; a second would put the name into order_ twice.
    if (known_.count(name)) return;
    order_.push_back(name);
    known_[name] = {file, line, std::move(parameters)};
}

// Takes no lock, since Take() calls it with mutex_ held and a std::mutex cannot be locked twice by
// one thread.
const std::string *RangeWarnings::Named(const std::string &shown) const {
    if (known_.count(shown)) return &known_.find(shown)->first;
    const std::size_t cut = shown.find(kEllipsis);
    if (cut == std::string::npos) return nullptr;
    const std::string head = shown.substr(0, cut), tail = shown.substr(cut + sizeof kEllipsis - 1);
    // "Nvery_lo...ame" has head "Nvery_lo" and tail "ame"; "Nvery_long_name" fits, being 15
    // characters against 14. If several names fit, the first made is taken.
    for (const std::string &name : order_)
        if (name.size() > shown.size() && name.compare(0, head.size(), head) == 0 && EndsWith(name, tail))
            return &name;
    return nullptr;
}

bool RangeWarnings::Take(const std::string &message) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int slot = 0; slot < static_cast<int>(sizeof bjt::kParameters / sizeof bjt::kParameters[0]); ++slot) {
        const bjt::ParameterDescription &p = bjt::kParameters[slot];
        if (!p.checked() || !EndsWith(message, kSeparator + std::string(p.warning))) continue;
        const std::string *instance =
            Named(message.substr(0, message.size() - std::string(p.warning).size() - (sizeof kSeparator - 1)));
        if (!instance) return false;
        const Known &known = known_.at(*instance);
        // The position in order_, not the name, is the key, so that the map runs in the order of
        // the instances.
        const std::size_t index = static_cast<std::size_t>(std::find(order_.begin(), order_.end(), *instance) - order_.begin());
        // A repeat is still swallowed, but the text keeps the value of the first message.
        if (warnings_.count({index, slot})) return true;
        // The slot indexes both tables, so the origins must stand in the order of
        // bjt::kParameters; at() throws if the list is shorter.
        const Origin &origin = known.parameters.at(static_cast<std::size_t>(slot));
        // The value as the plug-in reads it: a number passed as text, or the
        // host quantity the text names, at this moment.
        double value = 0;
        if (!ParseSpiceNumber(origin.text, &value)) value = host::HostServices::Instance().Quantity(origin.text);
        char bounds[96];
        std::snprintf(bounds, sizeof bounds, "%g to %g", p.lower, p.upper);
        const bool default_text = origin.line == 0;
        warnings_[{index, slot}] = (default_text ? known.file : origin.file) + ":" +
                                   std::to_string(default_text ? known.line : origin.line) + ": warning: " + *instance +
                                   ": " + p.name + " = " + ExactText(value) +
                                   (default_text ? " (the default, " + origin.text + ")" : std::string()) +
                                   " lies outside " + bounds + "; the plug-in warns and takes it all the same";
        return true;
    }
    return false;
}

std::vector<std::string> RangeWarnings::Warnings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> warnings;
    for (const auto &w : warnings_) warnings.push_back(w.second);
    return warnings;
}

} // namespace sim
