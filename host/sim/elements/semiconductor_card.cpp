#include "host/sim/elements/semiconductor_card.h"

#include "host/sim/input/letter_case.h"

namespace sim {

const Model &FindCardOfType(const Element &e, const BuildContext &ctx, std::initializer_list<const char *> types) {
    std::string wanted;
    std::size_t k = 0;
    for (const char *type : types) {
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
    for (const auto &pair : card.params) {
        if (pair.first == "LEVEL") level = ctx.Number(e, card.line, pair.second, ".model " + card.name + " LEVEL");
        else rest->push_back(pair);
    }
    return level;
}

} // namespace sim
