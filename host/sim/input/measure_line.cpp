/*
 * Reads a .meas line into a MeasureLine and later prepares the stored measure for use.
 * MeasureReader walks the tokens with a single index, i_, which its reading methods leave just
 * past what they took; errors go through Fail, which does not return. Expressions are only checked
 * for syntax at this stage. ResolveMeasureNumbers evaluates those that stand for numbers, so it
 * has to come after netlist.params hold their values. MeasureSignals and MeasureColumns then tell
 * which signals and result columns the measure needs, going by its kind.
 */
#include "host/sim/input/measure_line.h"

#include <cctype>
#include <cmath>

#include "host/sim/input/deck.h"
#include "host/sim/input/element_line.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/netlist.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {

const char *MeasureAnalysisName(MeasureLine::Analysis analysis) {
    switch (analysis) {
    case MeasureLine::Tran: return "tran";
    case MeasureLine::Dc: return "dc";
    case MeasureLine::Ac: return "ac";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// The piece must not be empty, as back() needs a character; ReadQuoted passes on no empty ones.
bool EndsOperand(const std::string &piece) { return piece == ")" || IsNameChar(piece.back()); }

// A sign or '!' counts as part of the operand only when a name or number sticks to it: "-1" begins
// an operand, a lone "-" is an operator.
bool BeginsOperand(const std::string &piece) {
    if (IsNameChar(piece[0])) return true;
    return (piece[0] == '-' || piece[0] == '+' || piece[0] == '!') && piece.size() > 1 && IsNameChar(piece[1]);
}

// The text of a quoted expression from its tokens. The netlist reader splits
// a line at blanks and commas and keeps '(', ')' and '=' apart, so what
// stood between two tokens is found again from what they are: a comma
// between two operands among a function's arguments ("max(a,b)",
// "max(v(a),-1)"), a blank between two operands elsewhere ("a -b", "1 k",
// which then fails as it should), nothing else ("v(c)*2", "a<=b").
// Inside a function's parentheses, "f(x -1)" therefore reads as "f(x,-1)".
std::string JoinExpression(const std::vector<std::string> &pieces) {
    // For "max(a,b)" the pieces are max, (, a, b and ). The '(' after "max" marks a call, so "b"
    // after "a" gets a comma; after a plain '(' it would get a blank.
    std::string text, previous;
    std::vector<bool> calls; // per open parenthesis: it opens a function's arguments
    for (const std::string &piece : pieces) {
        std::string separator;
        if (!text.empty() && piece != "(" && piece != ")" && piece != "=" && previous != "=" && previous != "(" &&
            EndsOperand(previous) && BeginsOperand(piece))
            separator = !calls.empty() && calls.back() ? "," : " ";
        // The last character of the previous piece decides, because a piece may carry operators in
        // front of the function's name, as in "2*max".
        if (piece == "(") calls.push_back(!previous.empty() && previous != ")" && IsNameChar(previous.back()));
        // A ')' without its '(' leaves the stack alone; the text still gets it, and the syntax
        // check that follows sees it.
        if (piece == ")" && !calls.empty()) calls.pop_back();
        text += separator + piece;
        previous = piece;
    }
    return text;
}

// The keywords written with '='. LAST, WHEN, TARG and TRIG stand alone and are handled apart from
// these.
const char *const kKeywords[] = {"VAL", "RISE", "FALL", "CROSS", "TD", "FROM", "TO", "AT"};

bool IsKeyword(const std::string &upper) {
    for (const char *k : kKeywords)
        if (upper == k) return true;
    return upper == "LAST" || upper == "WHEN" || upper == "TARG" || upper == "TRIG";
}

// Reads one line into the measure it was given. When it fails, that measure is left half filled,
// so the caller must not store it before Read returns.
class MeasureReader {
  public:
    MeasureReader(const ElementLine &line, Netlist &netlist, MeasureLine &m) : line_(line), netlist_(netlist), m_(m) {}

    void Read() {
        const ElementLine &t = line_;
        if (t.size() < 4) t.Fail(".meas: expected '.meas tran|dc|ac NAME MEASURE ...'");
        // The analysis is settled before any signal or option, because ReadSignal and ReadOptions
        // accept different things for tran, dc and ac. Until the name is known, errors go through
        // the line's own Fail, since this class's Fail puts the name in its message.
        const std::string analysis = Lower(t[1]);
        if (analysis == "tran") m_.analysis = MeasureLine::Tran;
        else if (analysis == "dc") m_.analysis = MeasureLine::Dc;
        else if (analysis == "ac") m_.analysis = MeasureLine::Ac;
        else t.Fail(".meas: unknown analysis '" + t[1] + "' (measures are for tran, dc and ac)");
        if (!IsName(t[2]))
            t.Fail(".meas: '" + t[2] + "' is not a measure name (a letter, then letters, digits or '_')");
        m_.name = t[2];
        // A name given again is measured again, as in ngspice: both print,
        // and the last one's value is the name's (in PARAM and measures.csv).
        m_.keyword = Upper(t[3]);
        // Tokens 0 to 3 are the .meas word, the analysis, the name and the measure; the rest is
        // read from here on.
        i_ = 4;
        const std::string &k = m_.keyword;
        if (k == "TRIG") {
            m_.kind = MeasureLine::TrigTarg;
            ReadCondition(m_.trig, "TRIG");
            // ReadCondition stops in front of TARG without taking it, so the word must be next
            // here.
            if (!PeekWord("TARG")) Fail("TARG ... is missing after TRIG ...");
            ++i_;
            ReadCondition(m_.targ, "TARG");
        } else if (k == "WHEN") {
            m_.kind = MeasureLine::When;
            ReadWhen();
        } else if (k == "FIND" || k == "DERIV" || k == "DERIVATIVE") {
            m_.kind = k == "FIND" ? MeasureLine::Find : MeasureLine::Deriv;
            m_.signal = ReadSignal();
            if (PeekWord("AT")) {
                m_.has_at = true;
                m_.at = ReadAssigned("AT");
                if (!Done()) Fail(k + " " + m_.signal.text + " AT=x takes no other keyword, found " + Shown());
            } else if (PeekWord("WHEN")) {
                // Steps over WHEN, as ReadWhen expects to start at the signal.
                ++i_;
                ReadWhen();
            } else {
                Fail(k + " " + m_.signal.text + " needs AT=x or WHEN ..., found " + Shown());
            }
        } else if (WindowKind(k)) {
            m_.signal = ReadSignal();
            // The null condition sends the options into the measure's own window.
            ReadOptions(nullptr, k, {"FROM", "TO", "TD"});
            // Reached for tran measures only, as ReadOptions refuses TD= in the other analyses.
            if (m_.window.has_td)
                netlist_.warnings.push_back(line_.file() + ":" + std::to_string(line_.line()) + ": warning: .meas " +
                                            m_.name + ": TD= has no effect on " + k +
                                            ", as in ngspice; FROM= sets where its window begins");
        } else if (k == "PARAM") {
            m_.kind = MeasureLine::Param;
            if (Peek() != "=") Fail("expected PARAM='expression'");
            ++i_;
            // Without a quote the expression is the single next token. At the end of the line
            // Peek() is empty, and Next then reports the missing value.
            m_.expression = Peek().empty() || !IsQuote(Peek()[0]) ? Next("PARAM") : ReadQuoted("PARAM");
            CheckSyntax(m_.expression, ExpressionNames::Parameters, "PARAM");
        } else {
            Fail("unknown measure '" + t[3] + "' (TRIG, WHEN, FIND, DERIV, MAX, MIN, MAX_AT, MIN_AT, PP, AVG, RMS, INTEG "
                 "or PARAM)");
        }
        // The branches above stop after what they understand, so leftover tokens are refused here
        // in one place.
        if (!Done()) Fail("unexpected " + Shown());
    }

  private:
    [[noreturn]] void Fail(const std::string &message) const { line_.Fail(".meas " + m_.name + ": " + message); }

    bool Done() const { return i_ >= line_.size(); }
    const std::string &Peek(std::size_t ahead = 0) const {
        static const std::string none;
        // Past the end this gives an empty string, so callers can compare a token with "=" or "("
        // without checking the length first. The string is static because a reference to it is
        // returned.
        return i_ + ahead < line_.size() ? line_[i_ + ahead] : none;
    }
    bool PeekWord(const char *word) const { return !Done() && Upper(Peek()) == word; }
    std::string Shown() const { return Done() ? "the end of the line" : "'" + Peek() + "'"; }
    std::string Next(const std::string &what) {
        if (Done()) Fail(what + ": a value is missing at the end of the line");
        return line_[i_++];
    }
    static bool IsQuote(char c) { return c == '\'' || c == '{'; }

    // Besides answering whether the word is a measure over a window, this sets the measure's kind.
    bool WindowKind(const std::string &k) {
        static const struct {
            const char *word;
            MeasureLine::Kind kind;
        } kKinds[] = {{"MAX", MeasureLine::Max},       {"MIN", MeasureLine::Min}, {"MAX_AT", MeasureLine::MaxAt},
                      {"MIN_AT", MeasureLine::MinAt}, {"PP", MeasureLine::Pp},   {"AVG", MeasureLine::Avg},
                      {"RMS", MeasureLine::Rms},      {"INTEG", MeasureLine::Integ},
                      {"INTEGRAL", MeasureLine::Integ}};
        for (const auto &entry : kKinds)
            if (k == entry.word) {
                m_.kind = entry.kind;
                return true;
            }
        return false;
    }

    void CheckSyntax(const std::string &text, ExpressionNames names, const std::string &what) const {
        try {
            // Built only for the error its constructor may throw, which is passed on as an error
            // of this line. Any column in it counts in the joined expression, not in the netlist
            // line.
            Expression checked(text, names);
        } catch (const ExpressionError &e) {
            Fail(what + ": " + e.what());
        }
    }

    // 'expression' or {expression}, over any number of tokens.
    std::string ReadQuoted(const std::string &what) {
        const char close = Peek()[0] == '{' ? '}' : '\'';
        std::vector<std::string> pieces;
        // Drops the opening quote. For a token that is only the quote this leaves an empty string,
        // and reading goes on with the next token.
        std::string token = Peek().substr(1);
        for (;;) {
            // The closing quote is looked for only at the end of a token: "'a" and "+b'" give the
            // pieces "a" and "+b".
            const bool closed = !token.empty() && token.back() == close;
            if (closed) token.pop_back();
            if (!token.empty()) pieces.push_back(token);
            // Also done for the closing token, so i_ ends past the expression.
            ++i_;
            if (closed) break;
            if (Done()) Fail(what + ": the expression has no closing " + std::string(1, close));
            token = Peek();
        }
        const std::string text = JoinExpression(pieces);
        // Both '' and {} come here with no pieces.
        if (text.empty()) Fail(what + ": the expression is empty");
        return text;
    }

    // A SPICE number, or an expression over .params evaluated before the run.
    MeasureNumber ReadNumber(const std::string &what) {
        MeasureNumber n;
        if (Done()) Fail(what + "= needs a value");
        if (IsQuote(Peek()[0])) {
            // The value stays 0 until ResolveMeasureNumbers evaluates the expression.
            n.expression = ReadQuoted(what);
            CheckSyntax(n.expression, ExpressionNames::Parameters, what);
            return n;
        }
        if (!ParseSpiceNumber(Peek(), &n.value))
            Fail(what + ": '" + Peek() + "' is not a number" +
                 (IsName(Peek()) ? " (a .param is written '" + Peek() + "' or {" + Peek() + "})" : ""));
        ++i_;
        return n;
    }

    // KEY=number, the key already seen by the caller.
    MeasureNumber ReadAssigned(const std::string &key) {
        // Steps over the key, which the caller has only peeked at.
        ++i_;
        if (Peek() != "=") Fail(key + "= needs a value");
        ++i_;
        return ReadNumber(key);
    }

    MeasureSignal ReadSignal() {
        MeasureSignal s;
        const bool ac = m_.analysis == MeasureLine::Ac;
        if (Done()) Fail("a result column is missing at the end of the line");
        // Refers to the line's own token, so it keeps its text when i_ moves on.
        const std::string &token = Peek();
        // Without a '(' after it, "par" is treated like any other column name below.
        if (Lower(token) == "par" && Peek(1) == "(") {
            if (ac) Fail("par() is for tran and dc measures (AC values are complex)");
            i_ += 2;
            if (Done() || !IsQuote(Peek()[0])) Fail("expected par('expression')");
            s.expression = ReadQuoted("par()");
            if (Peek() != ")") Fail("')' is missing after par('" + s.expression + "'");
            ++i_;
            s.text = "par('" + s.expression + "')";
            CheckSyntax(s.expression, ExpressionNames::ResultColumns, s.text);
            return s;
        }
        if (Peek(1) == "(") {
            const std::string head = Lower(token), &arg = Peek(2);
            if (arg.empty() || arg == "(" || arg == ")" || arg == "=") Fail("expected " + token + "(name)");
            if (Peek(3) != ")") {
                // The line was split at the comma, so v(a,b) arrives as v, (, a, b and ), with the
                // ')' four tokens on. The message can then show how to write the difference.
                if (Peek(4) == ")")
                    Fail(token + "(" + arg + "," + Peek(3) + "): a difference of nodes is measured as par('v(" + arg +
                         ")-v(" + Peek(3) + ")')");
                Fail("')' is missing after " + token + "(" + arg);
            }
            // The first letter of the head picks the column and the rest picks the part: vdb(OUT)
            // reads column "v(out)" as Decibel.
            static const struct {
                const char *head;
                MeasureSignal::Part part;
            } kParts[] = {{"v", MeasureSignal::Real},        {"i", MeasureSignal::Real},
                          {"vr", MeasureSignal::Real},       {"ir", MeasureSignal::Real},
                          {"vi", MeasureSignal::Imaginary},  {"ii", MeasureSignal::Imaginary},
                          {"vm", MeasureSignal::Magnitude},  {"im", MeasureSignal::Magnitude},
                          {"vp", MeasureSignal::Phase},      {"ip", MeasureSignal::Phase},
                          {"vdb", MeasureSignal::Decibel},   {"idb", MeasureSignal::Decibel}};
            const auto *found = std::begin(kParts);
            while (found != std::end(kParts) && head != found->head) ++found;
            if (found == std::end(kParts))
                Fail("unknown column '" + token + "(" + arg + ")' (v(node), i(source), an instance output such as N1.IC" +
                     (ac ? std::string(", vm vp vdb vr vi of a node, im ip idb ir ii of a source)")
                         : std::string(", par('expression'))")));
            // The heads of one letter, v and i, are the only ones that tran and dc accept.
            if (!ac && head.size() > 1)
                Fail(token + "(" + arg + ") is for AC measures; " + MeasureAnalysisName(m_.analysis) +
                     " results are real: " + head.substr(0, 1) + "(" + arg + ")");
            s.column = head.substr(0, 1) + "(" + Lower(arg) + ")";
            s.part = found->part;
            s.text = token + "(" + arg + ")";
            // The head, '(', the name and ')'.
            i_ += 4;
            return s;
        }
        double number = 0;
        // What is left is taken as the name of a column, such as N1.IC. Keywords and numbers are
        // refused so that a forgotten signal, as in "TRIG VAL=1", is reported here rather than
        // read as a column called "val". Whether the column exists is not checked.
        if (token == "=" || token == "(" || token == ")" || IsQuote(token[0]) || IsKeyword(Upper(token)) ||
            ParseSpiceNumber(token, &number))
            Fail("expected a result column, found '" + token + "'");
        s.column = Lower(token);
        s.text = token;
        ++i_;
        return s;
    }

    // The crossing options after the signal: VAL (TRIG and TARG), RISE,
    // FALL, CROSS, LAST, TD, FROM, TO; into condition, or (null) into the
    // measure's window, which takes FROM, TO and TD only.
    void ReadOptions(MeasureCondition *c, const std::string &what, const std::vector<std::string> &allowed) {
        MeasureWindow &w = c ? c->window : m_.window;
        // MeasureCondition has no flag for a given VAL=, so it is tracked here, both to refuse a
        // second one and to report a missing one.
        bool has_value = false;
        // The allowed keywords for messages: FROM, TO and TD read "FROM=, TO= and TD=".
        auto list = [&] {
            std::string text;
            for (std::size_t k = 0; k < allowed.size(); ++k)
                text += (k == 0 ? "" : k + 1 == allowed.size() ? " and " : ", ") + allowed[k] +
                        (allowed[k] == "LAST" ? "" : "=");
            return text;
        };
        // TARG ends the options of TRIG and is left for Read to find.
        while (!Done() && !(what == "TRIG" && PeekWord("TARG"))) {
            const std::string key = Upper(Peek());
            bool known = key == "LAST";
            for (const char *k : kKeywords) known = known || key == k;
            bool permitted = false;
            for (const std::string &a : allowed) permitted = permitted || a == key;
            if (!known) Fail("unknown keyword '" + Peek() + "' (" + what + " takes " + list() + ")");
            // A keyword that exists but does not belong here gets its own message; AT ends here,
            // as no caller allows it among the options.
            if (!permitted) Fail(what + " takes " + list() + ", not " + key + (key == "LAST" ? "" : "="));
            // TD is in each caller's list, so the restriction to tran has to be made here.
            if (key == "TD" && m_.analysis != MeasureLine::Tran)
                Fail("TD= applies to tran measures; FROM= sets where the window begins");
            // Uses c unchecked: the only caller that passes null allows no crossing keywords, so
            // they have been refused before this point. Each use sets an edge other than Any,
            // which is how a second one is noticed.
            auto edge = [&](MeasureCondition::Edge e, int count) {
                if (c->edge != MeasureCondition::Any) Fail("give one of RISE=, FALL=, CROSS= and LAST");
                c->edge = e;
                c->count = count;
            };
            if (key == "LAST") {
                ++i_;
                // A bare LAST means the same as CROSS=LAST.
                edge(MeasureCondition::Cross, MeasureCondition::kLast);
                continue;
            }
            ++i_;
            if (Peek() != "=") Fail(key + "= needs a value");
            ++i_;
            if (key == "RISE" || key == "FALL" || key == "CROSS") {
                const std::string count = Next(key);
                double n = 0;
                // The range is checked before the cast below, so the count fits an int. Writing it
                // as !(n >= 1 && n <= 1e9) also refuses a NaN, and the floor test refuses 2.5.
                if (Upper(count) != "LAST" && (!ParseSpiceNumber(count, &n) || !(n >= 1 && n <= 1e9) || n != std::floor(n)))
                    Fail(key + "= must be a whole number from 1 on, or LAST, not '" + count + "'");
                edge(key == "RISE" ? MeasureCondition::Rise : key == "FALL" ? MeasureCondition::Fall : MeasureCondition::Cross,
                     Upper(count) == "LAST" ? MeasureCondition::kLast : static_cast<int>(n));
                continue;
            }
            // Only VAL, TD, FROM and TO get this far, so the last branch stands for TO.
            bool *given = key == "VAL" ? &has_value : key == "TD" ? &w.has_td : key == "FROM" ? &w.has_from : &w.has_to;
            if (*given) Fail(key + "= is given twice");
            *given = true;
            const MeasureNumber n = ReadNumber(key);
            if (key == "VAL") c->value = n;
            else (key == "TD" ? w.td : key == "FROM" ? w.from : w.to) = n;
        }
        // WHEN is exempt because its value is the right-hand side that ReadWhen has already taken.
        if (c && what != "WHEN" && !has_value) Fail(what + " " + c->signal.text + ": VAL= is missing");
    }

    // TRIG and TARG: a signal crossing VAL=, or AT=x.
    void ReadCondition(MeasureCondition &c, const std::string &what) {
        if (PeekWord("AT")) {
            c.has_at = true;
            c.at = ReadAssigned("AT");
            // After AT=x only TARG may follow, and only for TRIG; crossing options would have no
            // signal to apply to.
            if (!Done() && !(what == "TRIG" && PeekWord("TARG")))
                Fail(what + " AT=x takes no other keyword, found " + Shown());
            return;
        }
        c.signal = ReadSignal();
        ReadOptions(&c, what, {"VAL", "RISE", "FALL", "CROSS", "LAST", "TD", "FROM", "TO"});
        // As ngspice: which crossing is not left to a default here.
        if (c.edge == MeasureCondition::Any) Fail(what + " " + c.signal.text + ": RISE=, FALL=, CROSS= or LAST is missing");
    }

    // WHEN sig=value|sig2 [options], the WHEN already seen.
    void ReadWhen() {
        // Shared by the WHEN measure and by FIND and DERIV with WHEN, which is why it fills
        // m_.when and leaves m_.signal alone.
        MeasureCondition &c = m_.when;
        c.signal = ReadSignal();
        if (Peek() != "=") Fail("WHEN: expected " + c.signal.text + "=value, found " + Shown());
        ++i_;
        double number = 0;
        if (Done()) Fail("WHEN " + c.signal.text + "= needs a value or a column");
        // The number parsed here only decides between the two forms; ReadNumber reads the token
        // again. "v(out)=2.5" compares with a value, "v(a)=v(b)" with a second signal.
        if (IsQuote(Peek()[0]) || ParseSpiceNumber(Peek(), &number)) {
            c.value = ReadNumber("WHEN " + c.signal.text);
        } else {
            c.against_signal = true;
            c.other = ReadSignal();
        }
        ReadOptions(&c, "WHEN", {"RISE", "FALL", "CROSS", "LAST", "TD", "FROM", "TO"});
    }

    const ElementLine &line_;
    Netlist &netlist_;
    MeasureLine &m_;
    // The next token not yet read.
    std::size_t i_ = 0;
};

} // namespace

void ReadMeasureLine(const ElementLine &line, Netlist &netlist) {
    MeasureLine m;
    m.file = line.file();
    m.line = line.line();
    // Throws on a bad line, so a measure is stored only once it has been read completely.
    MeasureReader(line, netlist, m).Read();
    netlist.measures.push_back(std::move(m));
}

void ResolveMeasureNumbers(MeasureLine &m, const Netlist &netlist) {
    auto lookup = [&](const std::string &name, double *value) {
        // The first parameter of that name gives the value.
        for (const auto &p : netlist.params)
            if (p.first == name) return *value = p.second, true;
        return false;
    };
    auto resolve = [&](MeasureNumber &n) {
        // Numbers written as such, and those the line did not give, have no expression and keep
        // their value. The expression itself is kept, so a later call with other parameters
        // evaluates it afresh.
        if (n.expression.empty()) return;
        try {
            n.value = Evaluate(n.expression, lookup);
        } catch (const ExpressionError &e) {
            // The ElementLine is gone by now, so the error is built from the file and line stored
            // in the measure.
            throw InputError(m.file, m.line, ".meas " + m.name + ": '" + n.expression + "': " + e.what());
        }
    };
    auto window = [&](MeasureWindow &w) {
        resolve(w.td);
        resolve(w.from);
        resolve(w.to);
    };
    // Goes through all three conditions whatever the kind, since those a measure does not use hold
    // no expressions.
    for (MeasureCondition *c : {&m.trig, &m.targ, &m.when}) {
        resolve(c->value);
        resolve(c->at);
        window(c->window);
    }
    resolve(m.at);
    window(m.window);
}

ParInput ParExpressionInput(const std::string &name, const Netlist &netlist) {
    ParInput in;
    // Parameters come first, so one that shares its name with a column, or with PI, takes
    // precedence.
    for (const auto &p : netlist.params)
        if (p.first == name) {
            in.constant = true;
            in.value = p.second;
            return in;
        }
    if (name == "PI") {
        in.constant = true;
        in.value = kPi;
        return in;
    }
    const std::string lower = Lower(name);
    // Ground has no result column and gives an empty name, which AddColumns leaves out.
    auto node = [](const std::string &n) { return n == "0" || n == "gnd" ? std::string() : "v(" + n + ")"; };
    if (lower.rfind("v(", 0) == 0 && lower.back() == ')') {
        // Drops the "v(" and the ')': "v(a,b)" leaves "a,b", which gives plus "v(a)" and minus
        // "v(b)". Without a comma, substr(0, npos) takes the whole of it.
        const std::string inner = lower.substr(2, lower.size() - 3);
        const std::size_t comma = inner.find(',');
        in.plus = node(inner.substr(0, comma));
        if (comma != std::string::npos) in.minus = node(inner.substr(comma + 1));
        return in;
    }
    // Currents such as i(v1) and outputs such as n1.ic already are column names in lower case.
    in.plus = lower;
    return in;
}

namespace {

void AddColumns(const MeasureSignal &s, const Netlist &netlist, std::vector<std::string> *out) {
    // Keeps the order of first use and drops repeats and empty names.
    auto add = [&](const std::string &column) {
        if (column.empty()) return;
        for (const std::string &c : *out)
            if (c == column) return;
        out->push_back(column);
    };
    if (s.expression.empty()) return add(s.column);
    // Parsed again just to learn its names, under the same rules that ReadSignal checked it with.
    const Expression e(s.expression, ExpressionNames::ResultColumns);
    for (const std::string &name : e.Names()) {
        const ParInput in = ParExpressionInput(name, netlist);
        // Parameters and PI need no column.
        if (in.constant) continue;
        add(in.plus);
        add(in.minus);
    }
}

} // namespace

// The pointers lead into m, so they hold only as long as m stays where it is.
std::vector<const MeasureSignal *> MeasureSignals(const MeasureLine &m) {
    std::vector<const MeasureSignal *> used;
    auto condition = [&](const MeasureCondition &c) {
        // AT= gives the point itself, so no signal is read to find it.
        if (c.has_at) return;
        used.push_back(&c.signal);
        if (c.against_signal) used.push_back(&c.other);
    };
    switch (m.kind) {
    case MeasureLine::TrigTarg:
        condition(m.trig);
        condition(m.targ);
        break;
    case MeasureLine::When: condition(m.when); break;
    // PARAM has no signal of its own to read.
    case MeasureLine::Param: break;
    default:
        used.push_back(&m.signal);
        // FIND and DERIV read their signal at a crossing unless AT= gives the point, so the
        // signals of that crossing are needed as well.
        if ((m.kind == MeasureLine::Find || m.kind == MeasureLine::Deriv) && !m.has_at) condition(m.when);
    }
    return used;
}

std::vector<std::string> MeasureColumns(const MeasureLine &m, const Netlist &netlist) {
    std::vector<std::string> columns;
    // Sharing one list across the signals makes a column that two of them read appear once.
    for (const MeasureSignal *s : MeasureSignals(m)) AddColumns(*s, netlist, &columns);
    return columns;
}

} // namespace sim
