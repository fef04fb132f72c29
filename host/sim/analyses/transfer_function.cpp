// .tf: the small-signal transfer function from an independent source to an
// output, and the input and output resistances, at the operating point, as
// ngspice's TF analysis has them: the circuit's Jacobian at the operating
// point solved for a unit change of the input source (its voltage, or its
// current from n+ through the source to n-), and for a unit current drawn
// from the output (or a unit change of the output source's voltage: the
// resistance in series with a current output is -dV/dI there, as the
// input's is).
//
//   transfer_function            d output / d input
//   vin#input_impedance          1e20 where the input's current does not move
//   output_impedance_at_v(out)   (or vout#output_impedance)
//
// The three go to tf.csv and tf.raw (plot "Transfer Function") in this
// order, and to the console as ngspice prints them.
#include "host/sim/analyses/analysis.h"

#include <cmath>
#include <cstdio>

#include "host/sim/input/letter_case.h"

namespace sim {

namespace {

// The circuit unknown of a node written in the netlist, -1 for ground.
int NodeUnknown(const Circuit &c, const std::string &node, const AnalysisLine &a, RunContext &run) {
    const std::string key = Lower(node);
    if (key == "0" || key == "gnd") return -1;
    for (int k = 0; k < c.node_count(); ++k)
        if (Lower(c.node_names()[static_cast<std::size_t>(k)]) == key) return k;
    run.Fail(a, ".tf: the circuit has no node '" + node + "'");
    return -1; // not reached
}

void RunTransferFunction(const AnalysisLine &a, RunContext &run) {
    run.BeginAnalysis("tf");
    const std::unique_ptr<Circuit> c = run.Build(host::Family::Dc, {}, false);
    AnalysisOutput out;
    std::vector<double> x =
        run.SolveOperatingPoint(*c, a, "operating point of the transfer function", &out.newton_iterations);
    c->Accept(x.data());
    run.CheckStop(a);

    // The input: an independent source, found with its nodes in the netlist.
    const Device *input = c->FindDevice(a.input_source);
    Quantity input_kind = Quantity::Voltage;
    if (!input || !input->Sweepable(&input_kind))
        run.Fail(a, ".tf: '" + a.input_source + "' is no independent V or I source");
    const bool voltage_input = input_kind == Quantity::Voltage;
    int input_plus = -1, input_minus = -1;
    for (const Element &e : run.netlist().elements)
        if (Lower(e.name) == Lower(a.input_source) && e.nodes.size() >= 2)
            input_plus = NodeUnknown(*c, e.nodes[0], a, run),
            input_minus = NodeUnknown(*c, e.nodes[1], a, run);
    int output_plus = -1, output_minus = -1, output_branch = -1;
    if (!a.output_source.empty()) {
        const Device *d = c->FindDevice(a.output_source);
        if (!d || d->BranchUnknown() < 0)
            run.Fail(a, ".tf: '" + a.output_source +
                            "' has no branch current (V, E, H, L and B with V= have one)");
        output_branch = d->BranchUnknown();
    } else {
        output_plus = NodeUnknown(*c, a.output_positive, a, run);
        if (!a.output_negative.empty()) output_minus = NodeUnknown(*c, a.output_negative, a, run);
    }

    // The Jacobian at the operating point.
    const std::size_t n = static_cast<std::size_t>(c->size());
    std::vector<double> state(static_cast<std::size_t>(c->state_count()), 0.0), hat(state);
    LoadContext ctx;
    ctx.x = x.data();
    ctx.state = state.data();
    ctx.state_hat = hat.data();
    ctx.after_accepted = true;
    if (!c->Load(ctx, 0.0)) run.Fail(a, ctx.problem);
    if (n > 0 && !c->Factor()) run.Fail(a, ".tf: the circuit's matrix at the operating point is singular");
    // The response to a right-hand side set by `set`, as x's unknowns.
    std::vector<double> dx(n + 1);
    const auto respond = [&](const std::function<void(double *rhs)> &set) {
        std::fill(dx.begin(), dx.end(), 0.0);
        set(dx.data());
        dx[n] = 0.0;
        if (n > 0) c->Solve(dx.data());
        dx[n] = 0.0;
    };
    const auto at = [&](int unknown) { return unknown < 0 ? 0.0 : dx[static_cast<std::size_t>(unknown)]; };
    const auto add = [&](double *rhs, int unknown, double value) {
        if (unknown >= 0) rhs[unknown] += value;
    };
    const auto output_value = [&]() {
        return output_branch >= 0 ? at(output_branch) : at(output_plus) - at(output_minus);
    };

    // A unit change of the input: the source's voltage (its branch row), or
    // its current, which leaves n+ and enters n-.
    respond([&](double *rhs) {
        if (voltage_input) add(rhs, input->BranchUnknown(), 1.0);
        else
            add(rhs, input_plus, -1.0), add(rhs, input_minus, 1.0);
    });
    const double transfer = output_value();
    double input_resistance = 0.0;
    if (voltage_input) {
        const double di = at(input->BranchUnknown());
        input_resistance = std::fabs(di) < 1e-20 ? 1e20 : -1 / di;
    } else {
        input_resistance = at(input_minus) - at(input_plus);
    }
    double output_resistance = input_resistance;
    if (output_branch < 0 || Lower(a.output_source) != Lower(a.input_source)) {
        respond([&](double *rhs) {
            if (output_branch >= 0) add(rhs, output_branch, 1.0);
            else
                add(rhs, output_plus, 1.0), add(rhs, output_minus, -1.0);
        });
        // A current output's resistance as the input's: -dV/dI of its source
        // (ngspice's 1/max(1e-20, dI) gives 1e20 whenever the current falls
        // as the source's voltage rises, which is always).
        const double di = output_branch >= 0 ? at(output_branch) : 0.0;
        output_resistance = output_branch < 0 ? output_value() : std::fabs(di) < 1e-20 ? 1e20 : -1 / di;
    }
    for (double v : {transfer, input_resistance, output_resistance})
        if (!std::isfinite(v)) run.Fail(a, ".tf: the transfer function is not finite");

    // Named as ngspice names them.
    const std::string output_name =
        output_branch >= 0 ? Lower(a.output_source) + "#output_impedance" : "output_impedance_at_" + a.output;
    const std::string input_name = Lower(a.input_source) + "#input_impedance";
    out.kind = "tf";
    out.columns = {{"transfer_function", ColumnType::Other},
                   {input_name, ColumnType::Other},
                   {output_name, ColumnType::Other}};
    out.csv = run.OutputPath("tf", ".csv");
    out.raw = run.OutputPath("tf", ".raw");
    std::unique_ptr<ResultTee> files = run.OpenResults(a, out);
    files->Begin("Transfer Function", out.columns, false, {});
    files->Row({transfer, input_resistance, output_resistance});
    files->End();
    run.Release(*c);
    // As ngspice prints them: the transfer function, then the two
    // resistances by name; 6 digits, 5 for a negative value.
    if (!run.options().quiet) {
        const auto line = [](const std::string &name, double value) {
            std::printf("%s = %.*e\n", name.c_str(), value < 0 ? 5 : 6, value);
        };
        std::printf("Transfer function information:\n");
        line("transfer_function", transfer);
        const bool input_first = input_name < output_name;
        line(input_first ? input_name : output_name, input_first ? input_resistance : output_resistance);
        line(input_first ? output_name : input_name, input_first ? output_resistance : input_resistance);
        std::printf("\n");
    }
    run.Finish(out);
}

} // namespace

std::unique_ptr<Analysis> MakeTransferFunction(const AnalysisLine &line) {
    return std::make_unique<LineAnalysis>(line, RunTransferFunction);
}

} // namespace sim
