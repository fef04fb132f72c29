/*
 * Checks the expression evaluator from the outside: text goes in, and a value, a gradient, a
 * rewritten text or an ExpressionError comes out to be compared with a table. The first tests read
 * .param expressions through sim::Evaluate with a fixed parameter table. Later ones read result
 * columns and behavioural expressions, whose names are bound by position in the order that Names()
 * gives. Two tests also run the same expressions through an installed ngspice in a temporary
 * directory and compare the printed numbers, and they skip themselves when it is absent. The tests
 * share constant data and small helpers but no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/input/expression.h"
#include "host/sim/input/expression_text.h"
#include "host/sim/input/number_text.h"

namespace {

using sim::Expression;
using sim::ExpressionError;
using sim::ExactText;

constexpr double kPi = 3.14159265358979323846;

// The parameters the value tables use, by upper-case name.
const std::map<std::string, double> kParameters = {
    {"R1", 1e3}, {"RLOAD", 50.0}, {"X", 3.0}, {"Y", -2.5}, {"X1.R", 7.0}, {"_A", 2.0}, {"U", 4.0},
};

bool Lookup(const std::string &name, double *value) {
    const auto it = kParameters.find(name);
    if (it == kParameters.end()) return false;
    *value = it->second;
    return true;
}

// The message of the ExpressionError that the call throws; "" when none.
template <typename Call> std::string ErrorOf(Call call) {
    try {
        // A result of the call is dropped. An exception of another type is not caught here and
        // fails the test that made the call.
        call();
    } catch (const ExpressionError &e) {
        return e.what();
    }
    return "";
}

// A throw becomes a recorded failure that names the text, so one bad case does not stop the rest
// of its table.
void ExpectValue(const std::string &text, double expected) {
    try {
        const double value = sim::Evaluate(text, Lookup);
        // The bound is relative above 1 and absolute below it: an expected 1024 may be off by
        // about 4.1e-13, an expected 0.5 by 4e-16. That leaves room for roundoff in the last place
        // or so.
        EXPECT_NEAR(value, expected, 4e-16 * std::fmax(1.0, std::fabs(expected))) << text;
    } catch (const ExpressionError &e) {
        ADD_FAILURE() << text << ": " << e.what();
    }
}

// The numbers are chosen so that a wrong grouping shows. 10-4-3 gives 3 from the left but would
// give 9 from the right, and 2^3^2 gives (2^3)^2 = 64 where the other order gives 512. The
// remainder takes the sign of its left side, so -7%3 is -1. In the lazy cases a 1/0 that was
// evaluated would throw rather than change the value.
TEST(Expression, ValuesFollowPrecedenceAndAssociativity) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"10-4-3", 3},
        {"64/4/2", 8},
        {"2*3^2", 18},
        {"2*3**2", 18},
        {"2^3^2", 64}, // left-associative, as ngspice
        {"2**3**2", 64},
        {"-2^2", -4}, // unary minus binds looser than the power
        {"-x^2", -9},
        {"2^-1", 0.5},
        {"2^-1^2", 0.25}, // (2^-1)^2
        {"(-2)^3", 8},    // ngspice's power of |base|
        {"y^2", 6.25},
        {"7%3", 1},
        {"-7%3", -1},
        {"7.5%2", 1.5},
        {"2*-3", -6},
        {"3 - -2", 5},
        {"- -2", 2},
        {"+2", 2},
        {"2*+3", 6},
        {"!0+1", 2},
        {"!2", 0},
        {"!(1 && 0)", 1},
        {"1<2", 1},
        {"2<=2", 1},
        {"3>2", 1},
        {"2>=3", 0},
        {"2==2", 1},
        {"2!=2", 0},
        {"1<>2", 1},
        {"1+1 == 2", 1},     // arithmetic binds tighter than comparison
        {"0 == 1 < 2", 1},   // one comparison level, left to right: (0 == 1) < 2
        {"3 > 2 > 1", 0},    // (3 > 2) > 1
        {"1 < 2 && 3 > 2", 1},
        {"2 && 3", 1},
        {"0 || 5", 1},
        {"1 || 0 && 0", 1},  // && binds tighter than ||
        {"0 && 1 || 1", 1},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 3", 3},
        {"0 ? 2 : 3+10", 13},
        {"1?2:0?3:4", 2},    // right-associative
        {"0?2:0?3:4", 4},
        {"0?2:1?3:4", 3},
        {"1?0?5:6:7", 6}, // 1 ? (0 ? 5 : 6) : 7, where ngspice gives 5
        {"0?0?5:6:7", 7},
        {"1 || 0 ? 7 : 8", 7},
        {"x > 2 ? x*2 : x/2", 6},
        {"(x > 2 ? 1 : 0) + 1", 2},
        {"x == 3 ? 1 : 1/0", 1}, // only the branch taken is evaluated
        {"0 && 1/0", 0},
        {"1 || 1/0", 1},
        {" 1 +\t2 ", 3},
    };
    for (const auto &c : cases) ExpectValue(c.text, c.value);
}

// A scale suffix may be followed by unit letters, which do not count: 10uF is 10e-6, and the V of
// 3.3V scales nothing. M is milli in either case, and mega needs meg. An exponent and a suffix
// combine, so 1.5e-3k is 1.5e-3 * 1e3 = 1.5, while an e without digits is just a letter and 1e is
// 1. 2mil is 2 * 25.4e-6.
TEST(Expression, NumbersTakeSpiceSuffixesAndUnits) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"2*1k", 2e3},    {"10u", 10e-6},  {"1meg", 1e6},   {"1MEG", 1e6},     {"3.3V", 3.3},
        {"10uF", 10e-6},  {"1.5e-3k", 1.5}, {".5", 0.5},    {"5.", 5},         {"1e3", 1e3},
        {"1E-3", 1e-3},   {"1f", 1e-15},   {"1p", 1e-12},   {"1n", 1e-9},      {"1m", 1e-3},
        {"1M", 1e-3},     {"1g", 1e9},     {"1t", 1e12},    {"2mil", 50.8e-6}, {"1kOhm*2", 2e3},
        {"1e", 1},        {"2meg-1meg", 1e6},
    };
    for (const auto &c : cases) ExpectValue(c.text, c.value);
}

// Where two functions differ only for some arguments, the table uses such an argument: pow keeps
// the sign of y = -2.5 and gives -15.625, and pwr drops it. ternary_fcn(x-3, 1, 2) has condition 0
// and so yields its third argument. The nested case is max(min(3, 1000), sqrt(25)) = 5.
TEST(Expression, FunctionsAndConstants) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"sqrt(16)", 4},
        {"sqr(3)", 9},
        {"exp(1)", std::exp(1.0)},
        {"ln(10)", std::log(10.0)},
        {"log(10)", std::log(10.0)}, // natural, as in ngspice
        {"log10(1000)", 3},
        {"sin(pi/6)", std::sin(kPi / 6)},
        {"cos(1)", std::cos(1.0)},
        {"tan(0.3)", std::tan(0.3)},
        {"asin(1)", kPi / 2},
        {"acos(-1)", kPi},
        {"atan(1)", kPi / 4},
        {"arctan(1)", kPi / 4},
        {"atan2(1, -1)", 3 * kPi / 4}, // (y, x)
        {"sinh(1)", std::sinh(1.0)},
        {"cosh(1)", std::cosh(1.0)},
        {"tanh(0.5)", std::tanh(0.5)},
        {"asinh(1)", std::asinh(1.0)},
        {"acosh(2)", std::acosh(2.0)},
        {"atanh(0.5)", std::atanh(0.5)},
        {"abs(y)", 2.5},
        {"min(x, y)", -2.5},
        {"max(x, y)", 3},
        {"pow(2, 10)", 1024},
        {"pow(y, 3)", -15.625},
        {"pwr(y, 3)", 15.625}, // of |x|, as ngspice's .param
        {"sgn(y)", -1},
        {"sgn(0)", 0},
        {"sgn(x)", 1},
        {"int(-2.7)", -2},
        {"int(2.7)", 2},
        {"floor(-2.5)", -3},
        {"ceil(-2.5)", -2},
        {"nint(2.5)", 2}, // halves to even
        {"nint(3.5)", 4},
        {"nint(-2.5)", -2},
        {"nint(2.6)", 3},
        {"u(1)", 1},
        {"u(-1)", 0},
        {"u(0)", 0.5},
        {"uramp(-2)", 0},
        {"uramp(2)", 2},
        {"limit(5, 0, 3)", 3},
        {"limit(-1, 0, 3)", 0},
        {"limit(2, 0, 3)", 2},
        {"ternary_fcn(x-3, 1, 2)", 2},
        {"SQRT(4)", 2},
        {"sqrt (4)", 2},
        {"max(min(x, 1k), sqrt(abs(y*10)))", 5},
        {"pi", kPi},
        {"2*PI", 2 * kPi},
    };
    for (const auto &c : cases) ExpectValue(c.text, c.value);
}

// The same word can be a function and a parameter. In u(u) the outer u is the step function and
// the inner one the parameter 4, so the result is 1, while u*2 reads the parameter and gives 8.
TEST(Expression, NamesAreCaseInsensitiveAndAFunctionNeedsItsParenthesis) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"R1*2", 2e3}, {"r1*2", 2e3}, {"rLoad", 50}, {"x1.r", 7},
        {"_a", 2},     {"u*2", 8},    {"u(u)", 1},  {"R1/RLOAD + x", 23},
    };
    for (const auto &c : cases) ExpectValue(c.text, c.value);
}

TEST(Expression, ParsedOnceEvaluatedPerPoint) {
    const Expression e("Rload*2 + r1/RLOAD + rload + pi");
    // Names come out in upper case, once each, in order of first appearance; the second rload adds
    // nothing. PI is listed too, because a caller may supply its own value for it.
    EXPECT_EQ(e.Names(), (std::vector<std::string>{"RLOAD", "R1", "PI"}));
    double rload = 0;
    int lookups = 0;
    // Captures rload by reference, so the one parsed expression sees the value of the current loop
    // step. PI gets false here and falls back to the constant.
    const auto lookup = [&](const std::string &name, double *value) {
        ++lookups;
        if (name == "RLOAD") *value = rload;
        else if (name == "R1") *value = 100;
        else return false;
        return true;
    };
    // The steps are rload = 1, 2 and 4. The expected value gathers the terms: 2*rload + rload is
    // 3*rload, and r1 is 100.
    for (rload = 1; rload <= 4; rload *= 2) EXPECT_DOUBLE_EQ(e.Evaluate(lookup), 3 * rload + 100 / rload + kPi);
    EXPECT_EQ(lookups, 3 * 3); // each distinct name once per evaluation
    // Values go by position in Names() order: RLOAD = 10, R1 = 100, PI = 3. The sum is 20 + 100/10
    // + 10 + 3 = 43, and the 3 shows that the handed-in value is used for pi.
    EXPECT_DOUBLE_EQ(e.EvaluateWith({10, 100, 3}), 30 + 10 + 3);

    EXPECT_TRUE(Expression("2*sqrt(4k)").Names().empty());
    // The u before the parenthesis is a call and stays out of the names, whereas the bare U is
    // listed.
    EXPECT_EQ(Expression("u(X) + U").Names(), (std::vector<std::string>{"X", "U"}));
    // A parameter named pi takes the place of the constant.
    const auto three = [](const std::string &, double *value) {
        *value = 3;
        return true;
    };
    EXPECT_EQ(sim::Evaluate("2*pi", three), 6);
}

// Subcircuit parameters are replaced by text: only the names change, as the
// evaluator reads them (a name before "(" calls a function, "2r" is a
// number), and every other byte stays.
TEST(Expression, RewriteNamesReplacesOnlyParameterNames) {
    const std::map<std::string, std::string> replacements = {{"R", "(2k)"}, {"X1.R", "(a)"}, {"A", "(b+1)"}};
    // Like a value lookup, this is asked with the upper-case name, and false means that the name
    // stays as written. The parentheses around a replacement come from the map, not from
    // RewriteNames; without them -R^a would turn into a text that groups differently.
    const auto rewrite = [&](const std::string &name, std::string *text) {
        const auto it = replacements.find(name);
        if (it == replacements.end()) return false;
        *text = it->second;
        return true;
    };
    const struct {
        const char *text, *rewritten;
    } cases[] = {
        {"2*r + rr", "2*(2k) + rr"},
        {" R  +x1.r\t", " (2k)  +(a)\t"},
        {"sqrt(r) + r (1) + 2r", "sqrt((2k)) + r (1) + 2r"},
        {"a?r:-R^a", "(b+1)?(2k):-(2k)^(b+1)"},
        {"1e-3*a", "1e-3*(b+1)"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(sim::RewriteNames(c.text, rewrite), c.rewritten) << c.text;
    // A character that the evaluator cannot read is an error here as well, with columns counted
    // from 1.
    EXPECT_EQ(ErrorOf([&] { sim::RewriteNames("r $ 2", rewrite); }), "unexpected character '$' at column 3 of 'r $ 2'");
}

// A measure's par('...'): v() and i() of nodes and sources are names of
// result columns, read whole; elsewhere v is no function.
TEST(Expression, ResultColumnsAsNames) {
    // The column names are normalised before they are compared: upper case and no blanks, so
    // v(out-1, 0) becomes V(OUT-1,0), and v(a) and V(A) share one entry. The minus inside the
    // parentheses belongs to the node name and is no subtraction.
    const Expression e("v(out-1, 0)*i(Vc) + N1.IC*max(v(a), 2) - V(A)", sim::ExpressionNames::ResultColumns);
    EXPECT_EQ(e.Names(), (std::vector<std::string>{"V(OUT-1,0)", "I(VC)", "N1.IC", "V(A)"}));
    // Bound in the order of the list above, this is 2*3 + 4*max(1, 2) - 1 = 13.
    EXPECT_DOUBLE_EQ(e.EvaluateWith({2, 3, 4, 1}), 2 * 3 + 4 * 2 - 1);
    const struct {
        const char *text, *message;
    } errors[] = {
        {"v(a", "missing ')' for the '(' at column 2"},
        {"v(a,b,c)", "v() takes one or two nodes at column 1"},
        {"i(a,b)", "i() takes one source at column 1"},
        {"v(a,)", "missing name in v(...) at column 2"},
        {"v((a))", "'(' in a node name at column 3"},
    };
    // These errors come from the constructor alone, so a malformed column name is reported before
    // any value is needed.
    for (const auto &c : errors) {
        try {
            Expression(c.text, sim::ExpressionNames::ResultColumns);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const sim::ExpressionError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.text << ": " << error.what();
        }
    }
    EXPECT_THROW(Expression("v(a)*2"), sim::ExpressionError); // unknown function 'v'
}

// Columns count from 1, and 0 stands for an empty text that has no place to point at. A text that
// stops too early points one past its end, as 1+ does with column 3. An infinity is reported at
// the step that produced it: in 1 + 1e308*10 that is the * at column 10, not the + at column 3. It
// may first pass through further steps, so exp(1000) - exp(1000) is reported as not a number at
// the minus.
TEST(Expression, ErrorsNameCauseAndColumn) {
    const struct {
        const char *text;
        const char *message;
        std::size_t column;
    } cases[] = {
        {"2*sqrtt(4)", "unknown function 'sqrtt' at column 3 of '2*sqrtt(4)'", 3},
        {"2*Rloadx", "unknown parameter 'Rloadx' at column 3 of '2*Rloadx'", 3},
        {"2*e", "unknown parameter 'e' at column 3", 3}, // a name, as in ngspice's .param
        {"(1+2*3", "missing ')' for the '(' at column 1 of '(1+2*3'", 1},
        {"sqrt(4", "missing ')' for the '(' at column 5", 5},
        {"1/0", "division by zero at column 2 of '1/0'", 2},
        {"1/(x-3)", "division by zero at column 2", 2},
        {"7%(x-3)", "division by zero at column 2", 2},
        {"1+sqrt(-1)", "sqrt(-1) is not a number at column 3", 3},
        {"log(-1)", "log(-1) is not a number", 1},
        {"acos(2)", "acos(2) is not a number", 1},
        {"pow(-2, 0.5)", "pow(-2, 0.5) is not a number", 1},
        {"limit(5, 3, 1)", "limit(5, 3, 1) is not a number", 1},
        {"exp(1000) - exp(1000)", "inf - inf is not a number at column 11", 11},
        {"exp(1000)*2", "infinite value at column 1 of 'exp(1000)*2'", 1},
        {"1 + 1e308*10", "infinite value at column 10", 10},
        {"log(0)", "infinite value at column 1", 1},
        {"0^-1", "infinite value at column 2", 2},
        {"", "empty expression", 0},
        {"   ", "empty expression", 0},
        {"1+", "'1+' ends where a value is expected", 3},
        {"1+*2", "expected a value, found '*' at column 3", 3},
        {"()", "expected a value, found ')' at column 2", 2},
        {"2 3", "missing operator before '3' at column 3", 3},
        {"2 x", "missing operator before 'x' at column 3", 3},
        {"(1)(2)", "missing operator before '(' at column 4", 4},
        {"1k2", "'1k2' is not a number at column 1", 1},
        {"2*1.5.3", "'1.5.3' is not a number at column 3", 3},
        {"10u_F", "'10u_F' is not a number", 1},
        {"1e999", "'1e999' is not a number", 1},
        {"(1,2)", "unexpected ',' at column 3", 3},
        {"1)", "')' without '(' at column 2", 2},
        {"1 : 2", "':' without '?' at column 3", 3},
        {"1 ? 2", "missing ':' for the '?' at column 3", 3},
        {"1 ? 2 )", "')' without '(' at column 7", 7},
        {"sqrt(4, 5)", "'sqrt' takes 1 argument, found 2 at column 1", 1},
        {"min(1)", "'min' takes 2 arguments, found 1", 1},
        {"limit(1, 2)", "'limit' takes 3 arguments, found 2", 1},
        {"sin()", "'sin' takes 1 argument, found 0", 1},
        {"max(1, 2", "missing ')' for the '(' at column 4", 4},
        {"2 = 2", "'=' is not an operator (compare with '==') at column 3", 3},
        {"1 & 1", "'&' is not an operator (use '&&')", 3},
        {"1 | 1", "'|' is not an operator (use '||')", 3},
        {"2#3", "unexpected character '#' at column 2", 2},
        {"{x}", "unexpected character '{' at column 1", 1},
        {"1+\x01", "unexpected character 0x01 at column 3", 3},
    };
    for (const auto &c : cases) {
        try {
            const double value = sim::Evaluate(c.text, Lookup);
            ADD_FAILURE() << "'" << c.text << "' gave " << value;
        } catch (const ExpressionError &e) {
            // The expected text may be a part of the message, so many cases leave out the quoted
            // expression at its end. The column field is compared separately, which keeps it in
            // step with the number in the message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " gave: " << e.what();
            EXPECT_EQ(e.column, c.column) << c.text << ": " << e.what();
        }
    }
}

// A parameter that is not finite is reported where the caller hands it over.
TEST(Expression, NonFiniteParameterValuesAreReported) {
    // No step of the text made the bad value, so the message has no column to name and speaks of
    // the result. These two comparisons are of the whole message.
    const Expression e("2*a + 1");
    EXPECT_EQ(ErrorOf([&] { e.EvaluateWith({NAN}); }), "the result is not a number in '2*a + 1'");
    EXPECT_EQ(ErrorOf([&] { e.EvaluateWith({INFINITY}); }), "the result is infinite in '2*a + 1'");
    EXPECT_EQ(Expression("a > 1 ? 1 : 0").EvaluateWith({INFINITY}), 1); // compared, not passed on
    // A value list that does not match Names() is a mistake of the caller, not of the text, and is
    // reported with a standard exception type.
    EXPECT_THROW(e.EvaluateWith({}), std::invalid_argument);
}

// No text exhausts the stack or makes a message grow with it.
TEST(Expression, NestingIsBoundedAndLongTextsStayWithinBounds) {
    // The depth comes from the constant, but the message expected below spells out 100 levels and
    // column 101. Changing kMaxNesting means changing that text too.
    const int limit = Expression::kMaxNesting;
    const auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    // No lookup is needed for a text without names, so a null one will do. This depth is exactly
    // the limit and must still work; one more level must fail.
    EXPECT_EQ(sim::Evaluate(nested(limit), nullptr), 1);
    EXPECT_NE(ErrorOf([&] { Expression{nested(limit + 1)}; }).find("nests deeper than 100 levels at column 101"),
              std::string::npos);
    // These parentheses are not closed either, yet the depth error comes first: parsing stops at
    // the limit instead of reading on to the end.
    EXPECT_NE(ErrorOf([] { Expression{std::string(1000000, '(')}; }).find("nests deeper"), std::string::npos);
    std::string calls, ternaries;
    // Function calls and the middle branch of ?: open levels just as plain parentheses do. The
    // chain of 1 ? has no colons, and again the depth is reported before the missing part.
    for (int i = 0; i < 1000; ++i) calls += "sqrt(", ternaries += "1 ? ";
    EXPECT_NE(ErrorOf([&] { Expression{calls + "1" + std::string(1000, ')')}; }).find("nests deeper"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { Expression{ternaries + "1"}; }).find("nests deeper"), std::string::npos);

    // Long flat texts need no depth: sums, unary chains, else-chains.
    std::string sum = "1";
    for (int i = 1; i < 100000; ++i) sum += "+1";
    EXPECT_EQ(sim::Evaluate(sum, nullptr), 100000);
    // An even number of minus signs cancels out, so the value is 2 and not -2.
    EXPECT_EQ(sim::Evaluate(std::string(100000, '-') + "2", nullptr), 2);
    std::string chain;
    // Each test sits in the else branch of the one before it. With x = 3 the fourth test holds and
    // yields 3 * 2 = 6; the final -1 would mean that none matched.
    for (int i = 0; i < 10000; ++i) chain += "x == " + std::to_string(i) + " ? " + std::to_string(i * 2) + " : ";
    chain += "-1";
    EXPECT_EQ(sim::Evaluate(chain, Lookup), 6);

    // The message quotes a window of a long text, not all of it.
    const std::string message = ErrorOf([] { sim::Evaluate("1 + " + std::string(100000, 'q'), Lookup); });
    // The unknown name alone has 100000 characters, so both the quoted name and the quoted
    // expression must be cut. Column 5 is still the true position of the first q after "1 + ".
    EXPECT_LT(message.size(), 200u) << message;
    EXPECT_NE(message.find("unknown parameter 'qqqq"), std::string::npos) << message;
    EXPECT_NE(message.find("at column 5 of '1 + qqq"), std::string::npos) << message;
}

// The same expressions through ngspice's .param evaluator and through this
// one. Only the part of the language both give the same meaning: see
// expression.h for where they part.
TEST(Expression, AgreesWithNgspice) {
    // command -v exits with a non-zero status when the shell finds no such program. GTEST_SKIP
    // also returns from the test, so nothing below runs in that case.
    if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
    const char *expressions[] = {
        "2*1k", "10u*3", "1meg/4", "3.3V+1", "1.5e-3k", ".5+5.", "1+2*3", "(1+2)*3", "2*3^2", "-2^2",
        "-x^2", "2^3^2", "2**-2", "2^-1^2", "(-2)^3", "y^2", "10-4-3", "64/4/2", "7%3", "-7%3",
        "x*r1/7", "1 < 2 && 3 > 2", "0 == 1 < 2", "1 || 0 && 0", "0 && 1 || 1", "!0+1", "x > 2 ? x*2 : x/2",
        "0?2:1?3:4", "1 <> 2", "x != 3", "2 <= 2", "x >= 4", "sqrt(16)+sqr(3)", "exp(1)",
        "ln(10)", "log(10)", "log10(2)", "sin(0.5)+cos(0.5)", "tan(0.3)", "asin(0.5)", "acos(0.5)",
        "atan(2)+arctan(1)", "sinh(1)", "cosh(1)", "tanh(0.5)", "asinh(1)", "acosh(2)", "atanh(0.5)", "abs(y)",
        "min(x,y)", "max(x,y)", "pow(2,0.5)", "pow(y,3)", "pwr(y,3)", "sgn(y)", "int(y)", "nint(2.5)",
        "nint(y)", "floor(y)", "ceil(y)", "ternary_fcn(x-3, 1, 2)", "max(min(x,1k), sqrt(abs(y)))",
    };
    const std::map<std::string, double> parameters = {{"X", 3.0}, {"Y", -2.5}, {"R1", 1e3}};

    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/expression_ngspice.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/expressions.cir";
    const std::string output = std::string(dir) + "/ngspice.out";
    {
        // The stream lives in its own block so that it is flushed and closed before ngspice opens
        // the file.
        std::ofstream out(netlist);
        // SPICE takes the first line of a netlist as its title, so the definitions must start on
        // the second. The values repeat those of the parameters map above, and the two must change
        // together.
        out << "expressions\n.param x=3 y=-2.5 r1=1k\n";
        std::size_t i = 0;
        for (const char *text : expressions) {
            ++i;
            // Expression number i, counted from 1, becomes the parameter p<i>, and the next line
            // makes that the DC value of a voltage source v<i>. Printing the source's dc value
            // then gives the evaluated parameter.
            out << ".param p" << i << " = {" << text << "}\n";
            out << "V" << i << " n" << i << " 0 {p" << i << "}\n";
        }
        out << ".control\nop\nset numdgt=15\n";
        for (i = 1; i <= sizeof expressions / sizeof expressions[0]; ++i) out << "print @v" << i << "[dc]\n";
        out << ".endc\n.end\n";
    }
    // ngspice -b exits with 1 even when all went well: the printed values tell.
    const int status =
        std::system(("cd '" + std::string(dir) + "' && ngspice -b expressions.cir >ngspice.out 2>&1").c_str());
    // Keyed by the number in the printed name, so a value that ngspice leaves out does not shift
    // the ones after it.
    std::map<std::size_t, double> ngspice;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        unsigned index = 0;
        double value = 0;
        // Both fields must convert, which passes over banners, warnings and other lines of the
        // log.
        if (std::sscanf(line.c_str(), "@v%u[dc] = %lf", &index, &value) == 2) ngspice[index] = value;
    }
    const auto lookup = [&](const std::string &name, double *value) {
        const auto it = parameters.find(name);
        if (it == parameters.end()) return false;
        *value = it->second;
        return true;
    };
    std::size_t i = 0;
    for (const char *text : expressions) {
        // Counts up before use, to match the numbering from 1 in the netlist.
        ++i;
        const auto found = ngspice.find(i);
        if (found == ngspice.end()) {
            ADD_FAILURE() << "ngspice printed no value for '" << text << "' (status " << status << ", see " << output
                          << ")";
            continue;
        }
        // Looser than the table tests, since the other side went through decimal text of limited
        // digits and another implementation's arithmetic.
        EXPECT_NEAR(sim::Evaluate(text, lookup), found->second, 1e-13 * std::fmax(1.0, std::fabs(found->second)))
            << text;
    }
    // After a failure the directory stays, because the failure message points at the ngspice
    // output in it.
    if (!HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// ---- behavioural expressions ---------------------------------------------

// Value and gradient of a behavioural expression of v(in) and v(in2).
struct Graded {
    // by_in and by_in2 are the partial derivatives by v(in) and v(in2) at the point where value
    // was taken.
    double value = 0, by_in = 0, by_in2 = 0;
};

// Parses anew on each call, then binds the names it finds: the two voltages to the arguments, and
// constants such as pi or e to their values in this dialect. Errors of parsing and of evaluation
// both pass through to the caller.
Graded EvaluateBehavioural(const std::string &text, double in, double in2) {
    const Expression e(text, sim::ExpressionNames::Behavioural);
    std::vector<double> values;
    std::vector<int> slots;
    for (const std::string &name : e.Names()) {
        double constant = 0;
        // values and slots grow together and stay parallel to Names(). A slot is the index into
        // the gradient that the name contributes to, and -1 marks a constant, which has no
        // derivative to collect.
        if (name == "V(IN)") values.push_back(in), slots.push_back(0);
        else if (name == "V(IN2)") values.push_back(in2), slots.push_back(1);
        else if (Expression::Constant(name, sim::ExpressionNames::Behavioural, &constant))
            values.push_back(constant), slots.push_back(-1);
        else ADD_FAILURE() << text << ": name " << name;
    }
    double gradient[2] = {0, 0};
    std::vector<double> scratch;
    Graded g;
    // The 2 is the length of gradient, so the slots have to stay below it.
    g.value = e.EvaluateGradient(values.data(), slots.data(), 2, gradient, &scratch);
    g.by_in = gradient[0], g.by_in2 = gradient[1];
    return g;
}

// Where a B source reads an expression otherwise than a .param does, as
// ngspice's two parsers do.
TEST(Expression, BehaviouralDialectDiffersWhereNgspiceDoes) {
    const struct {
        const char *text;
        double behavioural;
        const char *as_parameter; // the value a .param gives, or its error
    } cases[] = {
        {"pow(-2, 0.5)", std::sqrt(2.0), "pow(-2, 0.5) is not a number"},
        {"pwr(-2, 3)", -8, "8"},
        {"exp(800)", 1e99, "infinite value"},
        {"log(0) + 1", -1e99 + 1, "infinite value"},
        {"1/0", 1e32, "division by zero"},
        {"2 == 1 < 3", 0, "1"}, // == binds looser than < in a B source
        {"e", std::exp(1.0), "unknown parameter 'e'"},
        {"if(1, 2, 1/0) + ternary_fcn(0, sqrt(-1), 3)", 5, "5"},
        {"u2(0.25) + u2(7) + u2(-1)", 1.25, "1.25"},
        {"pwl(3, 0,0, 1,2, 2,3) + pwl(-1, 0,0, 1,2, 2,3)", 4 - 2, "2"},
    };
    // Each text is read in both dialects. For 2 == 1 < 3 the B source compares 2 with (1 < 3) = 1
    // and gives 0, whereas .param computes (2 == 1) < 3 = 0 < 3 and gives 1. pwl runs on along its
    // end segments: at 3 the last slope of 1 gives 4, at -1 the first slope of 2 gives -2. u2
    // clamps to 0..1, hence 0.25 + 1 + 0.
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(EvaluateBehavioural(c.text, 0, 0).value, c.behavioural) << c.text;
        // A .param value is thrown as the text of an error, so that values and genuine errors
        // arrive in one string and can share the as_parameter column.
        const std::string parameter = ErrorOf([&] {
            const double value = sim::Evaluate(c.text, nullptr);
            throw ExpressionError(ExactText(value), 0);
        });
        EXPECT_NE(parameter.find(c.as_parameter), std::string::npos) << c.text << ": " << parameter;
    }
    const struct {
        const char *text, *message;
    } errors[] = {
        {"pwl(v(in), 0,0, 1)", "'pwl' takes x and two (x, y) points or more, found 4"},
        {"pwl(v(in), 0,0, v(in2),1)", "'pwl': its points must be numbers or .params, not 'v(in2)' at column 17"},
        {"pwl(v(in), 0,0, 0,1)", "pwl: its x values must ascend, and 0 follows 0 at column 1"},
        {"if(1, 2)", "'if' takes 3 arguments, found 2"},
        {"if(1, 2, 3, 4)", "'if' takes 3 arguments, found 4"},
        {"sqrt(v(in) - 1)", "sqrt(-0.5) is not a number"},
        {"log(-v(in))", "log(-0.5) is not a number"},
        {"v(in2)^0.5", "0 ^ 0.5 has no finite derivative at column 7"}, // at 0
    };
    // v(in) is 0.5 and v(in2) is 0 here. That puts the root and the logarithm at -0.5, outside
    // their domains, and the power at 0, where the value is finite but the slope is not.
    for (const auto &c : errors) {
        const std::string message = ErrorOf([&] { EvaluateBehavioural(c.text, 0.5, 0); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
}

// Every function's derivative against central differences, at points off
// the corners, by each of two variables.
TEST(Expression, BehaviouralGradientsMatchDifferences) {
    const char *texts[] = {
        "sqrt(v(in))", "exp(v(in))", "ln(v(in))", "log10(v(in))", "sin(v(in))", "cos(v(in))", "tan(v(in))",
        "asin(v(in)/4)", "acos(v(in)/4)", "atan(v(in))", "arctan(v(in))", "atan2(v(in), v(in2))", "sinh(v(in))",
        "cosh(v(in))", "tanh(v(in))", "asinh(v(in))", "acosh(v(in)^2 + 1.5)", "atanh(v(in)/4)", "abs(v(in))",
        "sqr(v(in))", "uramp(v(in))", "u2(v(in)/4)", "min(v(in), v(in2))", "max(v(in), v(in2))", "pow(v(in), 3)",
        "pow(v(in), v(in2))", "pwr(v(in), 2.5)", "pwr(v(in), v(in2))", "v(in)^v(in2)", "v(in)**-1.5",
        "v(in)/v(in2) - v(in2)*v(in)", "v(in) % 0.7", "limit(v(in), -1, v(in2))", "pwl(v(in), -3,1, 0.1,-2, 5,4)",
        "v(in) > v(in2) ? v(in)^2 : -v(in2)", "if(v(in) < 0, 3*v(in), v(in2)) && 1 || 0 + v(in)", "-v(in) * !v(in2)",
    };
    // No x equals a y, so min, max and the comparisons are not tested at a tie. The points also
    // keep clear of 0, of the multiples of 0.7 where the remainder jumps, and of the pwl points. A
    // step of 1e-6 to either side therefore crosses no corner.
    const double xs[] = {-2.3, -0.35, 0.45, 1.3, 2.9}, ys[] = {-1.9, -0.6, 0.8, 1.7, 3.3};
    for (const char *text : texts) {
        int checked = 0;
        for (double x : xs)
            for (double y : ys) {
                Graded g;
                try {
                    g = EvaluateBehavioural(text, x, y);
                } catch (const ExpressionError &) {
                    // The square root at -2.3 lands here, for example, as does limit when its
                    // upper bound v(in2) lies below -1.
                    continue; // outside the function's domain
                }
                ++checked;
                for (int by = 0; by < 2; ++by) {
                    const double h = 1e-6;
                    // The comparison acts as 0 or 1, so the step is added to one variable while
                    // the other stays put.
                    const double up = EvaluateBehavioural(text, x + (by == 0) * h, y + (by == 1) * h).value;
                    const double down = EvaluateBehavioural(text, x - (by == 0) * h, y - (by == 1) * h).value;
                    // For sqr(v(in)) at 1.3 this is (1.3 + h)^2 - (1.3 - h)^2 over 2h, which is
                    // 2.6, the same as 2*v(in). The error of the difference grows with h*h = 1e-12
                    // and the roundoff with about 1e-16 / h = 1e-10, both well under the bound of
                    // 1e-6.
                    const double difference = (up - down) / (2 * h), exact = by == 0 ? g.by_in : g.by_in2;
                    EXPECT_NEAR(exact, difference, 1e-6 * (1 + std::fabs(exact)))
                        << text << " by " << (by == 0 ? "v(in)" : "v(in2)") << " at " << x << ", " << y;
                }
            }
        // Without this, a text that throws at every point would pass without a single comparison.
        EXPECT_GT(checked, 0) << text;
    }
}

// The B-source functions through ngspice: each expression a B source of
// v(in) and v(in2); ngspice's operating point gives the value, an AC
// analysis with one input at a time the derivative by it.
TEST(Expression, BehaviouralValuesAndDerivativesAgreeWithNgspice) {
    if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
    const char *texts[] = {
        "sqrt(v(in))", "exp(v(in)) + exp(300)", "ln(v(in))", "log(v(in))", "log10(v(in))", "sin(v(in))",
        "cos(v(in))", "tan(v(in))", "asin(v(in))", "acos(v(in))", "atan(v(in))", "sinh(v(in))", "cosh(v(in))",
        "tanh(v(in))", "asinh(v(in))", "acosh(v(in)+1)", "atanh(v(in))", "abs(v(in2))", "sgn(v(in2))",
        "u(v(in2)) + u(v(in))", "uramp(v(in)) + uramp(v(in2))", "u2(v(in)) + u2(v(in2))", "min(v(in), v(in2))",
        "max(v(in), v(in2))", "pow(v(in2), 3)", "pow(v(in2), 2.5)", "pwr(v(in2), 2.5)", "pwr(v(in2), v(in))",
        "v(in2)^2", "v(in)^v(in)", "v(in)**3", "v(in)/v(in2)", "v(in)*v(in2) - v(in)", "-v(in) + 2*pi - e",
        "v(in) > 0.5 ? v(in)*2 : v(in2)", "v(in) < 0.5 || v(in2) < 0 ? v(in2)*3 : 0", "!(v(in) >= 1) * v(in)",
        "2 == 1 < 3", "v(in) != v(in2) && v(in) <> 0", "pwl(v(in), 0,0, 1,2, 2,3)", "pwl(v(in2), 0,0, 1,2, 2,3)",
        "floor(v(in)*3) + ceil(v(in2)) + nint(v(in)*5)", "ternary_fcn(v(in) > 0.5, v(in), v(in2))",
        "1/(v(in) - v(in))*1e-40",
    };
    // The first input lies in the domain of asin, atanh and the logarithms, and the second is
    // negative to exercise the handling of signs in pow, pwr, abs and u2. The same two numbers go
    // into the netlist and into our own evaluation.
    const double in = 0.7, in2 = -1.3;
    char dir[] = "/tmp/expression_ngspice.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::size_t count = sizeof texts / sizeof texts[0];
    {
        std::ofstream out(std::string(dir) + "/b.cir");
        // Vin starts with an AC amplitude of 1 and Vin2 with none, so the first AC pass responds
        // to v(in) alone.
        out << "behavioural expressions\nVin in 0 DC " << in << " AC 1\nVin2 in2 0 DC " << in2 << "\n";
        // Each B source drives its own node n<i>, numbered from 0 here, unlike the parameters in
        // the other ngspice test. This way the index can be used directly for printed and texts.
        for (std::size_t i = 0; i < count; ++i) out << "B" << i << " n" << i << " 0 V=" << texts[i] << "\n";
        out << ".control\nset numdgt=15\nop\n";
        for (std::size_t i = 0; i < count; ++i) out << "print v(n" << i << ")\n";
        // An AC analysis is linear about the operating point, so with an input of amplitude 1 the
        // voltage of a node equals its derivative by that input. The second pass moves the
        // amplitude from Vin to Vin2 before it repeats the analysis. One frequency is enough,
        // since the sources only compute a function of the inputs.
        for (const char *pass : {"ac lin 1 1 1\n", "alter vin ac = 0\nalter vin2 ac = 1\nac lin 1 1 1\n"}) {
            out << pass;
            for (std::size_t i = 0; i < count; ++i) out << "print v(n" << i << ")\n";
        }
        out << ".endc\n.end\n";
    }
    // Errors go to a file of their own, so they cannot break into the lines that are parsed below.
    std::system(("cd '" + std::string(dir) + "' && ngspice -b b.cir >ngspice.out 2>ngspice.err").c_str());
    // The three entries per expression rely on the order of the print commands: operating point
    // first, then the two AC passes.
    std::vector<std::vector<double>> printed(count); // op, by v(in), by v(in2)
    std::ifstream log(std::string(dir) + "/ngspice.out");
    for (std::string line; std::getline(log, line);) {
        unsigned index = 0;
        double value = 0;
        // The scan stops after the first number on the line, so anything printed behind it is
        // ignored. The check of index keeps a stray node number from writing past the vector.
        if (std::sscanf(line.c_str(), "v(n%u) = %lf", &index, &value) == 2 && index < count)
            printed[index].push_back(value);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // With a value missing, the position in the list would no longer tell which analysis it
        // came from, so the expression is reported and not compared.
        if (printed[i].size() != 3) {
            ADD_FAILURE() << texts[i] << ": ngspice printed " << printed[i].size() << " values (see " << dir << ")";
            continue;
        }
        const Graded g = EvaluateBehavioural(texts[i], in, in2);
        const double ours[3] = {g.value, g.by_in, g.by_in2};
        const char *what[3] = {"value", "d/dv(in)", "d/dv(in2)"};
        // The bound is relative down to 1e-3 and then stays at 1e-15, so that an expected 0, such
        // as the derivative by an unused input, still leaves room for roundoff.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[k], printed[i][static_cast<std::size_t>(k)],
                        1e-12 * std::fmax(1e-3, std::fabs(printed[i][static_cast<std::size_t>(k)])))
                << texts[i] << " " << what[k];
    }
    if (!HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// The times a transient lands on: where time alone turns a corner.
TEST(Expression, TimeCornersAreWhereTimeAloneDecides) {
    const struct {
        const char *text;
        std::vector<double> corners;
    } cases[] = {
        {"u(time - 1m)", {1e-3}},
        {"2*uramp(2*(time - t0)) + v(a)", {2.5e-6}},
        {"time > 3u ? 1 : time < t0/2 ? 2 : 3", {3e-6, 1.25e-6}},
        {"pwl(time, 0,0, 1u,1, t0,0) * u2(time/1u)", {0, 1e-6, 2.5e-6, 0, 1e-6}},
        {"min(time, 4u) + limit(-time + 5u, 0, 1u)", {4e-6, 5e-6, 4e-6}},
        {"u(v(a) - time) + u(time*time - 1) + sin(time) + u(t0)", {}}, // nothing time alone decides
        {"u(time*t0*1e6 - 1)", {1 / (2.5e-6 * 1e6)}},
    };
    for (const auto &c : cases) {
        const Expression e(c.text, sim::ExpressionNames::Behavioural);
        std::vector<double> values;
        // T0 gets a value because corners may depend on parameters; any other name is given 0.
        for (const std::string &name : e.Names()) values.push_back(name == "T0" ? 2.5e-6 : 0.0);
        std::vector<double> corners = e.TimeCorners(values);
        // An assertion and not an expectation, because the loop below indexes both lists by the
        // same k.
        ASSERT_EQ(corners.size(), c.corners.size()) << c.text;
        // The bound is absolute and tiny next to these times: at 1e-3 it is less than the spacing
        // of doubles, so the corner must come out exactly.
        for (std::size_t k = 0; k < corners.size(); ++k) EXPECT_NEAR(corners[k], c.corners[k], 1e-20) << c.text;
    }
}

// .func calls expanded in the text: arguments in parentheses, nested calls,
// v() and i() kept whole; the errors name the call.
TEST(Expression, UserFunctionsExpandInPlace) {
    // Keyed by the upper-case name, while the entry holds the name as errors show it, the
    // parameters in upper case, the body and the place of definition. LOOP calls itself and serves
    // the depth error below.
    const std::map<std::string, sim::UserFunction> defined = {
        {"SQ", {"sq", {"X"}, "x*x", "f.cir:2"}},
        {"HYP", {"hyp", {"A", "B"}, "sqrt(sq(a) + sq(b))", "f.cir:3"}},
        {"K", {"k", {}, "1.5", "f.cir:4"}},
        {"LOOP", {"loop", {"X"}, "loop(x) + 1", "f.cir:5"}},
    };
    // Null means that no such .func exists, and the call then stays as it is, which is how sqrt(
    // passes through. The pointer leads into defined, which must outlive the expansion.
    const sim::FunctionLookup lookup = [&](const std::string &name) -> const sim::UserFunction * {
        const auto it = defined.find(name);
        return it == defined.end() ? nullptr : &it->second;
    };
    const struct {
        const char *text, *expanded;
    } cases[] = {
        {"sq(2+1)", "((2+1)*(2+1))"},
        {"1 + Hyp(3, sq(2)) * k()", "1 + (sqrt((((3))*((3))) + (((((2)*(2))))*((((2)*(2))))))) * (1.5)"},
        {"sq(v(a, b)) + i(V1)*sq(x)", "((v(a, b))*(v(a, b))) + i(V1)*((x)*(x))"},
        {"sqrt(2) + sq", "sqrt(2) + sq"}, // a name, no call
    };
    // Each argument and each body gets its own parentheses, so sq(2+1) keeps its value 9; pasted
    // bare, 2+1*2+1 would be 5. A function without parameters still needs its empty pair, and k()
    // becomes (1.5).
    for (const auto &c : cases) EXPECT_EQ(sim::ExpandFunctions(c.text, lookup), c.expanded) << c.text;
    // The expanded text has no names left and evaluates without a lookup: sq(2) is 4, hyp(3, 4) is
    // 5, and 1 + 5 * 1.5 is 8.5.
    EXPECT_DOUBLE_EQ(sim::Evaluate(sim::ExpandFunctions("1 + hyp(3, sq(2)) * k()", lookup), nullptr), 1 + 5 * 1.5);
    const struct {
        const char *text, *message;
    } errors[] = {
        {"2*sq(1, 2)", "'sq' takes 1 argument, found 2 (.func at f.cir:2) at column 3"},
        {"hyp(1)", "'hyp' takes 2 arguments, found 1"},
        {"loop(1)", "calls of 'loop' nest deeper than 64 levels (does it call itself?)"},
        {"sq(1", "missing ')' for the '(' at column 3"},
    };
    // The recursion of loop ends at a fixed depth of 64, so a function that calls itself yields an
    // error instead of endless text.
    for (const auto &c : errors) {
        const std::string message = ErrorOf([&] { sim::ExpandFunctions(c.text, lookup); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
}

// Inside a subcircuit instance the nodes and sources that v() and i() name
// become the instance's; what they hold is no expression.
TEST(Expression, RewriteNamesRenamesWhatColumnsName) {
    // The comma expression stores the replacement and then yields true. G is the sole parameter
    // here, and the other names are declined.
    const auto params = [](const std::string &name, std::string *text) {
        return name == "G" ? (*text = "(2)", true) : false;
    };
    // The head arrives in lower case even for V(...). Node 0 is the global ground and keeps its
    // name in any instance. Other nodes get the instance as a prefix, while a source keeps its
    // type letter in front, so Vs becomes V.x1.Vs.
    const auto columns = [](char head, const std::string &name) {
        if (name == "0") return name;
        return head == 'v' ? "x1." + name : name.substr(0, 1) + ".x1." + name;
    };
    // A renamed column is written without the blanks inside its parentheses, and the case of the V
    // before them stays. The last g is followed by a parenthesis and thus is a call, not the
    // parameter.
    EXPECT_EQ(sim::RewriteNames("g*v(a, 0) - V( b#1 )/i(Vs) + g(1)", params, columns),
              "(2)*v(x1.a,0) - V(x1.b#1)/i(V.x1.Vs) + g(1)");
    // Without the third argument the inside of v() is copied through, including a # that would be
    // an unexpected character anywhere else in the expression.
    EXPECT_EQ(sim::RewriteNames("g*v(a#b)", params), "(2)*v(a#b)"); // kept as written
}

} // namespace
