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
// Comparisons and logic give 1 or 0; && || and ?: evaluate only the operand
// they need, so "x == 0 ? 0 : 1/x" is fine at x = 0. Numbers read as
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

// Which names an expression may use. A measure's par('...') reads result
// columns as well: v(node), v(node,node) and i(source), each read as one
// name ("V(OUT)", "V(A,B)", "I(V1)"; node names as the netlist writes them,
// which may hold characters such as '-').
enum class ExpressionNames { Parameters, ResultColumns };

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

    // The distinct names the value depends on, upper case, in order of first
    // use ("PI" among them when used: a parameter of that name overrides it).
    const std::vector<std::string> &Names() const { return names_; }

    // Throws the ExpressionError Evaluate would for the first name, "PI"
    // aside, that `known` does not know; for a check before any value is.
    void CheckNames(const std::function<bool(const std::string &name)> &known) const;

    const std::string &text() const { return text_; }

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
    };

    [[noreturn]] void FailUnknown(std::size_t name) const;

    std::string text_;
    bool result_columns_ = false;
    std::vector<std::string> names_;
    std::vector<std::size_t> name_columns_; // first use of each name
    std::vector<Instruction> code_;         // postfix, with jumps for && || ?:
    std::size_t max_stack_ = 0;
};

// Parses and evaluates in one step.
double Evaluate(const std::string &text, const ParameterLookup &lookup);

// Gives the text that replaces a name (upper case) of an expression; false
// keeps the name as written.
using NameRewriter = std::function<bool(const std::string &name, std::string *replacement)>;

// The text with its parameter names replaced as `rewrite` says, everything
// else kept byte for byte. A name followed by "(" calls a function and is no
// parameter name. Throws ExpressionError for text that is no sequence of
// numbers, names and operators; the syntax is not checked otherwise.
std::string RewriteNames(const std::string &text, const NameRewriter &rewrite);

} // namespace sim
