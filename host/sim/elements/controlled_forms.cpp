/*
 * Turns the non-linear forms of E, G, F and H lines into one behavioural expression.
 * ReadControlledForm looks at the fourth token, sends the line to the expression, table or
 * polynomial reader, and returns false when the line is left to the linear form. The readers fill
 * e.behaviour, from which MakeControlledForm later builds a behavioural source. A polynomial is
 * written out as expression text, with PolynomialTerms giving the exponents that go with each
 * coefficient. ControlledRoles walks the same token positions separately, to label them, so a
 * change of syntax has to be made in both places.
 */
#include "host/sim/elements/controlled_forms.h"

#include <cmath>

#include "host/sim/elements/behavioural.h"
#include "host/sim/elements/registry.h"
#include "host/sim/input/deck.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {

// Lists count - 1 terms, since the first coefficient is the constant. For 2 inputs and 6
// coefficients it gives {1,0}, {0,1}, {2,0}, {1,1}, {0,2}. The entry for coefficient k is
// therefore at index k - 1.
std::vector<std::vector<int>> PolynomialTerms(std::size_t inputs, std::size_t count) {
    std::vector<std::vector<int>> terms;
    if (inputs == 0 || count < 2) return terms;
    // Degree by degree, each degree's exponents from the first control's
    // highest down: x1^2, x1 x2, x1 x3, x2^2, x2 x3, x3^2.
    std::vector<int> e(inputs, 0);
    e[0] = 1;
    while (terms.size() + 1 < count) {
        terms.push_back(e);
        // The search stops at the rightmost control before the last that still has a power. For
        // {1,0,1} it passes the second control, whose power is 0, and ends with i = 1, meaning the
        // first control gives one up.
        std::size_t i = inputs - 1; // the last control but one that has a power
        while (i > 0 && e[i - 1] == 0) --i;
        // i is 0 when all the power sits in the last control, as in {0,0,2}, or when there is one
        // control. That ends the degree, and the next one starts with everything on the first
        // control: {3,0,0}.
        if (i == 0) { // the next degree
            int degree = 0;
            for (int p : e) degree += p;
            std::fill(e.begin(), e.end(), 0);
            e[0] = degree + 1;
            continue;
        }
        --e[i - 1];
        // The power given up and all powers to its right are gathered on the next control, which
        // keeps the degree: {1,0,1} becomes {0,2,0}.
        int rest = 1;
        for (std::size_t k = i; k < inputs; ++k) rest += e[k], e[k] = 0;
        e[i] = rest;
    }
    return terms;
}

namespace {

bool IsBraced(const std::string &token) {
    return token.size() >= 2 && token.front() == '{' && token.back() == '}';
}

// "poly", "(", "2", ")": the dimension, or 0 when the tokens are no such.
std::size_t PolyDimension(const std::vector<std::string> &t) {
    double n = 0;
    if (t.size() < 7 || t[4] != "(" || t[6] != ")" || !ParseSpiceNumber(t[5], &n)) return 0;
    // Written as a negated range so that a NaN is refused too. The upper bound also keeps the
    // conversion to an integer and the later 2 * n in range.
    if (!(n >= 1 && n <= 1000 && n == std::floor(n))) return 0;
    return static_cast<std::size_t>(n);
}

bool VoltageControlled(const Element &e) { return e.type == 'E' || e.type == 'G'; }

// m=k at t[i], for G and F: the multiplicity; moves i past it.
void ReadMultiplicity(const ElementLine &t, Element &e, std::size_t *i) {
    // Without a complete "m = value" the index stays where it is, and the caller's check for extra
    // tokens then reports what is left. The same happens to an m on an E line.
    if ((e.type == 'G' || e.type == 'F') && *i + 2 < t.size() && Lower(t[*i]) == "m" && t[*i + 1] == "=") {
        e.multiplicity = t.ParseValue(t[*i + 2], e.name + " m");
        *i += 3;
    }
}

void ReadExpressionForm(const ElementLine &t, Element &e, const std::string &form) {
    const std::string usage = e.name + ": expected '" + e.name + " n+ n- " + form + "={expression}" +
                              (e.type == 'G' ? " [m=count]'" : "'");
    // Tokens 0 to 3 are the name, the two output nodes and the form's keyword, so the expression
    // or its optional '=' starts at 4.
    std::size_t i = 4;
    if (i < t.size() && t[i] == "=") ++i;
    // The code after a Fail counts on it not returning: here t[i] is read next and may lie past
    // the end.
    if (i >= t.size() || !IsBraced(t[i])) t.Fail(usage + " (the expression in braces or quotes)");
    e.behaviour.expression = ExpressionText(t[i++]);
    ReadMultiplicity(t, e, &i);
    if (i < t.size()) t.Fail(usage + "; '" + t[i] + "' is extra");
}

void ReadTableForm(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name +
                              " n+ n- TABLE {expression} = (x1, y1) (x2, y2) ..." +
                              (e.type == 'G' ? " [m=count]'" : "'");
    if (t.size() < 5 || !IsBraced(t[4])) t.Fail(usage + " (the expression in braces or quotes)");
    e.behaviour.expression = ExpressionText(t[4]);
    std::size_t i = 5;
    if (i < t.size() && t[i] == "=") ++i;
    std::vector<Value> values;
    for (; i < t.size(); ++i) {
        // Parentheses are skipped without being matched, so only the order and number of the
        // values matter: "(0, 1) (2, 3)" and "0 1 2 3" give the same two points.
        if (t[i] == "(" || t[i] == ")") continue;
        // On a G line an m followed by '=' ends the points. Without this test it would be parsed
        // as a table value.
        if (e.type == 'G' && Lower(t[i]) == "m" && i + 1 < t.size() && t[i + 1] == "=") break;
        values.push_back(t.ParseValue(t[i], e.name + " TABLE"));
    }
    ReadMultiplicity(t, e, &i);
    if (i < t.size()) t.Fail(usage + "; '" + t[i] + "' is extra");
    // Checked before the pairing loop, which reads values[k + 1] and needs an even count.
    if (values.empty() || values.size() % 2 != 0)
        t.Fail(usage + "; the points are " + std::to_string(values.size()) + " values, not (x, y) pairs");
    for (std::size_t k = 0; k < values.size(); k += 2)
        e.behaviour.table.emplace_back(values[k], values[k + 1]);
}

// "*x^p" as a factor of a term: x itself, |x|^p for an even p, sign(x)
// |x|^p for an odd one (what ^ and pwr() are in a behavioural expression),
// so that a term's text grows with its controls, not with its degree.
std::string Power(const std::string &x, int p) {
    // An empty factor leaves a control with exponent 0 out of the term. Otherwise the text starts
    // with '*', so it can only follow the coefficient: p = 3 on v(a,b) gives "*pwr(v(a,b), 3)".
    if (p == 0) return "";
    if (p == 1) return "*" + x;
    return std::string(p % 2 == 0 ? "*pow(" : "*pwr(") + x + ", " + std::to_string(p) + ")";
}

// The polynomial as an expression of v(nc+,nc-) or i(Vname), each
// coefficient in parentheses; a coefficient that is the number 0 leaves its
// term out.
void ReadPolyForm(const ElementLine &t, Element &e) {
    const bool by_voltage = VoltageControlled(e);
    const std::string control = by_voltage ? "nc1+ nc1- ... ncn+ ncn-" : "V1 ... Vn";
    const std::string usage = e.name + ": expected '" + e.name + " n+ n- POLY(n) " + control + " p0 p1 ...'";
    const std::size_t n = PolyDimension(t.tokens());
    if (n == 0) t.Fail(usage + " with n a whole number from 1 on");
    // Seven tokens come before the controls: name, n+, n-, POLY, "(", n and ")". With POLY(2) an E
    // line has four control nodes at 7 to 10 and its coefficients from 11 on.
    const std::size_t controls = by_voltage ? 2 * n : n, first = 7;
    if (t.size() < first + controls + 1)
        t.Fail(usage + ": POLY(" + std::to_string(n) + ") takes " + std::to_string(controls) +
               (by_voltage ? " control nodes" : " controlling sources") + " and at least one coefficient");
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < n; ++k) {
        if (by_voltage) {
            const std::string &a = t[first + 2 * k], &b = t[first + 2 * k + 1];
            // Appended after n+ and n-, which ReadControlledForm has already put in e.nodes.
            e.nodes.insert(e.nodes.end(), {a, b});
            inputs.push_back("v(" + a + "," + b + ")");
        } else {
            e.sources.push_back(t[first + k]);
            inputs.push_back("i(" + t[first + k] + ")");
        }
    }
    const std::size_t coefficients = t.size() - first - controls;
    const std::vector<std::vector<int>> terms = PolynomialTerms(n, coefficients);
    std::string text;
    for (std::size_t k = 0; k < coefficients; ++k) {
        const std::string &token = t[first + controls + k];
        const Value value = t.ParseValue(token, e.name + " POLY coefficient " + std::to_string(k));
        // Only a plain 0 is dropped. A coefficient given as an expression stays whatever its
        // number is now. The skip leaves k counting, so later coefficients keep their own
        // exponents: 0 1 2 on two controls still means 1 times the first plus 2 times the second.
        if (value.expression.empty() && value.number == 0.0) continue;
        std::string term = "(" + ExpressionText(token) + ")";
        if (k > 0)
            for (std::size_t c = 0; c < n; ++c) term += Power(inputs[c], terms[k - 1][c]);
        text += (text.empty() ? "" : " + ") + term;
    }
    // With every coefficient a plain 0 the text is empty, and the source still needs an expression
    // to evaluate.
    e.behaviour.expression = text.empty() ? "0" : text;
}

} // namespace

bool ReadControlledForm(const ElementLine &t, Element &e) {
    const std::string form = t.size() > 3 ? Lower(t[3]) : "";
    // VOL counts as an expression only for E and CUR only for G. The other way round they fall
    // into the list below and are refused by name.
    const bool expression =
        form == "value" || (form == "vol" && e.type == 'E') || (form == "cur" && e.type == 'G');
    const bool other =
        form == "vol" || form == "cur" || form == "laplace" || form == "freq" || form == "chebyshev";
    if (!expression && form != "table" && form != "poly" && !other) return false;
    if (!expression && other)
        t.Fail(e.name + ": the " + Upper(t[3]) + " form is not supported: " + e.type + " reads " +
               (VoltageControlled(e)
                    ? std::string(e.type == 'E' ? "VALUE={...}, VOL={...}" : "VALUE={...}, CUR={...}") +
                          ", TABLE, POLY(n) and the linear form"
                    : "POLY(n) and the linear form"));
    if (!VoltageControlled(e) && form != "poly")
        t.Fail(e.name + ": " + Upper(t[3]) + " is a form of E and G sources; " + e.type +
               " reads POLY(n) and the linear form");
    // Has to come before the form readers, because the polynomial reader appends to this list and
    // an assignment afterwards would wipe out its control nodes.
    e.nodes = {t[1], t[2]};
    e.behaviour.voltage = e.type == 'E' || e.type == 'H';
    if (expression) ReadExpressionForm(t, e, Upper(t[3]));
    else if (form == "table")
        ReadTableForm(t, e);
    else
        ReadPolyForm(t, e);
    // POLY's control nodes are connections of the element, as in the
    // linear form.
    const std::vector<std::string> sensed = ExpressionNodes(t, e.name, e.behaviour.expression);
    // For the expression and table forms, nodes read by the expression are kept apart from the two
    // terminals in e.nodes.
    if (form != "poly") e.sensed_nodes = sensed;
    return true;
}

// The roles vector must already be at least as long as the tokens, and the first token must not be
// empty. Tokens given no role here keep the one they came with. Nothing fails on a malformed line;
// it is just labelled as far as it goes.
void ControlledRoles(const std::vector<std::string> &t, std::vector<TokenRole> *roles) {
    std::vector<TokenRole> &r = *roles;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0][0])));
    const bool by_voltage = letter == 'E' || letter == 'G';
    const std::string form = t.size() > 3 ? Lower(t[3]) : "";
    for (std::size_t i = 1; i < t.size() && i < 3; ++i) r[i] = TokenRole::Node;
    if (form == "value" || form == "vol" || form == "cur" || form == "table") {
        r[3] = TokenRole::Keyword;
        // Only the first braced token is the expression; later ones, such as braced table points,
        // keep their role.
        bool first = true;
        for (std::size_t i = 4; i < t.size(); ++i) {
            if (t[i] == "=" || t[i] == "(" || t[i] == ")") r[i] = TokenRole::Keyword;
            else if (first && IsBraced(t[i]))
                r[i] = TokenRole::Expression, first = false;
        }
    } else if (form == "poly") {
        for (std::size_t i = 3; i < t.size() && i < 7; ++i) r[i] = TokenRole::Keyword;
        // The dimension is 0 when "(n)" is malformed or incomplete, and then no token is labelled
        // as a control.
        const std::size_t n = PolyDimension(t), controls = by_voltage ? 2 * n : n;
        for (std::size_t i = 7; i < t.size() && i < 7 + controls; ++i)
            r[i] = by_voltage ? TokenRole::Node : TokenRole::Source;
    } else {
        // The linear form. An optional VCVS or VCCS keyword moves the controls one token on: two
        // nodes for E and G, one source name for F and H.
        std::size_t at = 3;
        if ((letter == 'E' && form == "vcvs") || (letter == 'G' && form == "vccs"))
            r[at++] = TokenRole::Keyword;
        for (std::size_t i = at; i < t.size() && i < at + (by_voltage ? 2 : 1); ++i)
            r[i] = by_voltage ? TokenRole::Node : TokenRole::Source;
    }
}

std::unique_ptr<Device> MakeControlledForm(const Element &e, BuildContext &ctx) {
    BehaviouralSource::Settings s = BehaviourSettings(e, ctx);
    // Only the current outputs take a multiplicity; E and H keep the setting they were given
    // above.
    if (e.type == 'G' || e.type == 'F') s.m = ctx.Multiplicity(e);
    return MakeBehaviouralSource(e, ctx, std::move(s));
}

} // namespace sim
