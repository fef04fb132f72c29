// Which result columns an analysis writes. Without .save lines every column;
// with them the named ones ("all" names every column, '*' matches any run
// of characters), plus the columns the analysis' .plot lines show. Names
// compare without regard to case; in AC results v(x) and i(x) name the
// magnitude and the phase of the complex vector, as do vm(x) and vp(x).
// A .save name that no column of any analysis answers is an error before
// the run (Simulator, through WantsAny).
#pragma once

#include <string>
#include <vector>

namespace sim {

class SaveFilter {
  public:
    SaveFilter() = default; // every column
    explicit SaveFilter(const std::vector<std::string> &patterns);
    bool Wants(const std::string &column) const;
    // Some column of these is wanted ("all" wants any column at all).
    bool WantsAny(const std::vector<std::string> &columns) const;
    bool everything() const { return everything_; }

  private:
    bool Matches(const std::string &name) const;
    bool everything_ = true;
    std::vector<std::string> patterns_; // lower case
};

// '*' matches any run of characters, everything else itself.
bool WildcardMatch(const std::string &pattern, const std::string &text);

} // namespace sim
