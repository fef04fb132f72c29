#include "params/parser.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace bjt {
namespace {

struct Suffix {
    char letter; // lower case
    int power;   // of ten, a multiple of 3
};
// No mega: "M" is milli like "m".
constexpr Suffix kSuffixes[] = {
    {'f', -15}, {'p', -12}, {'n', -9}, {'u', -6}, {'m', -3}, {'k', 3}, {'g', 9}, {'t', 12},
};

constexpr ParsedNumber kNoNumber{0, 0.0};

// White space of the "C" locale.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII case folding only: no locale's case rules apply to the suffix.
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The power of ten of the rest after the number; false when the rest is no
// suffix (a blank before the letter, more than one letter, any other sign).
bool SuffixPower(const char *rest, int *power) {
    if (rest[0] == '\0') {
        *power = 0;
        return true;
    }
    if (rest[1] != '\0') return false;
    const char letter = ToLowerAscii(rest[0]);
    for (const Suffix &suffix : kSuffixes) {
        if (suffix.letter == letter) {
            *power = suffix.power;
            return true;
        }
    }
    return false;
}

// strtod takes its decimal point from the process locale, which the host may
// have set. Where that point is one character other than '.', the copy trades
// the two characters: every '.' becomes the locale's point and every locale
// point a '.', which the locale does not accept. strtod then stops where it
// stops in the "C" locale and reads the same digits, so every result is the
// one of the "C" locale. A point of several bytes cannot be traded in place;
// the text is then read as the locale reads it.
void UseLocaleDecimalPoint(char *copy) {
    const char *point = std::localeconv()->decimal_point;
    if (!point || point[0] == '\0' || point[1] != '\0' || point[0] == '.') return;
    for (char *c = copy; *c != '\0'; ++c) {
        if (*c == '.')
            *c = point[0];
        else if (*c == point[0])
            *c = '.';
    }
}

// The number of a trimmed, non-empty copy, scaled by its suffix.
ParsedNumber ReadScaledNumber(char *copy) {
    UseLocaleDecimalPoint(copy);
    char *rest = copy;
    double number = std::strtod(copy, &rest);
    if (rest == copy) return kNoNumber; // no number at the start: a name or a word

    int power = 0;
    if (!SuffixPower(rest, &power)) return kNoNumber;

    // Infinities fail the finite test. NaN would pass it and then depend on
    // the exponent frexp gives it, which is unspecified: it is no number.
    if (!std::isfinite(number)) return kNoNumber;

    int number_exponent = 0;
    int scale_exponent = 0;
    std::frexp(number, &number_exponent);
    std::frexp(std::pow(10.0, power), &scale_exponent);
    const int exponent = number_exponent + scale_exponent;
    if (exponent < -1021 || exponent > 1024) return kNoNumber;

    // One factor of 1000 at a time, as the results are defined ("1n" is three
    // divisions, not the double nearest to 1e-9).
    for (; power > 0; power -= 3) number *= 1000.0;
    for (; power < 0; power += 3) number /= 1000.0;
    return ParsedNumber{1, number};
}

} // namespace

ParsedNumber ParseEngNumber(const char *text) {
    if (!text) return kNoNumber;
    const std::size_t length = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy) return kNoNumber;
    std::memcpy(copy, text, length + 1);

    // Trailing white space goes; leading white space is strtod's to skip.
    std::size_t end = length;
    while (end > 0 && IsWhiteSpace(copy[end - 1])) copy[--end] = '\0';

    const ParsedNumber result = end > 0 ? ReadScaledNumber(copy) : kNoNumber;
    std::free(copy);
    return result;
}

int TokenIsNumber(const char *token, double *out) {
    const ParsedNumber parsed = ParseEngNumber(token);
    if (out) *out = parsed.double_out;
    return parsed.got_number;
}

} // namespace bjt
