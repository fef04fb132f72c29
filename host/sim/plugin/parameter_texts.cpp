/*
 * Turns the parameters given on an instance line and its model line into the texts the plug-in is
 * initialised with. The model is looked up first and the given names are checked against the
 * catalogue; then each catalogue parameter takes its value and is treated as a number, a name or
 * an expression, in that order. An expression of changing quantities also registers a derived
 * quantity in the parameter store, so a call can alter the store. Errors in the input leave as
 * InputError with the file and line they belong to.
 */
#include "host/sim/plugin/parameter_texts.h"

#include <cctype>
#include <memory>

#include "host/sim/input/deck.h"
#include "host/sim/input/expression.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"
#include "host/sim/input/spice_number.h"

namespace sim {

// Accepts a decimal alone or with exactly one more character from the list. "4.7k" has a decimal
// of 3 characters in a text of 4 and passes; "10meg" has 3 characters left after its decimal and
// fails, so the caller passes its value instead.
bool PluginReadsAsNumber(const std::string &text) {
    const std::size_t n = DecimalLength(text);
    if (n == 0) return false;
    if (n == text.size()) return true;
    if (n + 1 != text.size()) return false;
    switch (std::tolower(static_cast<unsigned char>(text[n]))) {
    case 'f': case 'p': case 'n': case 'u': case 'm': case 'k': case 'g': case 't': return true;
    default: return false;
    }
}

std::vector<PluginParameter> PluginParameterTexts(const Netlist &netlist, const host::PluginLibrary &plugin,
                                                  const Element &e, ParameterStore &store) {
    const Model *model = nullptr;
    // Names are compared without regard to case, and the loop does not stop at a match, so the
    // last of several models with one name is taken.
    for (const Model &m : netlist.models)
        if (Lower(m.name) == Lower(e.model)) model = &m;
    const std::string &file = e.file.empty() ? netlist.file : e.file;
    // The file of an element line or of the model's line.
    const auto file_of = [&](int line) -> const std::string & {
        return line == e.line || model->file.empty() ? file : model->file;
    };
    // Must come before the first use of file_of or check, as both may dereference model.
    if (!model) throw InputError(file, e.line, e.name + ": unknown model '" + e.model + "'");
    if (model->type != "bjtplugin")
        throw InputError(file, e.line, e.name + ": model '" + e.model + "' is of type " + model->type +
                                           ", not bjtplugin");
    const std::vector<host::CatalogueItem> params = plugin.OfKind(2);
    // Parameter names must match the catalogue's spelling exactly, case included. The error lists
    // all valid names.
    auto check = [&](const std::vector<std::pair<std::string, std::string>> &given, int line) {
        for (const auto &p : given) {
            bool known = false;
            for (const auto &item : params) known |= item.name == p.first;
            if (known) continue;
            std::string names;
            for (const auto &item : params) names += (names.empty() ? "" : " ") + item.name;
            throw InputError(file_of(line), line,
                             (line == e.line ? e.name : ".model " + model->name) + ": unknown parameter '" +
                                 p.first + "'; the parameters are: " + names);
        }
    };
    check(model->params, model->line);
    check(e.params, e.line);
    std::vector<PluginParameter> texts;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string &name = params[i].name;
        // Later assignments win: the catalogue's default, then the model's value, then the
        // instance's own, and the last one where a line gives a name twice. line records the
        // source and stays 0 for a default.
        std::string text = params[i].default_text, shown;
        int line = 0;
        for (const auto &p : model->params)
            if (p.first == name) text = p.second, line = model->line;
        for (const auto &p : e.params)
            if (p.first == name) text = p.second, line = e.line;
        // A default skips all conversion and is passed just as the catalogue has it.
        if (line != 0) {
            double v = 0;
            if (ParseSpiceNumber(text, &v)) {
                // Only a number the plug-in would not read itself is rewritten: "2meg" becomes the
                // exact text of 2000000, while "4.7k" stays as written.
                if (!PluginReadsAsNumber(text)) text = ExactText(v);
            } else {
                // A name (TEMP or a .param) is passed as a host quantity, and
                // so is an expression of them, a quantity of the store's own:
                // the parameter follows sweeps and steps of what it names.
                // An expression of nothing that changes is passed as its value.
                const std::string expression = ExpressionText(text);
                const std::string quantity = Upper(expression);
                bool known = quantity == "TEMP";
                for (const auto &p : netlist.params) known |= p.first == quantity;
                if (known) {
                    text = shown = quantity;
                } else if (IsName(expression)) {
                    throw InputError(file_of(line), line,
                                     e.name + ": " + name + "=" + text + " is neither a number nor TEMP or a .param");
                } else {
                    try {
                        // Held by a shared pointer because the store is given the parsed
                        // expression to derive the quantity from.
                        const auto parsed = std::make_shared<const Expression>(expression);
                        const double value = parsed->Evaluate([&](const std::string &n, double *v) {
                            const double *found = store.Find(n);
                            if (found) *v = *found;
                            return found != nullptr;
                        });
                        // One name found in the store is enough to make the parameter follow. With
                        // RB at 5, RBASE={2*RB} on N1 gives shown the value 10 and text the name
                        // "N1.RBASE"; {2*3} leaves 6 in both. shown is the value at this moment
                        // and does not follow later changes.
                        bool follows = false;
                        for (const std::string &n : parsed->Names()) follows |= store.Find(n) != nullptr;
                        shown = ExactText(value);
                        text = shown;
                        if (follows) {
                            text = e.name + "." + name;
                            store.Derive(parsed, text);
                        }
                    } catch (const ExpressionError &error) {
                        throw InputError(file_of(line), line, e.name + ": " + name + "=" + text + ": " + error.what());
                    }
                }
            }
        }
        // Still empty for defaults and plain numbers, whose text can be shown as it is.
        if (shown.empty()) shown = text;
        texts.push_back({name, text, shown, line != 0 ? file_of(line) : std::string(), line});
    }
    return texts;
}

} // namespace sim
