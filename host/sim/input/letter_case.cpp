/*
 * Folds a copy byte by byte; the casts to unsigned char are needed because tolower and toupper are
 * undefined for negative char values.
 */
#include "host/sim/input/letter_case.h"

#include <cctype>

namespace sim {

std::string Lower(const std::string &text) {
    std::string out = text;
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(const std::string &text) {
    std::string out = text;
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace sim
