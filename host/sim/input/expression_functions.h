// The built-in functions of expressions, each with its value and the
// derivatives of that value by its arguments (for the Jacobian of a
// behavioural source). Parameter expressions follow ngspice's .param
// evaluator, behavioural ones its B-source parser where the two differ:
//
//                     parameters              behavioural (B, E/G VALUE, ...)
//   pow(a, b)         C's pow                 |a|^b
//   pwr(a, b)         |a|^b                   sign(a) |a|^b
//   exp(a)            exp                     1e99 above a = 227.956
//   log(0), ln(0)     -inf (an error)         -1e99
//   a / 0             an error                a / 1e-32, as every divisor is
//                                             moved away from 0 by 1e-32
//
// and in both: u(x) is 0.5 at 0, uramp's derivative at 0 is 0.5, min and
// max take the derivative of the argument they give, pwl(x, x1, y1, x2, y2,
// ...) interpolates linearly and extrapolates its end segments.
#pragma once

#include <cstddef>
#include <string>

namespace sim {
namespace expression_functions {

struct Function {
    const char *name; // lower case
    int arity;        // -1: pwl's x, x1, y1, x2, y2, ... (two points or more)
    // A function of one argument: its value, and its slope given the value.
    double (*value)(double a, bool behavioural);
    double (*slope)(double a, double value, bool behavioural);
    // Any other: the value; with partials (count of them), also d value /
    // d args[k].
    double (*apply)(const double *args, std::size_t count, bool behavioural, double *partials);
    // What is wrong with the arguments beyond their count (pwl's x values
    // not ascending), or empty.
    std::string (*check)(const double *args, std::size_t count);
};

// The function's value at args; with partials, also its derivatives.
double Apply(const Function &f, const double *args, std::size_t count, bool behavioural, double *partials);

// The function of a lower- or upper-case name, or null.
const Function *Find(const std::string &name);
const Function &At(std::size_t index);
std::size_t IndexOf(const Function &f);

// |a|^b, the power operator's value in both kinds of expression; with
// partials, also its derivatives by a and b (the log of |a| only where b
// moves, so that a constant exponent has a derivative at a = 0).
double MagnitudePower(double a, double b, bool behavioural, double *partials);

// What divides in behavioural expressions: the divisor moved away from 0 by
// 1e-32, as ngspice's B sources move it (1e-20 of its default gmin).
double BehaviouralQuotient(double a, double b);

} // namespace expression_functions
} // namespace sim
