#include "host/sim/elements/registry.h"

#include <cctype>
#include <memory>

namespace sim {

namespace {

const ElementKind *const kKinds[] = {
    &kResistorKind, &kCapacitorKind, &kInductorKind, &kVoltageSourceKind, &kCurrentSourceKind, &kPluginInstanceKind,
};

} // namespace

const ElementKind *FindElementKind(char letter) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const ElementKind *kind : kKinds)
        if (kind->reader.letter == upper) return kind;
    return nullptr;
}

const ElementReader *FindElementReader(char letter) {
    const ElementKind *kind = FindElementKind(letter);
    return kind ? &kind->reader : nullptr;
}

std::string ElementLetters() {
    std::string letters;
    const std::size_t n = sizeof kKinds / sizeof kKinds[0];
    for (std::size_t i = 0; i < n; ++i) {
        letters += kKinds[i]->reader.letter;
        letters += i + 2 < n ? ", " : i + 2 == n ? " and " : "";
    }
    return letters;
}

std::vector<int> BuildContext::Nodes(const Element &e) {
    std::vector<int> nodes;
    for (const std::string &node : e.nodes) nodes.push_back(builder.Node(node));
    return nodes;
}

ValueRef BuildContext::Value(const Element &e, const sim::Value &value) const {
    ValueRef v;
    v.number = value.number;
    if (value.expression.empty()) return v;
    if (!value.param.empty()) {
        auto it = circuit.params.find(value.param);
        if (it == circuit.params.end()) Fail(e, e.name + ": unknown parameter '" + value.param + "'");
        v.param = &it->second;
        return v;
    }
    // An expression of .params: a value of the circuit's own, recomputed
    // whenever they change.
    try {
        auto expression = std::make_shared<const Expression>(value.expression);
        std::vector<const double *> inputs;
        for (const std::string &name : expression->Names()) {
            auto it = circuit.params.find(name);
            if (it == circuit.params.end()) Fail(e, e.name + ": unknown parameter '" + name + "'");
            inputs.push_back(&it->second);
        }
        circuit.derived.push_back(0.0);
        double *slot = &circuit.derived.back();
        auto recompute = [expression, inputs, slot]() {
            std::vector<double> values;
            for (const double *input : inputs) values.push_back(*input);
            *slot = expression->EvaluateWith(values);
        };
        recompute();
        circuit.recompute.push_back(recompute);
        v.param = slot;
    } catch (const ExpressionError &error) {
        Fail(e, e.name + ": " + error.what());
    }
    return v;
}

void BuildContext::Fail(const Element &e, const std::string &message) const {
    throw InputError(e.file.empty() ? netlist.file : e.file, e.line, message);
}

} // namespace sim
