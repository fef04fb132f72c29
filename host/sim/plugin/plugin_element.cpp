// The plug-in element N: its line, its factory and the result columns of
// its outputs.
#include <memory>

#include "host/sim/elements/registry.h"
#include "host/sim/plugin/parameter_texts.h"
#include "host/sim/plugin/plugin_device.h"
#include "host/sim/plugin/plugin_session.h"

namespace sim {

namespace {

// "N1 b e c MODEL [PARAM=value ...]": the nodes are the tokens before the
// model name, the last one before the first assignment.
void ReadInstance(const ElementLine &t, Element &e) {
    std::size_t eq = 1;
    while (eq < t.size() && t[eq] != "=" && t[eq] != "(") ++eq;
    // Tokens before the first assignment: nodes, then the model name.
    const std::size_t end_of_nodes = eq < t.size() && t[eq] == "=" ? eq - 1 : eq;
    if (end_of_nodes < 3)
        t.Fail(e.name + ": expected '" + e.name + " node node node model [PARAM=value ...]'");
    e.nodes.assign(t.tokens().begin() + 1, t.tokens().begin() + static_cast<long>(end_of_nodes) - 1);
    e.model = t[end_of_nodes - 1];
    e.params = t.Assignments(end_of_nodes, e.name);
}

std::unique_ptr<Device> MakeInstance(const Element &e, BuildContext &ctx) {
    const std::vector<int> nodes = ctx.Nodes(e);
    const host::PluginLibrary &plugin = ctx.plugin->Library();
    const std::vector<host::CatalogueItem> connectors = plugin.OfKind(1);
    if (connectors.empty()) ctx.Fail(e, e.name + ": the plug-in " + plugin.Path() + " lists no connectors");
    if (connectors.size() != nodes.size()) {
        std::string names;
        for (const auto &k : connectors) names += " " + k.name;
        ctx.Fail(e, e.name + " names " + std::to_string(nodes.size()) + " nodes; the model has " +
                        std::to_string(connectors.size()) + " connectors:" + names);
    }
    const std::vector<PluginParameter> parameters = PluginParameterTexts(ctx.netlist, plugin, e, ctx.circuit.store());
    std::vector<RangeWarnings::Origin> where;
    for (const PluginParameter &p : parameters) where.push_back({p.text, p.file, p.line});
    ctx.plugin->range_warnings().Instance(e.name, e.file.empty() ? ctx.netlist.file : e.file, e.line, std::move(where));
    return std::make_unique<PluginDevice>(plugin, ctx.family, e.name, e.line, ctx.netlist.file, nodes, parameters,
                                          ctx.netlist.options, ctx.builder);
}

// "N1.VBE", "N1.VBC", ...: every output of the catalogue.
std::vector<std::string> OutputColumns(const Element &e, PluginSession &plugin) {
    std::vector<std::string> columns;
    for (const host::CatalogueItem &item : plugin.Library().OfKind(3)) columns.push_back(e.name + "." + item.name);
    return columns;
}

} // namespace

extern const ElementKind kPluginInstanceKind{
    {'N', "N<name> node node node model [PARAM=value ...]", {-1, 0, true}, ReadInstance}, MakeInstance, false,
    OutputColumns};

} // namespace sim
