/*
 * Joins the two stages that turn an element line into a device. While a netlist is read,
 * ParseNetlist and ParseNetlistFile pass on the reader of each row; while the circuit is built, a
 * factory gets a BuildContext, whose helpers resolve node names, values and models against the
 * builder, the circuit's parameter store and the netlist. The helpers report bad input through
 * FailAt, which throws InputError with a file and a line, so a factory can use their results
 * without testing them.
 */
#include "host/sim/elements/registry.h"

#include <cctype>
#include <memory>

#include "host/sim/input/deck.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/spice_number.h"

namespace sim {

// The rows, each defined beside its devices (a new kind: its file and a
// line here).
extern const ElementKind kResistorKind, kCapacitorKind, kInductorKind, kVoltageSourceKind, kCurrentSourceKind,
    kVcvsKind, kVccsKind, kCccsKind, kCcvsKind, kDiodeKind, kVoltageSwitchKind, kCurrentSwitchKind,
    kPluginInstanceKind, kBjtKind, kMosfetKind, kBehaviouralKind;

namespace {

// FindElementKind returns the first row whose letter matches, so two rows must not share a letter:
// the later one could not be found.
const ElementKind *const kKinds[] = {
    &kResistorKind, &kCapacitorKind, &kInductorKind, &kVoltageSourceKind, &kCurrentSourceKind,
    &kVcvsKind,     &kVccsKind,      &kCccsKind,     &kCcvsKind,          &kDiodeKind,
    &kVoltageSwitchKind, &kCurrentSwitchKind, &kPluginInstanceKind,
    &kBjtKind, &kMosfetKind, &kBehaviouralKind,
};

} // namespace

const ElementKind *FindElementKind(char letter) {
    // toupper is undefined for a negative char, hence the step through unsigned char. Only the
    // argument is folded, so a row must hold its letter in upper case: 'r' finds the row of 'R'.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const ElementKind *kind : kKinds)
        if (kind->reader.letter == upper) return kind;
    return nullptr;
}

const ElementReaders &ElementKindReaders() {
    // Built once, on the first call. The list holds pointers into the rows, which live as long as
    // the program, so they stay valid.
    static const ElementReaders readers = [] {
        std::vector<const ElementReader *> list;
        for (const ElementKind *kind : kKinds) list.push_back(&kind->reader);
        return ElementReaders(std::move(list));
    }();
    return readers;
}

Netlist ParseNetlist(const std::string &text, const std::string &file) {
    return ParseNetlist(text, file, ElementKindReaders());
}

Netlist ParseNetlistFile(const std::string &path) { return ParseNetlistFile(path, ElementKindReaders()); }

std::vector<int> BuildContext::Nodes(const Element &e) {
    std::vector<int> nodes;
    // Keeps the order of the line, because factories pick nodes by position: MakeSource takes n[0]
    // as the positive node and n[1] as the negative one.
    for (const std::string &node : e.nodes) nodes.push_back(builder.Node(node));
    return nodes;
}

ValueRef BuildContext::Value(const Element &e, const sim::Value &value) const {
    ValueRef v;
    v.number = value.number;
    // An empty expression means a plain number, whatever param holds. Code that sets param must
    // therefore set expression too, as ValueText does.
    if (value.expression.empty()) return v;
    ParameterStore &store = circuit.store();
    if (!value.param.empty()) {
        v.param = store.FindParam(value.param);
        if (!v.param) Fail(e, e.name + ": unknown parameter '" + value.param + "'");
        return v;
    }
    // An expression of .params: a value of the store's own, recomputed
    // whenever they change.
    try {
        auto expression = std::make_shared<const Expression>(value.expression);
        // Checks the names before deriving, so that a missing one is reported with the element's
        // name and line.
        for (const std::string &name : expression->Names())
            if (!store.FindParam(name) && name != "PI") // pi, unless a .param says otherwise
                Fail(e, e.name + ": unknown parameter '" + name + "'");
        v.param = store.Derive(expression);
    } catch (const ExpressionError &error) {
        Fail(e, e.name + ": " + error.what());
    }
    return v;
}

ValueRef BuildContext::ValueText(const Element &e, const std::string &text, const std::string &what) const {
    sim::Value v;
    if (ParseSpiceNumber(text, &v.number)) return Value(e, v);
    v.expression = ExpressionText(text);
    // Blanks are trimmed only for the name test; the expression keeps them. The text " rl " gives
    // begin 1 and end 3, so the name is "rl" and the lookup uses "RL".
    std::size_t begin = 0, end = v.expression.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(v.expression[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(v.expression[end - 1]))) --end;
    const std::string name = v.expression.substr(begin, end - begin);
    if (IsName(name)) {
        if (!circuit.store().FindParam(Upper(name)))
            Fail(e, what + ": '" + text + "' is neither a number nor a .param");
        // With param set, Value refers to the parameter itself instead of deriving a new one from
        // a one-name expression.
        v.param = Upper(name);
    }
    return Value(e, v);
}

double BuildContext::Multiplicity(const Element &e) const {
    const double m = Value(e, e.multiplicity).get();
    // Written as a negation so that a NaN fails as well as zero and negative numbers.
    if (!(m > 0)) Fail(e, e.name + ": m must be greater than 0");
    return m;
}

// The first card with the name decides, in either letter case: if its type differs, the search
// ends in an error and does not go on to a later card. The type is compared as it stands, so it
// must have the card's spelling.
const Model &BuildContext::FindModel(const Element &e, const std::string &type) const {
    for (const Model &m : netlist.models) {
        if (Lower(m.name) != Lower(e.model)) continue;
        if (m.type != type)
            Fail(e, e.name + ": model '" + e.model + "' is of type " + m.type + ", not " + type);
        return m;
    }
    Fail(e, e.name + ": unknown model '" + e.model + "'");
}

// Gives a plain number as of now. Unlike a ValueRef from Value, it does not follow a later change
// of a .param.
double BuildContext::Number(const Element &e, int line, const std::string &text, const std::string &what) const {
    double v = 0;
    if (ParseSpiceNumber(text, &v)) return v;
    const std::string expression = ExpressionText(text);
    // An unknown name standing alone gets this clearer message; errors in longer expressions come
    // from Evaluate and are rethrown below with the line.
    if (IsName(expression) && !circuit.store().FindParam(Upper(expression)))
        FailAt(e, line, what + ": '" + text + "' is neither a number nor a .param");
    try {
        return Evaluate(expression, circuit.store().ParamLookup());
    } catch (const ExpressionError &error) {
        FailAt(e, line, what + ": " + error.what());
    }
}

NameValues BuildContext::Numbers(const Element &e, int line,
                                 const std::vector<std::pair<std::string, std::string>> &pairs,
                                 const std::string &where) const {
    NameValues values;
    for (const auto &[name, text] : pairs) values.emplace_back(name, Number(e, line, text, where + " " + name));
    return values;
}

void BuildContext::Check(const Element &e, int line, const std::string &where, const ParameterReport &report,
                         const std::string &names) const {
    // Unknown names come first, and FailAt throws, so bad values are reported only once every name
    // is known. Two names A and B read "unknown parameters 'A', 'B'".
    if (!report.unknown.empty()) {
        std::string unknown;
        for (const std::string &name : report.unknown) unknown += (unknown.empty() ? "'" : ", '") + name + "'";
        FailAt(e, line, where + ": unknown parameter" + (report.unknown.size() > 1 ? "s " : " ") + unknown +
                            "; the parameters are: " + names);
    }
    if (!report.errors.empty()) {
        std::string errors;
        for (const std::string &error : report.errors) errors += (errors.empty() ? "" : "; ") + error;
        FailAt(e, line, where + ": " + errors);
    }
}

void BuildContext::Warn(const Element &e, int line, const std::string &message) const {
    if (!warnings) return;
    const std::string text =
        (e.file.empty() ? netlist.file : e.file) + ":" + std::to_string(line) + ": warning: " + message;
    // The whole text is compared, file and line included. A card shared by ten devices thus warns
    // once, while the same message for another line is still added.
    for (const std::string &given : *warnings)
        if (given == text) return;
    warnings->push_back(text);
}

void BuildContext::Fail(const Element &e, const std::string &message) const { FailAt(e, e.line, message); }

void BuildContext::FailAt(const Element &e, int line, const std::string &message) const {
    throw InputError(e.file.empty() ? netlist.file : e.file, line, message);
}

} // namespace sim
