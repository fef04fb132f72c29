// Expressions as a netlist writes them in "{...}", in ".param name = expr" and
// in subcircuit parameters: numbers with SPICE suffixes, parameter names,
// operators, functions. The meaning follows ngspice's .param evaluator so
// that a netlist gives the same numbers in both:
//
//   binds tightest   f(...)  (...)  numbers  names
//                    ^  **            power of |base|, left-associative
//                    -  +  !          unary: -2^2 is -4, 2^-1 is 0.5
//                    *  /  %
//                    +  -
//                    <  <=  >  >=  ==  !=  <>   one level, left-associative
//                    &&
//                    ||
//   binds loosest    c ? a : b        right-associative
//
// (A behavioural expression reads == != <> on a level of their own, below
// the other comparisons; see ExpressionNames.) Comparisons and logic give 1
// or 0; && || ?: and if(c, a, b) (also ternary_fcn) evaluate only the
// operand they need, so "x == 0 ? 0 : 1/x" is fine at x = 0. Numbers read as
// ParseSpiceNumber reads them (2*1k, 10uF; M is milli). Names are
// case-insensitive; "pi" is 3.14159... unless the lookup defines it. A
// division by zero, a function outside its domain and a result that is not
// finite are errors; an infinity on the way is not (1/(1+exp(1000)) is 0).
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A syntax or evaluation error. what() names the cause, the column and the
// text, e.g. "unknown function 'sqrtt' at column 3 of '2*sqrtt(4)'"; the
// caller adds the file and line.
class ExpressionError : public std::runtime_error {
  public:
    ExpressionError(const std::string &message, std::size_t column);
    // 1-based column in the expression's text; 0 when no place is concerned.
    const std::size_t column;
};

// Which names an expression may use, and how it reads them.
//   Parameters     .param names (a .param expression, an element value).
//   ResultColumns  also v(node), v(node,node) and i(source), each read as
//                  one name ("V(A)", "V(A,B)", "I(V1)"; node names as the
//                  netlist writes them, which may hold characters such as
//                  '-'): a measure's par('...').
//   Behavioural    the names of ResultColumns, and the functions as a
//                  behavioural source reads them (expression_functions.h):
//                  a division moves its divisor away from 0, exp and log
//                  stay finite, pow and pwr follow ngspice's B sources;
//                  == and != bind looser than < <= > >=, as in C; pi and e
//                  are constants. TIME, TEMPER and HERTZ are names like
//                  any other, which the source gives their values.
enum class ExpressionNames { Parameters, ResultColumns, Behavioural };

// Finds the value of a parameter from its upper-case name; false when there
// is no such parameter.
using ParameterLookup = std::function<bool(const std::string &name, double *value)>;

// An expression parsed once and evaluated any number of times, e.g. once per
// sweep point. Evaluating keeps no state, so threads may share one.
class Expression {
  public:
    // Parses the text (without the braces). Throws ExpressionError.
    explicit Expression(std::string text, ExpressionNames names = ExpressionNames::Parameters);

    // The value, each name resolved through the lookup. Throws
    // ExpressionError for an unknown name, a division by zero, a function
    // outside its domain (sqrt(-1)) and a result that is not finite.
    double Evaluate(const ParameterLookup &lookup) const;

    // The value with values[i] standing for Names()[i]: for a caller that
    // resolves the names once and evaluates often. Throws as Evaluate does.
    double EvaluateWith(const std::vector<double> &values) const;

    // The value and its derivatives at values (one per name, as
    // EvaluateWith): gradient[k], for k below slot_count, is the derivative
    // by the variable k, which is what names i with slots[i] == k stand
    // for (slots[i] < 0: a constant). Forward differentiation through every
    // operation, so the derivative is exact where the value is smooth; a
    // comparison, u() and the rounding functions have derivative 0, and of
    // a ?: only the branch taken counts. scratch is working memory the
    // caller keeps between calls. Throws as Evaluate does, and when a
    // derivative is not finite (sqrt(x) at x = 0 in a parameter expression).
    double EvaluateGradient(const double *values, const int *slots, std::size_t slot_count, double *gradient,
                            std::vector<double> *scratch) const;

    // The times at which the value has a corner or a step that time alone
    // decides: the points of pwl(time, ...), where the argument of u(),
    // u2() or uramp() or the two sides of a comparison cross while the
    // other operands depend on time as a*time + b at most. values as for
    // EvaluateWith (the TIME name's value is not read); unsorted.
    std::vector<double> TimeCorners(const std::vector<double> &values) const;

    // The distinct names the value depends on, upper case, in order of first
    // use ("PI" among them when used: a parameter of that name overrides it).
    const std::vector<std::string> &Names() const { return names_; }

    // Throws the ExpressionError Evaluate would for the first name, "PI"
    // aside, that `known` does not know; for a check before any value is.
    void CheckNames(const std::function<bool(const std::string &name)> &known) const;
    // Throws the ExpressionError that an unknown name i would give.
    [[noreturn]] void FailUnknown(std::size_t name) const;

    // The constants an expression knows without a lookup: pi, and in a
    // behavioural one e. The name upper case.
    static bool Constant(const std::string &name, ExpressionNames names, double *value);

    const std::string &text() const { return text_; }
    bool behavioural() const { return behavioural_; }

    // Deepest nesting of parentheses, function arguments and "?:" branches
    // the constructor accepts; it refuses deeper texts, so that no text
    // exhausts the stack.
    static constexpr int kMaxNesting = 100;

  private:
    friend class ExpressionParser;
    enum class Op : unsigned char {
        Number, Name, Negate, Not, Truth, Add, Subtract, Multiply, Divide, Modulo, Power,
        Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, Call, Jump, JumpIfZero, JumpIfNonZero,
    };
    struct Instruction {
        Op op;
        std::size_t column;    // where its operator, function or name is written
        double number = 0.0;   // Number: the value
        std::size_t index = 0; // Name: into names_; Call: into the function table; jumps: the target
        std::size_t count = 0; // Call: the number of arguments
    };

    // The interpreter behind every evaluation, with the derivatives or
    // without.
    template <bool kGradient>
    double Run(const double *values, const int *slots, std::size_t slot_count, double *gradient,
               std::vector<double> *scratch) const;

    std::string text_;
    bool result_columns_ = false, behavioural_ = false;
    std::vector<std::string> names_;
    std::vector<std::size_t> name_columns_; // first use of each name
    std::vector<Instruction> code_;         // postfix, with jumps for && || ?:
    std::size_t max_stack_ = 0;
};

// Parses and evaluates in one step.
double Evaluate(const std::string &text, const ParameterLookup &lookup);

} // namespace sim
