/*
 * Splits a number into decimal, scale suffix and unit letters. DecimalLength fixes how much strtod
 * may see, and ParseSpiceNumber reads the suffix from there and then checks the rest. The output
 * is written only on success.
 */
#include "host/sim/input/spice_number.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// word must be lower case, since only the text is lowered.
bool StartsWithNoCase(const std::string &t, std::size_t at, const char *word) {
    for (std::size_t k = 0; word[k]; ++k)
        if (at + k >= t.size() || std::tolower(static_cast<unsigned char>(t[at + k])) != word[k]) return false;
    return true;
}

} // namespace

std::size_t DecimalLength(const std::string &t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++exp_digits;
        // Without exponent digits i stays at the 'e', so "2eV" is 2 with a unit.
        if (exp_digits > 0) i = j;
    }
    return i;
}

bool ParseSpiceNumber(const std::string &text, double *value) {
    const std::size_t n = DecimalLength(text);
    if (n == 0) return false;
    double v = std::strtod(text.substr(0, n).c_str(), nullptr);
    std::size_t i = n;
    double scale = 1.0;
    // The long suffixes go before the single letters; otherwise "1meg" would match 'm' and become
    // 0.001 with the unit "eg".
    if (StartsWithNoCase(text, i, "meg")) {
        scale = 1e6;
        i += 3;
    } else if (StartsWithNoCase(text, i, "mil")) {
        scale = 25.4e-6;
        i += 3;
    } else if (i < text.size()) {
        switch (std::tolower(static_cast<unsigned char>(text[i]))) {
        case 'f': scale = 1e-15; break;
        case 'p': scale = 1e-12; break;
        case 'n': scale = 1e-9; break;
        case 'u': scale = 1e-6; break;
        case 'm': scale = 1e-3; break;
        case 'k': scale = 1e3; break;
        case 'g': scale = 1e9; break;
        case 't': scale = 1e12; break;
        // Zero marks "no suffix": the letter is not consumed and the scale returns to 1, so "5V"
        // is 5. A unit that is also a suffix still scales: "1F" is 1e-15.
        default: scale = 0.0; break;
        }
        if (scale != 0.0) ++i;
        else scale = 1.0;
    }
    for (; i < text.size(); ++i)
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    v *= scale;
    // Catches overflow from the decimal or from the scale, as in "1e308k".
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

} // namespace sim
