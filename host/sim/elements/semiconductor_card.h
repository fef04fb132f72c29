// How the transistor elements (Q, M) take the .model cards that vendor
// libraries write, as ngspice takes them: the card's type is one of a few
// (NPN or PNP, NMOS or PMOS); an instance parameter on the card (AREA,
// L, W, ...) is a default for the instances; a parameter ngspice takes
// but hostsim does not model, and one that neither knows (a vendor's
// VCEO=, ICRATING=), is ignored with one warning each.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/elements/registry.h"

namespace sim {

// e's .model card, which must be of one of the types (lower case).
const Model &FindCardOfType(const Element &e, const BuildContext &ctx, std::initializer_list<const char *> types);

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct CardRules {
    std::function<bool(const std::string &)> modelled;   // a name the model's table takes
    std::function<bool(const std::string &)> instance;   // an instance parameter a card may give
    std::function<bool(const std::string &)> unmodelled; // taken by ngspice, not modelled here
};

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
