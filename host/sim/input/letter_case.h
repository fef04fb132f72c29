// Case-insensitive names and keywords: netlists are read without regard to
// case, and names are compared in one case.
#pragma once

#include <string>

namespace sim {

// A copy in lower (upper) case; only ASCII letters change.
std::string Lower(const std::string &text);
std::string Upper(const std::string &text);

} // namespace sim
