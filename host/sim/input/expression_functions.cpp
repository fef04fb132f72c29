/*
 * Computes the functions an expression can call, together with their derivatives, from one table.
 * Find turns a name into an entry, IndexOf gives its position for storing in code, and At leads
 * back from there to the entry that Apply runs. Entries of one argument have separate functions
 * for value and slope; the others compute the value and all partial derivatives in one. The
 * behavioural flag goes along to each of them and selects, where the two readings differ, forms
 * that avoid a division by zero or cap the result. Apply does not run an entry's check, so the
 * caller does that first.
 */
#include "host/sim/input/expression_functions.h"

#include <cmath>

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"

namespace sim {
namespace expression_functions {

namespace {

constexpr double kFudge = 1e-32;
// log10(e), the factor in the derivative of log10: d/da log10(a) = log10(e) / a.
constexpr double kLog10E = 0.43429448190325182765;
// exp's argument beyond which behavioural expressions give 1e99, and what
// log(0) gives there.
constexpr double kExpArgumentMax = 227.9559242;
// ln(1e99) = 99 * 2.302585 = 227.9559, so exp reaches this cap without a visible jump.
constexpr double kHugeValue = 1e99;

// Used by the slopes that divide. For sqrt at 0 the slope is 1 / 0, an infinity, in a parameter
// expression, and 1 / 1e-32 = 1e32 in a behavioural one.
double Quotient(double a, double b, bool behavioural) {
    return behavioural ? BehaviouralQuotient(a, b) : a / b;
}

// The value of u and the slope of uramp; at 0 it takes the middle, 0.5.
double Step(double x) { return x > 0.0 ? 1.0 : x < 0.0 ? 0.0 : 0.5; }
double Sign(double x) { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0; }
// sign(a) |a|^b, with 0 counted as positive.
double SignedPower(double a, double b) { return a < 0.0 ? -std::pow(-a, b) : std::pow(a, b); }

// A negative a gives NaN in both readings, so the power functions that call this pass the
// magnitude.
double Log(double a, bool behavioural) {
    if (behavioural && a == 0.0) return -kHugeValue;
    return std::log(a);
}

// For a function of one argument: its value, and f'(a) when asked.
double Zero(double, double, bool) { return 0.0; }

// An empty text means the arguments are accepted. Entries using this show a domain error, such as
// sqrt(-1), through a NaN result instead.
std::string NoCheck(const double *, std::size_t) { return {}; }

// pwl(x, x1, y1, ..., xn, yn): the segment that x falls in, found by
// bisection, or an end segment for x outside.
double Pwl(const double *a, std::size_t count, bool, double *p) {
    const double x = a[0];
    const double *points = a + 1;
    // Seven arguments make (7 - 1) / 2 = 3 points. At least two are needed, as the slope divides
    // by the distance between two different x values.
    const std::size_t n = (count - 1) / 2;
    // The ends start as bounds without a test, so an x outside the points closes in on the first
    // or last segment.
    std::size_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        // A point equal to x becomes the lower end, so at an inner corner the slope is that of the
        // segment to the right.
        if (points[2 * mid] > x) hi = mid;
        else
            lo = mid;
    }
    const double x0 = points[2 * lo], y0 = points[2 * lo + 1], x1 = points[2 * hi], y1 = points[2 * hi + 1];
    const double slope = (y1 - y0) / (x1 - x0);
    if (p) {
        p[0] = slope;
        for (std::size_t k = 1; k < count; ++k) p[k] = 0.0; // the points are constants
    }
    // Outside the points this extends the end segment and does not hold the last value: pwl(4,
    // 0,0, 1,2, 3,4) has slope (4 - 2) / (3 - 1) = 1 and gives 2 + 1 * (4 - 1) = 5.
    return y0 + slope * (x - x0);
}

std::string PwlCheck(const double *a, std::size_t count) {
    // Starts at the second x and compares it with the one before. Equal values are refused too,
    // since Pwl would divide by 0, and the negated test also catches NaN.
    for (std::size_t k = 3; k < count; k += 2)
        if (!(a[k] > a[k - 2]))
            return "pwl: its x values must ascend, and " + ExactText(a[k]) + " follows " +
                   ExactText(a[k - 2]);
    return {};
}

// The fields are name, argument count (-1: varies), value, slope, apply and check. Either value
// and slope are set or apply is; Apply tells them apart by a null value. A slope gets the
// argument, the value already computed and the behavioural flag. Names must be lower case, or Find
// misses them.
const Function kFunctions[] = {
    {"sqr", 1, [](double a, bool) { return a * a; }, [](double a, double, bool) { return 2 * a; }, nullptr,
     NoCheck},
    {"sqrt", 1, [](double a, bool) { return std::sqrt(a); },
     [](double, double v, bool b) { return Quotient(1.0, 2.0 * v, b); }, nullptr, NoCheck},
    {"exp", 1, [](double a, bool b) { return b && a > kExpArgumentMax ? kHugeValue : std::exp(a); },
     [](double, double v, bool) { return v; }, nullptr, NoCheck},
    {"ln", 1, [](double a, bool b) { return Log(a, b); },
     [](double a, double, bool b) { return Quotient(1.0, a, b); }, nullptr, NoCheck},
    {"log", 1, [](double a, bool b) { return Log(a, b); },
     [](double a, double, bool b) { return Quotient(1.0, a, b); }, nullptr, NoCheck},
    {"log10", 1, [](double a, bool b) { return b && a == 0.0 ? -kHugeValue : std::log10(a); },
     [](double a, double, bool b) { return Quotient(kLog10E, a, b); }, nullptr, NoCheck},
    {"sin", 1, [](double a, bool) { return std::sin(a); }, [](double a, double, bool) { return std::cos(a); },
     nullptr, NoCheck},
    {"cos", 1, [](double a, bool) { return std::cos(a); },
     [](double a, double, bool) { return -std::sin(a); }, nullptr, NoCheck},
    {"tan", 1, [](double a, bool) { return std::tan(a); }, [](double, double v, bool) { return 1 + v * v; },
     nullptr, NoCheck},
    {"asin", 1, [](double a, bool) { return std::asin(a); },
     [](double a, double, bool b) { return Quotient(1.0, std::sqrt(1 - a * a), b); }, nullptr, NoCheck},
    {"acos", 1, [](double a, bool) { return std::acos(a); },
     [](double a, double, bool b) { return -Quotient(1.0, std::sqrt(1 - a * a), b); }, nullptr, NoCheck},
    {"atan", 1, [](double a, bool) { return std::atan(a); },
     [](double a, double, bool b) { return Quotient(1.0, 1 + a * a, b); }, nullptr, NoCheck},
    {"arctan", 1, [](double a, bool) { return std::atan(a); },
     [](double a, double, bool b) { return Quotient(1.0, 1 + a * a, b); }, nullptr, NoCheck},
    {"atan2", 2, nullptr, nullptr,
     [](const double *a, std::size_t, bool b, double *p) {
         // p is null when no derivatives are wanted. With both arguments 0, r2 is 0: the partials
         // are then NaN in a parameter expression and 0 in a behavioural one.
         if (p) {
             const double r2 = a[0] * a[0] + a[1] * a[1];
             p[0] = Quotient(a[1], r2, b), p[1] = Quotient(-a[0], r2, b);
         }
         return std::atan2(a[0], a[1]);
     },
     NoCheck},
    {"sinh", 1, [](double a, bool) { return std::sinh(a); },
     [](double a, double, bool) { return std::cosh(a); }, nullptr, NoCheck},
    {"cosh", 1, [](double a, bool) { return std::cosh(a); },
     [](double a, double, bool) { return std::sinh(a); }, nullptr, NoCheck},
    {"tanh", 1, [](double a, bool) { return std::tanh(a); }, [](double, double v, bool) { return 1 - v * v; },
     nullptr, NoCheck},
    {"asinh", 1, [](double a, bool) { return std::asinh(a); },
     [](double a, double, bool b) { return Quotient(1.0, std::sqrt(a * a + 1), b); }, nullptr, NoCheck},
    {"acosh", 1, [](double a, bool) { return std::acosh(a); },
     [](double a, double, bool b) { return Quotient(1.0, std::sqrt(a * a - 1), b); }, nullptr, NoCheck},
    {"atanh", 1, [](double a, bool) { return std::atanh(a); },
     [](double a, double, bool b) { return Quotient(1.0, 1 - a * a, b); }, nullptr, NoCheck},
    {"abs", 1, [](double a, bool) { return std::fabs(a); }, [](double a, double, bool) { return Sign(a); },
     nullptr, NoCheck},
    {"sgn", 1, [](double a, bool) { return Sign(a); }, Zero, nullptr, NoCheck},
    {"int", 1, [](double a, bool) { return std::trunc(a); }, Zero, nullptr, NoCheck},
    {"nint", 1, [](double a, bool) { return std::nearbyint(a); }, Zero, nullptr, NoCheck}, // halves to even
    {"floor", 1, [](double a, bool) { return std::floor(a); }, Zero, nullptr, NoCheck},
    {"ceil", 1, [](double a, bool) { return std::ceil(a); }, Zero, nullptr, NoCheck},
    {"u", 1, [](double a, bool) { return Step(a); }, Zero, nullptr, NoCheck},
    {"uramp", 1, [](double a, bool) { return a > 0.0 ? a : 0.0; },
     [](double a, double, bool) { return Step(a); }, nullptr, NoCheck},
    {"u2", 1, [](double a, bool) { return a <= 0.0   ? 0.0
                                          : a <= 1.0 ? a
                                                     : 1.0; },
     [](double a, double, bool) { return Step(a) - Step(a - 1.0); }, nullptr, NoCheck},
    {"min", 2, nullptr, nullptr,
     [](const double *a, std::size_t, bool b, double *p) {
         // The smaller argument takes the whole derivative; on a tie it goes to the second.
         const bool first = a[0] - a[1] < 0.0;
         if (p) p[0] = first ? 1.0 : 0.0, p[1] = first ? 0.0 : 1.0;
         return b ? (a[0] > a[1] ? a[1] : a[0]) : std::fmin(a[0], a[1]);
     },
     NoCheck},
    {"max", 2, nullptr, nullptr,
     [](const double *a, std::size_t, bool b, double *p) {
         // As in min, a tie gives the derivative to the second argument.
         const bool first = a[0] - a[1] > 0.0;
         if (p) p[0] = first ? 1.0 : 0.0, p[1] = first ? 0.0 : 1.0;
         return b ? (a[0] > a[1] ? a[0] : a[1]) : std::fmax(a[0], a[1]);
     },
     NoCheck},
    {"pow", 2, nullptr, nullptr,
     [](const double *a, std::size_t, bool b, double *p) {
         // The two readings of pow and pwr are crossed: pow(-2, 3) is 8 here and -8 in a parameter
         // expression, while pwr(-2, 3) is -8 in a behavioural one and 8 otherwise.
         if (b) return MagnitudePower(a[0], a[1], b, p);
         const double value = std::pow(a[0], a[1]);
         if (p) p[0] = a[1] * std::pow(a[0], a[1] - 1.0), p[1] = value * std::log(a[0]);
         return value;
     },
     NoCheck},
    {"pwr", 2, nullptr, nullptr,
     [](const double *a, std::size_t, bool b, double *p) {
         if (!b) return MagnitudePower(a[0], a[1], b, p);
         const double value = SignedPower(a[0], a[1]);
         // The slope by a has no sign factor: at a = -2, b = 3 it is 3 * 4 = 12. At a = 0 with b >
         // 0, Log's finite value keeps the second partial at 0, where 0 times an infinity would be
         // NaN.
         if (p) p[0] = a[1] * std::pow(std::fabs(a[0]), a[1] - 1.0), p[1] = value * Log(std::fabs(a[0]), b);
         return value;
     },
     NoCheck},
    {"limit", 3, nullptr, nullptr,
     [](const double *a, std::size_t, bool, double *p) {
         if (a[1] > a[2]) return std::nan(""); // bounds the wrong way round
         // The index of the argument that decides, for value and derivative alike: limit(5, 0, 3)
         // gives 2, so the value is 3 and the partials are 0, 0, 1. An input equal to a bound
         // counts as inside.
         const int which = a[0] < a[1] ? 1 : a[0] > a[2] ? 2 : 0;
         if (p) p[0] = which == 0, p[1] = which == 1, p[2] = which == 2;
         return a[which];
     },
     NoCheck},
    {"pwl", -1, nullptr, nullptr, Pwl, PwlCheck},
};

} // namespace

double MagnitudePower(double a, double b, bool behavioural, double *p) {
    const double value = std::pow(std::fabs(a), b);
    // |a|^b falls towards 0 for negative a, hence the signed power: a = -2, b = 2 gives the value
    // 4 and the slope 2 * -2 = -4.
    if (p) p[0] = b * SignedPower(a, b - 1.0), p[1] = value * Log(std::fabs(a), behavioural);
    return value;
}

// partials may be null; otherwise it needs room for count values.
double Apply(const Function &f, const double *args, std::size_t count, bool behavioural, double *partials) {
    if (!f.value) return f.apply(args, count, behavioural, partials);
    const double value = f.value(args[0], behavioural);
    if (partials) partials[0] = f.slope(args[0], value, behavioural);
    return value;
}

// Moves b away from 0 on its own side, with 0 counted as positive: 1 / 0 gives 1e32. A divisor
// such as 1 is unchanged, as 1e-32 is lost in rounding.
double BehaviouralQuotient(double a, double b) { return a / (b >= 0.0 ? b + kFudge : b - kFudge); }

// Ignores case; null means there is no such function.
const Function *Find(const std::string &name) {
    const std::string lower = Lower(name);
    for (const Function &f : kFunctions)
        if (lower == f.name) return &f;
    return nullptr;
}

// The index is not range-checked; it must be one that IndexOf gave.
const Function &At(std::size_t index) { return kFunctions[index]; }

// Subtracts addresses, so f must be the table's own element, as Find returns it, and not a copy.
std::size_t IndexOf(const Function &f) { return static_cast<std::size_t>(&f - kFunctions); }

} // namespace expression_functions
} // namespace sim
