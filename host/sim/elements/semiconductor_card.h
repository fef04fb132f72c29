// How the semiconductor elements (D, Q, M) read their lines and take the
// .model cards that vendor libraries write, as ngspice takes them: the
// card's type is one of a few (NPN or PNP, NMOS or PMOS); an instance
// parameter on the card (AREA, L, W, ...) is a default for the instances;
// a parameter ngspice takes but hostsim does not model, and one that
// neither knows (a vendor's VCEO=, ICRATING=), is ignored with one warning
// each.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/elements/model_parameters.h"
#include "host/sim/elements/registry.h"

namespace sim {

// The keyword part of a semiconductor's line, from token `from` on: a
// leading number as AREA (where leading_area), OFF, IC=v[,v ...] as the
// names of `initial`, and KEY=value for the keys (lower case). Values stay
// text until the circuit is built (OFF has none), names upper case; a name
// given twice or a token not understood fails with `usage`.
struct InstanceSyntax {
    bool leading_area;
    std::vector<const char *> keys;
    std::vector<const char *> initial; // "ICVBE", "ICVCE"
    // KEY=value pairs ngspice takes and hostsim does not model: read and
    // warned about, once each.
    std::vector<const char *> unmodelled = {};
};
void ReadInstanceParameters(const ElementLine &t, Element &e, std::size_t from, const std::string &usage,
                            const InstanceSyntax &syntax);

// An instance's conditions: OFF, its temperature and its initial voltages,
// from the card's instance defaults and then its line's own pairs; the
// other instance parameters (AREA, L, W, m, ...) as numbers in that order.
struct InstanceConditions {
    bool off = false;
    bool has_temp = false;
    double temp = 27, dtemp = 0; // degrees C
    NameValues initial;          // the initial voltages given, by name
    // The instance's temperature in a circuit at circuit_celsius.
    double Celsius(double circuit_celsius) const { return has_temp ? temp : circuit_celsius + dtemp; }
    // The initial voltage of that name, 0 when not given.
    double Initial(const std::string &name) const;
};
using TextPairs = std::vector<std::pair<std::string, std::string>>;
// Fails for a temperature not above absolute zero; *scale gets the rest.
InstanceConditions TakeInstanceParameters(const Element &e, const BuildContext &ctx, const Model &card,
                                          const TextPairs &card_defaults, NameValues *scale);

// e's .model card, which must be of one of the types (lower case).
const Model &FindCardOfType(const Element &e, const BuildContext &ctx, std::initializer_list<const char *> types);

struct CardRules {
    std::function<bool(const std::string &)> modelled;   // a name the model's table takes
    std::function<bool(const std::string &)> instance;   // an instance parameter a card may give
    std::function<bool(const std::string &)> unmodelled; // taken by ngspice, not modelled here
};
// The rules of a model's and an instance's tables: the instance's names,
// TEMP, DTEMP and OFF are the instance parameters of a card (not M, which
// ngspice takes on a card without using it).
template <class Model, class Instance>
CardRules RulesOf(const std::vector<ModelParameter<Model>> &model,
                  const std::vector<ModelParameter<Instance>> &instance, bool (*unmodelled)(const std::string &)) {
    return {[&model](const std::string &name) {
                for (const auto &p : model)
                    if (ParameterNameMatches(p.names, name)) return true;
                return false;
            },
            [&instance](const std::string &name) {
                if (name == "M") return false;
                for (const auto &p : instance)
                    if (ParameterNameMatches(p.names, name)) return true;
                return name == "TEMP" || name == "DTEMP" || name == "OFF";
            },
            unmodelled};
}

struct CardSplit {
    NameValues model;   // the modelled parameters, as numbers
    TextPairs instance; // instance defaults, as written
};
// Sorts the card's pairs (LEVEL already taken out) by the rules, warns of
// the ignored ones, and evaluates the modelled ones.
CardSplit SplitCard(const Element &e, const BuildContext &ctx, const Model &card, const TextPairs &pairs,
                    const CardRules &rules);

// The card's LEVEL, or `otherwise` when it gives none; the pairs without it.
double CardLevel(const Element &e, const BuildContext &ctx, const Model &card, double otherwise, TextPairs *rest);

} // namespace sim
