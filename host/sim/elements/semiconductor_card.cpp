/*
 * Handles the parameters of semiconductor elements in two stages. At reading,
 * ReadInstanceParameters checks the keywords of a line and stores them as text in e.params. At
 * building, the results feed one another: FindCardOfType gives the card, CardLevel takes LEVEL out
 * of its pairs, SplitCard sorts the rest, and TakeInstanceParameters applies the card's instance
 * defaults before the line's own pairs, so that the line wins.
 */
#include "host/sim/elements/semiconductor_card.h"

#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"

namespace sim {

namespace {

// A bare word is not accepted, so OFF or the name of a key is never taken for a leading area or an
// initial voltage.
bool IsNumberToken(const std::string &token) {
    double v = 0;
    return ParseSpiceNumber(token, &v) || (!token.empty() && token.front() == '{');
}

} // namespace

void ReadInstanceParameters(const ElementLine &t, Element &e, std::size_t from, const std::string &usage,
                            const InstanceSyntax &syntax) {
    auto add = [&](const std::string &name, const std::string &text) {
        // Also catches a leading area repeated by keyword: where area is a key, "2 area=3" fails
        // because both are stored as AREA.
        for (const auto &given : e.params)
            if (given.first == name) t.Fail(e.name + ": " + name + " is given twice");
        e.params.emplace_back(name, text);
    };
    // A bare value: a number or an expression not followed by '='.
    auto bare_value = [&](std::size_t i) {
        return i < t.size() && IsNumberToken(t[i]) && !(i + 1 < t.size() && t[i + 1] == "=");
    };
    std::size_t i = from;
    if (syntax.leading_area && bare_value(i)) {
        // The parsed value is dropped here. The text is stored, and TakeInstanceParameters
        // evaluates it when the circuit is built.
        t.ParseValue(t[i], e.name + " area");
        add("AREA", t[i++]);
    }
    while (i < t.size()) {
        const std::string key = Lower(t[i]);
        // Needs three tokens: the key, "=" and a value. A line that ends in "area=" is no
        // assignment and reaches the failure at the end of the chain.
        const bool assignment = i + 2 < t.size() && t[i + 1] == "=";
        bool known = false, unmodelled = false;
        for (const char *k : syntax.keys) known |= key == k;
        for (const char *k : syntax.unmodelled) unmodelled |= key == k;
        if (key == "off" && !assignment) {
            add("OFF", "");
            ++i;
        } else if (assignment && key == "ic" && !syntax.initial.empty()) {
            // IC=v1,v2,...: the commas separate tokens.
            i += 2;
            for (const char *name : syntax.initial) {
                // Fewer values than names are allowed. With the names ICVBE and ICVCE, "ic=0.7
                // off" stores ICVBE only and leaves "off" to the outer loop; a third value is left
                // there too and fails.
                if (!bare_value(i)) break;
                t.ParseValue(t[i], e.name + " ic");
                add(name, t[i++]);
            }
        } else if (assignment && unmodelled) {
            // Tested before the known keys, so a key in both lists is ignored with a warning.
            t.ParseValue(t[i + 2], e.name + " " + key);
            t.Warn(e.name + ": not modelled here, ignored: " + key);
            i += 3;
        } else if (assignment && known) {
            t.ParseValue(t[i + 2], e.name + " " + key);
            add(Upper(key), t[i + 2]);
            i += 3;
        } else {
            t.Fail(usage + "; '" + t[i] + "' is not understood");
        }
    }
}

double InstanceConditions::Initial(const std::string &name) const {
    double value = 0;
    // Runs on to the last match on purpose: the card's values are stored before the line's, so
    // with ICVBE 0.6 on the card and 0.7 on the line the result is 0.7.
    for (const auto &[given, v] : initial)
        if (given == name) value = v;
    return value;
}

InstanceConditions TakeInstanceParameters(const Element &e, const BuildContext &ctx, const Model &card,
                                          const TextPairs &card_defaults, NameValues *scale) {
    InstanceConditions c;
    const std::string card_name = ".model " + card.name;
    auto take = [&](const TextPairs &given, int line) {
        for (const auto &[name, text] : given) {
            if (name == "OFF") {
                c.off = true;
                continue;
            }
            const double value = ctx.Number(e, line, text, (line == e.line ? e.name : card_name) + " " + name);
            // TEMP makes Celsius disregard DTEMP. In a circuit at 27 degrees, DTEMP=10 gives 37,
            // but TEMP=50 gives 50 with or without it.
            if (name == "TEMP") c.has_temp = true, c.temp = value;
            else if (name == "DTEMP") c.dtemp = value;
            else if (name.rfind("IC", 0) == 0) c.initial.emplace_back(name, value);
            else scale->emplace_back(name, value);
        }
    };
    // The card must go first, since in both the conditions and *scale a later value is meant to
    // override an earlier one.
    take(card_defaults, card.line);
    take(e.params, e.line);
    const double celsius = c.Celsius(ctx.circuit.temperature());
    // The negation refuses a NaN too. At 27 degrees, DTEMP=-310 gives -283 and fails.
    if (!(celsius > -273.15))
        ctx.Fail(e, e.name + ": its temperature " + ExactText(celsius) + " C is not above absolute zero");
    return c;
}

const Model &FindCardOfType(const Element &e, const BuildContext &ctx, std::initializer_list<const char *> types) {
    std::string wanted;
    std::size_t k = 0;
    for (const char *type : types) {
        // Joins the types for the messages below: two read "npn or pnp", three "a, b or c".
        if (k > 0) wanted += k + 1 == types.size() ? " or " : ", ";
        wanted += type;
        ++k;
    }
    for (const Model &m : ctx.netlist.models) {
        if (Lower(m.name) != Lower(e.model)) continue;
        for (const char *type : types)
            if (m.type == type) return m;
        ctx.Fail(e, e.name + ": model '" + e.model + "' is of type " + m.type + ", not " + wanted);
    }
    ctx.Fail(e, e.name + ": unknown model '" + e.model + "'");
}

CardSplit SplitCard(const Element &e, const BuildContext &ctx, const Model &card, const TextPairs &pairs,
                    const CardRules &rules) {
    CardSplit split;
    TextPairs modelled;
    std::string unmodelled, unknown;
    for (const auto &pair : pairs) {
        // The order of the tests matters: a name that is both a model and an instance parameter
        // counts as the model's. Names left over are gathered, so that one warning lists them
        // together.
        if (rules.modelled(pair.first)) modelled.push_back(pair);
        else if (rules.instance(pair.first)) split.instance.push_back(pair);
        else (rules.unmodelled(pair.first) ? unmodelled : unknown) += " " + pair.first;
    }
    const std::string card_name = ".model " + card.name;
    if (!unmodelled.empty())
        ctx.Warn(e, card.line, card_name + ": not modelled here, ignored:" + unmodelled);
    if (!unknown.empty()) ctx.Warn(e, card.line, card_name + ": unknown parameters ignored:" + unknown);
    split.model = ctx.Numbers(e, card.line, modelled, card_name);
    return split;
}

double CardLevel(const Element &e, const BuildContext &ctx, const Model &card, double otherwise, TextPairs *rest) {
    double level = otherwise;
    rest->clear();
    // LEVEL never reaches rest, even when repeated; the last one given counts.
    for (const auto &pair : card.params) {
        if (pair.first == "LEVEL") level = ctx.Number(e, card.line, pair.second, ".model " + card.name + " LEVEL");
        else rest->push_back(pair);
    }
    return level;
}

} // namespace sim
