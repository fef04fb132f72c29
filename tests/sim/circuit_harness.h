// A netlist's circuit built as an analysis builds it, without running one:
// for tests that load the devices themselves at chosen unknowns.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_library.h"
#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/netlist.h"
#include "host/sim/plugin/plugin_device.h"
#include "host/sim/plugin/plugin_session.h"
#include "host/sim/solve/circuit.h"

namespace simtest {

struct BuiltCircuit {
    sim::Netlist netlist;
    sim::Circuit circuit;
    std::vector<double> x, state, hat; // x: n + 1, ground last
    std::vector<std::string> warnings; // of the build
    sim::LoadContext ctx;

    int Unknown(const std::string &name) const {
        for (int i = 0; i < circuit.size(); ++i)
            if (circuit.unknowns()[static_cast<std::size_t>(i)].name == name) return i;
        ADD_FAILURE() << "no unknown " << name;
        return circuit.size();
    }
    void Set(const std::string &name, double value) { x[static_cast<std::size_t>(Unknown(name))] = value; }
    // Loads every device at x; false with ctx.problem set when one fails.
    bool Load() {
        ctx.x = x.data();
        ctx.state = state.data();
        ctx.state_hat = hat.data();
        ctx.unsettled = 0;
        return circuit.Load(ctx, 0.0);
    }
    // The Jacobian entry (row, col) of the last load; 0 where no device
    // declared one.
    double Jacobian(int row, int col) {
        try {
            return circuit.a()[static_cast<std::size_t>(circuit.pattern().Slot(row, col))];
        } catch (const std::logic_error &) {
            return 0.0;
        }
    }
};

// The plug-in, opened and initialised once for every test that builds with it.
inline sim::PluginSession &TestSession() {
    static sim::PluginSession session(SIM_PLUGIN, "test.cir");
    return session;
}
inline const host::PluginLibrary &TestPlugin() { return TestSession().Library(); }

// Plug-in instances (family Transient or Dc) are set up with no text;
// eliminate as the simulator's --no-elimination leaves it; add, if given,
// adds devices of the test's own after the netlist's.
inline std::unique_ptr<BuiltCircuit> BuildCircuit(const std::string &text, host::Family family = host::Family::Dc,
                                                  bool eliminate = true,
                                                  const std::function<void(sim::Circuit &)> &add = nullptr) {
    auto b = std::make_unique<BuiltCircuit>();
    b->netlist = sim::ParseNetlist(text, "test.cir");
    sim::Circuit &c = b->circuit;
    c.store().Load(b->netlist);
    sim::Builder builder;
    // The netlist's nodes first, as the simulator numbers them.
    for (const sim::Element &e : b->netlist.elements)
        for (const std::string &node : e.nodes) builder.Node(node);
    sim::BuildContext ctx{b->netlist, c, builder, family, &TestSession(), false, &b->warnings};
    for (const sim::Element &e : b->netlist.elements) c.Add(sim::FindElementKind(e.type)->make(e, ctx));
    c.store().Serve();
    for (const auto &d : c.devices()) d->Setup(std::string());
    if (add) add(c);
    c.Finish(std::move(builder), b->netlist.options.gshunt, b->netlist.options.gmin, eliminate);
    b->x.assign(static_cast<std::size_t>(c.size()) + 1, 0.0);
    b->state.assign(static_cast<std::size_t>(c.state_count()), 0.0);
    b->hat = b->state;
    b->ctx.temperature = c.temperature();
    return b;
}

} // namespace simtest
