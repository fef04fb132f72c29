// The controlled switches: their cards, their state decisions pass by pass,
// hysteresis over a rising and falling control, the step limit, and .dc
// sweeps up and down against ngspice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/sim/elements/switch_model.h"
#include "ngspice_run.h"

namespace {

using sim::DecideSwitch;
using sim::SwitchControl;
using sim::SwitchModel;
using sim::SwitchPass;
using sim::SwitchState;

constexpr double kGmin = 1e-12;

SwitchModel Model(SwitchControl control, const sim::NameValues &card) {
    SwitchModel model(control);
    EXPECT_TRUE(sim::SetSwitchModelParameters(&model, card).ok());
    return model;
}

TEST(SwitchModel, CardsByControl) {
    SwitchModel voltage(SwitchControl::kVoltage);
    EXPECT_EQ(voltage.ron, 1.0);
    EXPECT_EQ(sim::SwitchConductance(voltage, false, kGmin), kGmin); // ROFF defaults to 1/gmin
    sim::ParameterReport report = sim::SetSwitchModelParameters(
        &voltage, {{"vt", 2.5}, {"Vh", -0.5}, {"RON", 0.1}, {"roff", 1e6}, {"IT", 1}});
    EXPECT_EQ(voltage.threshold, 2.5);
    EXPECT_EQ(voltage.hysteresis, -0.5);
    EXPECT_EQ(sim::SwitchConductance(voltage, true, kGmin), 10.0);
    EXPECT_EQ(sim::SwitchConductance(voltage, false, kGmin), 1e-6);
    EXPECT_EQ(report.unknown, std::vector<std::string>{"IT"});

    SwitchModel current(SwitchControl::kCurrent);
    report = sim::SetSwitchModelParameters(&current, {{"it", 1e-3}, {"IH", 2e-4}, {"ron", 0}, {"VT", 1}});
    EXPECT_EQ(current.threshold, 1e-3);
    EXPECT_EQ(current.hysteresis, 2e-4);
    EXPECT_EQ(current.ron, 1.0);
    EXPECT_EQ(report.unknown, std::vector<std::string>{"VT"});
    EXPECT_EQ(report.errors, std::vector<std::string>{"ron = 0: must be positive"});
}

// Each pass against ngspice's rules, with the band from 0.7 to 1.3.
TEST(SwitchModel, DecisionsByPass) {
    constexpr SwitchState kOff = SwitchState::kOff, kOn = SwitchState::kOn, kOffIn = SwitchState::kOffInBand,
                          kOnIn = SwitchState::kOnInBand;
    constexpr SwitchPass kInitial = SwitchPass::kInitial, kStart = SwitchPass::kStepStart,
                         kIterate = SwitchPass::kIteration;
    struct Case {
        SwitchControl control;
        double hysteresis, value;
        SwitchPass pass;
        SwitchState accepted, iterate;
        bool initially_on;
        SwitchState expected;
        bool changed;
    } cases[] = {
        // The initial condition decides; the control only whether inside the band.
        {SwitchControl::kVoltage, 0.3, 2.0, kInitial, kOff, kOff, false, kOffIn, false},
        {SwitchControl::kVoltage, 0.3, 0.0, kInitial, kOff, kOff, false, kOff, false},
        {SwitchControl::kVoltage, 0.3, 0.0, kInitial, kOff, kOff, true, kOnIn, false},
        {SwitchControl::kVoltage, -0.3, 2.0, kInitial, kOff, kOff, true, kOn, false},
        // Beyond a threshold the control decides in every later pass.
        {SwitchControl::kVoltage, 0.3, 1.31, kIterate, kOff, kOff, false, kOn, true},
        {SwitchControl::kCurrent, 0.3, 0.69, kStart, kOn, kOn, false, kOff, false},
        {SwitchControl::kVoltage, -0.3, 1.31, kIterate, kOn, kOn, false, kOn, false},
        // Positive band: the state held; S keeps its iterate's, W the accepted point's.
        {SwitchControl::kVoltage, 0.3, 1.0, kIterate, kOff, kOn, false, kOn, false},
        {SwitchControl::kCurrent, 0.3, 1.0, kIterate, kOff, kOn, false, kOff, true},
        {SwitchControl::kVoltage, 0.3, 1.0, kStart, kOn, kOff, false, kOn, false},
        // Negative band: entered from above it turns off, from below on, and
        // stays as it was while inside.
        {SwitchControl::kVoltage, -0.3, 1.0, kIterate, kOn, kOn, false, kOffIn, true},
        {SwitchControl::kCurrent, -0.3, 1.0, kStart, kOff, kOff, false, kOnIn, false},
        {SwitchControl::kVoltage, -0.3, 1.0, kIterate, kOnIn, kOnIn, false, kOnIn, false},
        {SwitchControl::kCurrent, -0.3, 1.0, kIterate, kOffIn, kOn, false, kOffIn, true},
        // Zero hysteresis: the threshold itself is a band of one point.
        {SwitchControl::kVoltage, 0.0, 1.0, kIterate, kOn, kOn, false, kOffIn, true},
        {SwitchControl::kVoltage, 0.0, 1.0 + 1e-12, kIterate, kOff, kOff, false, kOn, true},
    };
    for (const Case &c : cases) {
        SwitchModel model(c.control);
        model.threshold = 1.0;
        model.hysteresis = c.hysteresis;
        model.ron = 2.0;
        model.roff = 1e6;
        const sim::SwitchDecision d =
            DecideSwitch(model, c.value, c.pass, c.accepted, c.iterate, c.initially_on, kGmin);
        const std::string what = "control " + std::to_string(static_cast<int>(c.control)) + " VH " +
                                 std::to_string(c.hysteresis) + " at " + std::to_string(c.value) + " pass " +
                                 std::to_string(static_cast<int>(c.pass));
        EXPECT_EQ(d.state, c.expected) << what;
        EXPECT_EQ(d.changed, c.changed) << what;
        EXPECT_EQ(d.conductance, sim::SwitchIsOn(c.expected) ? 0.5 : 1e-6) << what;
    }
}

// A control rising from 0 to 2 and falling back, in time points of one
// step-start pass and iterations until the state settles: where the switch
// turns on and off.
TEST(SwitchModel, HysteresisOverATriangle) {
    struct Case {
        double hysteresis;
        double on_rising, off_falling; // where it first turns on going up, off coming down
    } cases[] = {{0.3, 1.3, 0.7}, {-0.3, 0.7, 1.3}, {0.0, 1.0, 1.0}};
    for (SwitchControl control : {SwitchControl::kVoltage, SwitchControl::kCurrent}) {
        for (const Case &c : cases) {
            SwitchModel model(control);
            model.threshold = 1.0;
            model.hysteresis = c.hysteresis;
            SwitchState accepted = SwitchState::kOff;
            double turned_on = NAN, turned_off = NAN;
            for (int k = 1; k <= 400; ++k) {
                const double value = k <= 200 ? k * 0.01 : (400 - k) * 0.01;
                sim::SwitchDecision d =
                    DecideSwitch(model, value, SwitchPass::kStepStart, accepted, accepted, false, kGmin);
                for (int i = 0; i < 3; ++i) {
                    d = DecideSwitch(model, value, SwitchPass::kIteration, accepted, d.state, false, kGmin);
                    if (!d.changed) break;
                }
                ASSERT_FALSE(d.changed);
                if (sim::SwitchIsOn(d.state) && !sim::SwitchIsOn(accepted) && std::isnan(turned_on))
                    turned_on = value;
                if (!sim::SwitchIsOn(d.state) && sim::SwitchIsOn(accepted) && k > 200) turned_off = value;
                accepted = d.state;
            }
            // The first sample past the threshold, 0.01 apart.
            EXPECT_NEAR(turned_on, c.on_rising + 0.005, 0.0051) << c.hysteresis;
            EXPECT_NEAR(turned_off, c.off_falling - 0.005, 0.0051) << c.hysteresis;
        }
    }
}

// A control ramp stepped at the limit does not pass the threshold it heads
// to until within the margin, and the limit is off when heading away.
TEST(SwitchModel, StepLimitStopsShortOfTheThreshold) {
    SwitchModel model(SwitchControl::kVoltage);
    model.threshold = 2.0;
    model.hysteresis = 0.5;   // on above 2.5, off below 1.5
    const double slope = 1e3; // V/s
    // Off, rising at 1 V/ms from 0: the next step takes it 3/4 of the way plus 0.05 V.
    double step = sim::SwitchStepLimit(model, SwitchState::kOff, 1.0, 0.9, 1e-4);
    EXPECT_NEAR(step * slope, (2.5 - 1.0) * 0.75 + 0.05, 1e-12);
    // On, falling towards 1.5.
    step = sim::SwitchStepLimit(model, SwitchState::kOn, 2.0, 2.1, 1e-4);
    EXPECT_NEAR(step * slope, (2.0 - 1.5) * 0.75 + 0.05, 1e-12);
    EXPECT_TRUE(std::isinf(sim::SwitchStepLimit(model, SwitchState::kOff, 1.0, 1.1, 1e-4)));
    EXPECT_TRUE(std::isinf(sim::SwitchStepLimit(model, SwitchState::kOn, 3.0, 2.9, 1e-4)));
    // Negative band, off inside it (entered from above): it turns on at the top.
    model.hysteresis = -0.5;
    step = sim::SwitchStepLimit(model, SwitchState::kOffInBand, 2.0, 1.9, 1e-4);
    EXPECT_NEAR(step * slope, (2.5 - 2.0) * 0.75 + 0.05, 1e-12);
    // Current control: the margin is 50 uA.
    SwitchModel current(SwitchControl::kCurrent);
    current.threshold = 1e-3;
    step = sim::SwitchStepLimit(current, SwitchState::kOff, 0.0, -1e-4, 1e-6);
    EXPECT_NEAR(step, (1e-3 * 0.75 + 5e-5) / 1e-4 * 1e-6, 1e-18);
}

// ---- against ngspice --------------------------------------------------------

// The states of a switch along a .dc sweep of its control, pass by pass as
// ngspice goes: the first point from the initial condition, every later one
// from the point before, its first iteration seeing the control of the
// point before (the previous solution), then iterated until no state
// changes.
std::vector<bool> SweepStates(const SwitchModel &model, const std::vector<double> &controls,
                              bool initially_on) {
    std::vector<bool> on;
    SwitchState accepted = SwitchState::kOff, iterate = SwitchState::kOff;
    for (std::size_t k = 0; k < controls.size(); ++k) {
        iterate = k == 0 ? DecideSwitch(model, controls[0], SwitchPass::kInitial, accepted, iterate,
                                        initially_on, kGmin)
                               .state
                         : DecideSwitch(model, controls[k - 1], SwitchPass::kStepStart, accepted, iterate,
                                        initially_on, kGmin)
                               .state;
        for (int i = 0; i < 5; ++i) {
            const sim::SwitchDecision d = DecideSwitch(model, controls[k], SwitchPass::kIteration, accepted,
                                                       iterate, initially_on, kGmin);
            iterate = d.state;
            if (!d.changed) break;
        }
        accepted = iterate;
        on.push_back(sim::SwitchIsOn(accepted));
    }
    return on;
}

// Switches from 1 V into 1 kohm, swept up then down (each sweep from a fresh
// start): S with positive, negative and no hysteresis, with and without ON,
// and W alike through a zero-volt source. The output voltage at every point.
TEST(SwitchNgspice, DcSweepsUpAndDown) {
    SKIP_WITHOUT_NGSPICE();
    struct Instance {
        const char *output;
        SwitchControl control;
        sim::NameValues card;
        bool on;
    } instances[] = {
        {"v(o1)", SwitchControl::kVoltage, {{"VT", 1.02}, {"VH", 0.31}, {"RON", 10}, {"ROFF", 1e6}}, false},
        {"v(o2)", SwitchControl::kVoltage, {{"VT", 1.02}, {"VH", 0.31}, {"RON", 10}, {"ROFF", 1e6}}, true},
        {"v(o3)", SwitchControl::kVoltage, {{"VT", 1.02}, {"VH", -0.31}, {"RON", 10}, {"ROFF", 1e6}}, false},
        {"v(o4)", SwitchControl::kVoltage, {{"VT", 1.02}, {"RON", 10}}, false},
        {"v(o5)",
         SwitchControl::kCurrent,
         {{"IT", 1.02e-3}, {"IH", 0.31e-3}, {"RON", 10}, {"ROFF", 1e6}},
         false},
        {"v(o6)",
         SwitchControl::kCurrent,
         {{"IT", 1.02e-3}, {"IH", -0.31e-3}, {"RON", 10}, {"ROFF", 1e6}},
         false},
        {"v(o7)",
         SwitchControl::kCurrent,
         {{"IT", 1.02e-3}, {"IH", 0.31e-3}, {"RON", 10}, {"ROFF", 1e6}},
         true},
    };
    std::string netlist = "switch sweeps\nVC c 0 DC 0\nIC 0 ci DC 0\nVI ci 0 DC 0\nV1 in 0 DC 1\n";
    std::string voltage_outputs, current_outputs;
    int index = 0;
    for (const Instance &s : instances) {
        const std::string n = std::to_string(++index), node = std::string(s.output).substr(2, 2);
        const bool voltage = s.control == SwitchControl::kVoltage;
        netlist += (voltage ? "S" : "W") + n + " in " + node + (voltage ? " c 0" : " VI") + " m" + n +
                   (s.on ? " on\n" : "\n") + "R" + n + " " + node + " 0 1k\n.model m" + n +
                   (voltage ? " sw" : " csw");
        for (const auto &[name, value] : s.card) netlist += " " + name + "=" + simtest::NgspiceNumber(value);
        netlist += "\n";
        (voltage ? voltage_outputs : current_outputs) += std::string(" ") + s.output;
    }
    const struct Sweep {
        const char *line;
        SwitchControl control;
        double start, step;
    } sweeps[] = {{"dc VC 0 2 0.1", SwitchControl::kVoltage, 0, 0.1},
                  {"dc VC 2 0 -0.1", SwitchControl::kVoltage, 2, -0.1},
                  {"dc IC 0 2m 0.1m", SwitchControl::kCurrent, 0, 1e-4},
                  {"dc IC 2m 0 -0.1m", SwitchControl::kCurrent, 2e-3, -1e-4}};
    netlist += ".control\nset numdgt=15\n";
    for (const Sweep &sweep : sweeps)
        netlist += std::string(sweep.line) + "\nprint" +
                   (sweep.control == SwitchControl::kVoltage ? voltage_outputs : current_outputs) +
                   "\nreset\n";
    netlist += "quit\n.endc\n.end\n";
    const simtest::NgspiceRun run = simtest::RunNgspice(netlist);
    ASSERT_TRUE(run.ok) << run.output;

    constexpr int kPoints = 21;
    int compared = 0;
    for (const Instance &s : instances) {
        const SwitchModel model = Model(s.control, s.card);
        const std::vector<std::complex<double>> printed = run.Values(s.output);
        ASSERT_EQ(printed.size(), 2u * kPoints) << s.output << "\n" << run.output;
        int sweep_of_this_control = 0;
        for (const Sweep &sweep : sweeps) {
            if (sweep.control != s.control) continue;
            std::vector<double> controls;
            for (int k = 0; k < kPoints; ++k) controls.push_back(sweep.start + k * sweep.step);
            const std::vector<bool> on = SweepStates(model, controls, s.on);
            for (int k = 0; k < kPoints; ++k) {
                const double g = sim::SwitchConductance(model, on[k], kGmin);
                const double expected = 1e3 / (1e3 + 1 / g);
                const double theirs = printed[sweep_of_this_control * kPoints + k].real();
                EXPECT_NEAR(theirs, expected, 1e-9 * expected)
                    << s.output << " " << sweep.line << " at " << controls[k] << ": ours "
                    << (on[k] ? "on" : "off");
                ++compared;
            }
            ++sweep_of_this_control;
        }
    }
    std::printf("[ switch dc vs ngspice ] %d points of 7 switches, swept up and down\n", compared);
}

// An operating point with the control inside the band: S keeps its initial
// condition, W falls back to the zeroed history and is off even with ON.
TEST(SwitchNgspice, OperatingPointInsideTheBand) {
    SKIP_WITHOUT_NGSPICE();
    const simtest::NgspiceRun run = simtest::RunNgspice(
        "band\nVC c 0 DC 1.2\nIC 0 ci DC 1.2m\nVI ci 0 DC 0\nV1 in 0 DC 1\n"
        "S1 in o1 c 0 sm\nR1 o1 0 1k\nS2 in o2 c 0 sm on\nR2 o2 0 1k\n"
        "W1 in o3 VI cm\nR3 o3 0 1k\nW2 in o4 VI cm on\nR4 o4 0 1k\n"
        ".model sm sw vt=1 vh=0.5 ron=10 roff=1meg\n.model cm csw it=1m ih=0.5m ron=10 roff=1meg\n"
        ".control\nset numdgt=15\nop\nprint v(o1) v(o2) v(o3) v(o4)\nquit\n.endc\n.end\n");
    ASSERT_TRUE(run.ok) << run.output;
    const SwitchModel voltage =
        Model(SwitchControl::kVoltage, {{"VT", 1}, {"VH", 0.5}, {"RON", 10}, {"ROFF", 1e6}});
    const SwitchModel current =
        Model(SwitchControl::kCurrent, {{"IT", 1e-3}, {"IH", 0.5e-3}, {"RON", 10}, {"ROFF", 1e6}});
    const struct {
        const char *output;
        const SwitchModel &model;
        double control;
        bool on;
    } cases[] = {{"v(o1)", voltage, 1.2, false},
                 {"v(o2)", voltage, 1.2, true},
                 {"v(o3)", current, 1.2e-3, false},
                 {"v(o4)", current, 1.2e-3, true}};
    for (const auto &c : cases) {
        const bool on = SweepStates(c.model, {c.control}, c.on)[0];
        const double expected = 1e3 / (1e3 + 1 / sim::SwitchConductance(c.model, on, kGmin));
        const std::vector<std::complex<double>> printed = run.Values(c.output);
        ASSERT_EQ(printed.size(), 1u) << run.output;
        EXPECT_NEAR(printed[0].real(), expected, 1e-9 * expected) << c.output;
    }
}

} // namespace
