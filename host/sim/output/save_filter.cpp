/*
 * Decides by name which result columns are kept. The constructor lowers the patterns, and Wants
 * lowers the column before Matches tries each pattern through WildcardMatch, which itself compares
 * case exactly. WantsAny asks the same of a whole list.
 */
#include "host/sim/output/save_filter.h"

#include "host/sim/input/letter_case.h"

namespace sim {

bool WildcardMatch(const std::string &pattern, const std::string &text) {
    // Greedy matching with one back-tracking point, the last '*' seen.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string::npos) {
            // The last '*' takes one more character and matching restarts behind it: "v(*1)" on
            // "v(n11)" fails at the second 1, then resumes there and succeeds.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// An empty list leaves everything_ false, so no column is wanted, unlike with the default
// constructor.
SaveFilter::SaveFilter(const std::vector<std::string> &patterns) : everything_(false) {
    for (const std::string &p : patterns) {
        const std::string lower = Lower(p);
        if (lower == "all") everything_ = true;
        patterns_.push_back(lower);
    }
}

bool SaveFilter::Matches(const std::string &name) const {
    for (const std::string &p : patterns_)
        if (WildcardMatch(p, name)) return true;
    return false;
}

bool SaveFilter::Wants(const std::string &column) const {
    if (everything_) return true;
    const std::string name = Lower(column);
    if (Matches(name)) return true;
    // vm(x), vp(x), vdb(x) -> v(x) and the other parts; im(x), ip(x) -> i(x).
    const std::size_t open = name.find('(');
    // The npos test comes first, so back() never sees an empty name; v(x) and i(x) stop here,
    // already tried as they stand.
    if (open == std::string::npos || open < 2 || name.back() != ')') return false;
    static const std::vector<std::string> kVoltage = {"v", "vm", "vp", "vdb"}, kCurrent = {"i", "im", "ip"};
    const std::string head = name.substr(0, open), rest = name.substr(open);
    const std::vector<std::string> *names = nullptr;
    if (head == "vm" || head == "vp" || head == "vdb") names = &kVoltage;
    else if (head == "im" || head == "ip") names = &kCurrent;
    else return false;
    // A pattern for one part keeps its siblings: "vm(out)" also keeps vp(out) and vdb(out).
    for (const std::string &part : *names)
        if (Matches(part + rest)) return true;
    return false;
}

bool SaveFilter::WantsAny(const std::vector<std::string> &columns) const {
    if (everything_) return !columns.empty();
    for (const std::string &c : columns)
        if (Wants(c)) return true;
    return false;
}

} // namespace sim
