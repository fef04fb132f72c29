/*
 * Checks the evaluator of netlist expressions: the values it gives, the names it asks for, its
 * error texts with their columns, its bounds on nesting, and its agreement with an installed
 * ngspice. Tables of texts go through ExpectValue, which evaluates with Lookup over kParameters
 * and turns a thrown ExpressionError into a test failure, while ErrorOf hands such an error's
 * message back for comparison. An Expression is parsed by its constructor and evaluated
 * afterwards, through a lookup callback or a list of values in the order of Names(); sim::Evaluate
 * does both in one call. The shared parameter table is constant, so the tests can run in any
 * order.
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

namespace {

using sim::Expression;
using sim::ExpressionError;

constexpr double kPi = 3.14159265358979323846;

// The parameters the value tables use, by upper-case name.
const std::map<std::string, double> kParameters = {
    {"R1", 1e3}, {"RLOAD", 50.0}, {"X", 3.0}, {"Y", -2.5}, {"X1.R", 7.0}, {"_A", 2.0}, {"U", 4.0},
};

// The map is searched by exact upper-case key, so "rLoad" is found only because the evaluator
// hands names over in upper case. Returning false is how a name is declared unknown; pi is not in
// the map either, and the evaluator then falls back on its constant.
bool Lookup(const std::string &name, double *value) {
    const auto it = kParameters.find(name);
    if (it == kParameters.end()) return false;
    *value = it->second;
    return true;
}

// The message of the ExpressionError that the call throws; "" when none.
template <typename Call> std::string ErrorOf(Call call) {
    // Only ExpressionError is caught; an exception of another type leaves the helper and fails the
    // test. The "" of a call that did not throw contains none of the expected fragments, so a
    // missing error fails the comparison too.
    try {
        call();
    } catch (const ExpressionError &e) {
        return e.what();
    }
    return "";
}

// The tolerance is about two rounding units, relative above 1 and absolute below it: an expected
// 64 may be off by 2.56e-14, while an expected 1e-15 ("1f") may be off by 4e-16, which still tells
// it from 0 and from 1e-12.
void ExpectValue(const std::string &text, double expected) {
    try {
        const double value = sim::Evaluate(text, Lookup);
        EXPECT_NEAR(value, expected, 4e-16 * std::fmax(1.0, std::fabs(expected))) << text;
    } catch (const ExpressionError &e) {
        // Caught per text and reported as a non-fatal failure, so one expression that throws does
        // not hide the results of those after it in a table.
        ADD_FAILURE() << text << ": " << e.what();
    }
}

// Many texts are chosen so that a wrong grouping gives another number: 2^3^2 is 64 from left to
// right but 512 from right to left, 10-4-3 would be 9 from the right, and 0 == 1 < 2 would be 0 if
// < bound tighter than ==. In "1 || 0 ? 7 : 8" the condition is the whole of 1 || 0, else the
// result would be 1. The names x and y are 3 and -2.5 from kParameters.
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

// Suffixes ignore case, so 1m and 1M are both 1e-3 and a million needs meg. Letters after the
// suffix, or in place of one, are a unit and change nothing (10uF, 1kOhm, 3.3V). An exponent and a
// suffix multiply: 1.5e-3k is 0.0015 * 1000 = 1.5. An e without digits is no exponent, so 1e is 1.
// A mil is 25.4e-6, hence 50.8e-6 for two.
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

// Results without a short exact form are expected from the same <cmath> function. The pairs matter
// where two names differ only in sign handling: pow(y, 3) keeps the sign of -2.5 and pwr(y, 3)
// drops it. ternary_fcn(x-3, 1, 2) has the condition 0 and so takes its last argument. In the
// nested case min(3, 1000) is 3 and sqrt(abs(-25)) is 5, so max gives 5.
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

// The same letter can be both a parameter and a function: u*2 reads the parameter, 4, and u(u) is
// the step function of that parameter, 1. A dot belongs to the name, so x1.r is looked up whole as
// X1.R. The last case is 1000 / 50 + 3 = 23.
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
    // Names come in order of first appearance, in upper case and without duplicates: RLOAD occurs
    // three times in the text and once here. PI is listed although it has a built-in value,
    // because a caller may supply its own.
    EXPECT_EQ(e.Names(), (std::vector<std::string>{"RLOAD", "R1", "PI"}));
    double rload = 0;
    int lookups = 0;
    // Captures rload by reference, so each pass of the loop below sees the new value without
    // parsing again. PI is refused here, which leaves the constant in force.
    const auto lookup = [&](const std::string &name, double *value) {
        ++lookups;
        if (name == "RLOAD") *value = rload;
        else if (name == "R1") *value = 100;
        else return false;
        return true;
    };
    // Runs for rload 1, 2 and 4. At 2 the text gives 2*2 + 100/2 + 2 + pi, which is the 3*2 + 50 +
    // pi expected.
    for (rload = 1; rload <= 4; rload *= 2) EXPECT_DOUBLE_EQ(e.Evaluate(lookup), 3 * rload + 100 / rload + kPi);
    // Three evaluations times the names RLOAD, R1 and PI. The refused lookup of PI counts as well.
    EXPECT_EQ(lookups, 3 * 3); // each distinct name once per evaluation
    // Values are matched to Names() by position: RLOAD 10, R1 100, PI 3. The sum is 20 + 10 + 10 +
    // 3 = 43, with the given 3 used instead of the constant.
    EXPECT_DOUBLE_EQ(e.EvaluateWith({10, 100, 3}), 30 + 10 + 3);

    EXPECT_TRUE(Expression("2*sqrt(4k)").Names().empty());
    // The u before the parenthesis is a function and is not listed; the U after the plus sign is a
    // parameter and is.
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
    // The keys are upper case because the rewriter asks for names that way. The replacements carry
    // their own parentheses, as the text is inserted unchanged: without them, "b+1" put after a ^
    // would regroup the expression.
    const std::map<std::string, std::string> replacements = {{"R", "(2k)"}, {"X1.R", "(a)"}, {"A", "(b+1)"}};
    // False means that the name stays as it was written, as rr does in the first case.
    const auto rewrite = [&](const std::string &name, std::string *text) {
        const auto it = replacements.find(name);
        if (it == replacements.end()) return false;
        *text = it->second;
        return true;
    };
    // The second case also shows that inserted text is not read again: x1.r becomes (a), and that
    // a is not turned into (b+1) although A has a replacement. In the third, the r before " (1)"
    // stays, since a space before the parenthesis still makes it a call.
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
    // Rewriting reads the text as the evaluator does and throws on a character it does not know.
    // The column counts in the text passed in, not in the rewritten one.
    EXPECT_EQ(ErrorOf([&] { sim::RewriteNames("r $ 2", rewrite); }), "unexpected character '$' at column 3 of 'r $ 2'");
}

// A measure's par('...'): v() and i() of nodes and sources are names of
// result columns, read whole; elsewhere v is no function.
TEST(Expression, ResultColumnsAsNames) {
    // Inside v(...) the minus sign is part of the node name and the space is dropped, giving
    // V(OUT-1,0). v(a) and V(A) are the same column, so four names remain.
    const Expression e("v(out-1, 0)*i(Vc) + N1.IC*max(v(a), 2) - V(A)", sim::ExpressionNames::ResultColumns);
    EXPECT_EQ(e.Names(), (std::vector<std::string>{"V(OUT-1,0)", "I(VC)", "N1.IC", "V(A)"}));
    // In the order of Names(): 2 * 3 + 4 * max(1, 2) - 1 = 13.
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
    // These errors must come from the constructor, since nothing is evaluated here.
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

// Columns count from 1 and point at the cause: the operator for a division by zero, the function's
// name for a bad argument, the opening parenthesis for a missing closing one. An infinity is
// blamed on where it first arises, so exp(1000)*2 names column 1 and not the product. A text that
// ends too early points one past its end (3 for "1+"), and an empty one has column 0.
TEST(Expression, ErrorsNameCauseAndColumn) {
    const struct {
        const char *text;
        // A fragment that must occur in the message; entries may leave off the quoted text at its
        // end.
        const char *message;
        // Compared exactly with the column the exception carries, besides the one written in its
        // message.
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
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " gave: " << e.what();
            EXPECT_EQ(e.column, c.column) << c.text << ": " << e.what();
        }
    }
}

// A parameter that is not finite is reported where the caller hands it over.
TEST(Expression, NonFiniteParameterValuesAreReported) {
    // The bad value comes from the caller, so there is no operator or function to point at and the
    // message names the whole expression without a column.
    const Expression e("2*a + 1");
    EXPECT_EQ(ErrorOf([&] { e.EvaluateWith({NAN}); }), "the result is not a number in '2*a + 1'");
    EXPECT_EQ(ErrorOf([&] { e.EvaluateWith({INFINITY}); }), "the result is infinite in '2*a + 1'");
    EXPECT_EQ(Expression("a > 1 ? 1 : 0").EvaluateWith({INFINITY}), 1); // compared, not passed on
    // One value per entry of Names() is required; here A has none. That is an error of the calling
    // code, not of the text, and throws std::invalid_argument.
    EXPECT_THROW(e.EvaluateWith({}), std::invalid_argument);
}

// No text exhausts the stack or makes a message grow with it.
TEST(Expression, NestingIsBoundedAndLongTextsStayWithinBounds) {
    // The largest depth that must still parse. The message expected below spells it out as 100,
    // with the first refused parenthesis at column 101, so a change of kMaxNesting needs those
    // numbers changed too.
    const int limit = Expression::kMaxNesting;
    const auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    // A null lookup will do here because the text has no names to ask for.
    EXPECT_EQ(sim::Evaluate(nested(limit), nullptr), 1);
    EXPECT_NE(ErrorOf([&] { Expression{nested(limit + 1)}; }).find("nests deeper than 100 levels at column 101"),
              std::string::npos);
    // These parentheses are never closed, yet the depth is what gets reported: parsing has to stop
    // at the limit instead of reading on to the end.
    EXPECT_NE(ErrorOf([] { Expression{std::string(1000000, '(')}; }).find("nests deeper"), std::string::npos);
    std::string calls, ternaries;
    // Function calls and conditionals inside the branch after "?" use up levels just as
    // parentheses do. The second text has no ":" at all, and again the depth is reported first.
    for (int i = 0; i < 1000; ++i) calls += "sqrt(", ternaries += "1 ? ";
    EXPECT_NE(ErrorOf([&] { Expression{calls + "1" + std::string(1000, ')')}; }).find("nests deeper"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { Expression{ternaries + "1"}; }).find("nests deeper"), std::string::npos);

    // Long flat texts need no depth: sums, unary chains, else-chains.
    std::string sum = "1";
    // The loop adds 99999 terms to the leading 1, and the sum of 100000 is exact in a double.
    for (int i = 1; i < 100000; ++i) sum += "+1";
    EXPECT_EQ(sim::Evaluate(sum, nullptr), 100000);
    // An even number of minus signs cancels out, leaving 2.
    EXPECT_EQ(sim::Evaluate(std::string(100000, '-') + "2", nullptr), 2);
    std::string chain;
    // Each further conditional stands after the ":" of the one before, which must not count as
    // nesting, or 10000 of them would exceed the limit. With x = 3 the branch for i = 3 is taken,
    // giving 6.
    for (int i = 0; i < 10000; ++i) chain += "x == " + std::to_string(i) + " ? " + std::to_string(i * 2) + " : ";
    chain += "-1";
    EXPECT_EQ(sim::Evaluate(chain, Lookup), 6);

    // The message quotes a window of a long text, not all of it.
    const std::string message = ErrorOf([] { sim::Evaluate("1 + " + std::string(100000, 'q'), Lookup); });
    // The text is over 100000 characters long, and both the unknown name and the quoted expression
    // are cut. That is why the fragments searched for below leave out the closing quotes.
    EXPECT_LT(message.size(), 200u) << message;
    EXPECT_NE(message.find("unknown parameter 'qqqq"), std::string::npos) << message;
    EXPECT_NE(message.find("at column 5 of '1 + qqq"), std::string::npos) << message;
}

// The same expressions through ngspice's .param evaluator and through this
// one. Only the part of the language both give the same meaning: see
// expression.h for where they part.
TEST(Expression, AgreesWithNgspice) {
    // The shell's command -v exits with 0 only when it finds the program. Without it there is
    // nothing to compare with, so the test is skipped and not failed.
    if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
    // The position in this array, counted from 1, is the only link between a text and its result:
    // it numbers the parameter, the source and the printed line.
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
    // Must hold the same values as the .param line written to the netlist below, or the two
    // evaluators work on different inputs.
    const std::map<std::string, double> parameters = {{"X", 3.0}, {"Y", -2.5}, {"R1", 1e3}};

    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/expression_ngspice.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string netlist = std::string(dir) + "/expressions.cir";
    const std::string output = std::string(dir) + "/ngspice.out";
    {
        // The enclosing block closes the stream, which puts the whole netlist on disk before
        // ngspice is started.
        std::ofstream out(netlist);
        out << "expressions\n.param x=3 y=-2.5 r1=1k\n";
        std::size_t i = 0;
        for (const char *text : expressions) {
            ++i;
            // Each expression becomes a parameter, and the parameter the DC value of a voltage
            // source of its own, which the control section can then print as @v1[dc], @v2[dc] and
            // so on.
            out << ".param p" << i << " = {" << text << "}\n";
            out << "V" << i << " n" << i << " 0 {p" << i << "}\n";
        }
        // Fifteen digits are asked for so that the printed decimals are fine enough for the 1e-13
        // tolerance below.
        out << ".control\nop\nset numdgt=15\n";
        for (i = 1; i <= sizeof expressions / sizeof expressions[0]; ++i) out << "print @v" << i << "[dc]\n";
        out << ".endc\n.end\n";
    }
    // ngspice -b exits with 1 even when all went well: the printed values tell.
    const int status =
        std::system(("cd '" + std::string(dir) + "' && ngspice -b expressions.cir >ngspice.out 2>&1").c_str());
    std::map<std::size_t, double> ngspice;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        unsigned index = 0;
        double value = 0;
        // Both the index and the value must be read for a line to count, which passes over
        // whatever else ngspice prints. An expression it rejected simply has no entry in the map.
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
        ++i;
        const auto found = ngspice.find(i);
        // A missing value fails this expression only, and the loop goes on with the rest.
        if (found == ngspice.end()) {
            ADD_FAILURE() << "ngspice printed no value for '" << text << "' (status " << status << ", see " << output
                          << ")";
            continue;
        }
        // Wider than the tolerance of ExpectValue, since the reference has been through printed
        // decimals: relative to the value above 1, absolute below.
        EXPECT_NEAR(sim::Evaluate(text, lookup), found->second, 1e-13 * std::fmax(1.0, std::fabs(found->second)))
            << text;
    }
    // After a failure the directory is kept, so that the netlist and the output named in the
    // failure message can still be read.
    if (!HasFailure()) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

} // namespace
