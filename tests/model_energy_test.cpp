// Time points, the step clock, switching detection and energy accounting.
#include <cmath>
#include <vector>

#include "model/layout.h"
#include "tests/model_fixture.h"

namespace {

namespace unk = bjt::unk;

// Unknowns with a constant PEL of 10 W and the given base current and VBE.
std::vector<double> Point(int unknowns, double base_current, double vbe = 0.6) {
    std::vector<double> x(static_cast<std::size_t>(unknowns), 0.0);
    x[unk::U_c] = x[unk::U_ci] = 10.0;
    x[unk::I_cc] = 1.0;
    x[unk::U_bi] = vbe;
    x[unk::I_bb] = base_current;
    return x;
}

} // namespace

class ModelEnergyTest : public ModelTest {};

TEST_F(ModelEnergyTest, TimePointsFromTheTimeValue) {
    struct Step {
        double time;
        int new_step, step_count, clock;
        double delta_t;
    };
    const Step steps[] = {
        {0, 0, 0, 0, 0},           {0, 0, 0, 0, 0},
        {1e-6, 1, 1, 1, 1e-6},     {1e-6, 0, 1, 1, 1e-6},
        {2e-6, 1, 2, 0, 1e-6},
        // The host rejected 2e-6 and retries at 1.5e-6: measured from 1e-6.
        {1.5e-6, 0, 2, 0, 0.5e-6}, {2.5e-6, 1, 3, 1, 1e-6},
    };
    host::PluginInstance &inst = Start(host::Family::Transient);
    const bjt::InstanceBlock &b = Block(inst);
    double previous_vbe = 0.0;
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "evaluate " << n << " at " << s.time);
        const double saved_before = b.Ube_old;
        const double vbe = 0.1 * ++n;
        EvaluateAt(inst, Point(inst.UnknownCount(), 0.0, vbe), s.time);
        EXPECT_EQ(s.new_step, b.new_step);
        EXPECT_EQ(s.step_count, b.step_count);
        EXPECT_EQ(s.clock, b.STEP_CLOCK);
        EXPECT_NEAR(s.delta_t, b.DELTA_T, 1e-20);
        EXPECT_EQ(s.time, b.t_last);
        // A new time point keeps VBE as the previous evaluate left it.
        EXPECT_EQ(s.new_step ? previous_vbe : saved_before, b.Ube_old);
        previous_vbe = b.VBE;
    }
}

TEST_F(ModelEnergyTest, StepCountStopsAtOneThousand) {
    host::PluginInstance &inst = Start(host::Family::Dc);
    const std::vector<double> x = Point(inst.UnknownCount(), 0.0);
    for (int k = 1; k <= 1005; ++k) EvaluateAt(inst, x, k * 1e-6);
    EXPECT_EQ(1000, Block(inst).step_count);
}

TEST_F(ModelEnergyTest, EnergyIsCountedFromTheSixthTimePoint) {
    host::PluginInstance &inst = Start(host::Family::Transient);
    const bjt::InstanceBlock &b = Block(inst);
    const std::vector<double> x = Point(inst.UnknownCount(), 0.0);
    for (int k = 1; k <= 10; ++k) {
        EvaluateAt(inst, x, k * 1e-6);
        EvaluateAt(inst, x, k * 1e-6); // a second Newton iteration adds nothing
        if (k == 5) {
            EXPECT_EQ(0.0, b.E_TOT);
        }
    }
    EXPECT_EQ(10.0, b.PEL);
    EXPECT_NEAR(10.0 * 5e-6, b.E_TOT, 1e-18);
    EXPECT_NEAR(5.0, b.P_TOT, 1e-9);
}

TEST_F(ModelEnergyTest, TurnOnAndTurnOffFromBaseCurrentSamples) {
    // One evaluate per time point j at j microseconds; the base current at
    // the end of point j is -1 A up to m = 12, +2 A up to 19, -1 A after.
    auto sample = [](int j) { return j <= 12 ? -1.0 : j <= 19 ? 2.0 : -1.0; };
    struct Expect {
        int j;
        int charge, n_on, n_off;
        double t_switch; // in microseconds
    };
    const Expect expected[] = {
        {13, 0, 0, 0, 0},  {14, 1, 1, 1, 14}, {15, 1, 2, 1, 14}, {16, 1, 3, 1, 14},
        {17, 1, 0, 0, 14}, {21, 1, 0, 0, 14}, {22, 0, 1, 1, 14}, {23, 0, 1, 2, 14},
    };
    host::PluginInstance &inst = Start(host::Family::Transient);
    const bjt::InstanceBlock &b = Block(inst);
    const Expect *next = expected;
    for (int j = 1; j <= 23; ++j) {
        const double energy_before = b.E_SWITCH;
        EvaluateAt(inst, Point(inst.UnknownCount(), sample(j)), j * 1e-6);
        if (j < 14) {
            EXPECT_EQ(0, b.CHARGE) << j;
        }
        if (j == 14) {
            // Recorded at the first evaluate of point m + 2: the period ran
            // from time 0, and the new period starts with this step's energy.
            EXPECT_NEAR(energy_before / 14e-6, b.P_SWITCH, 1e-9);
            EXPECT_NEAR(8 * 10.0 * 1e-6, energy_before, 1e-15); // points 6 to 13
            EXPECT_NEAR(10.0 * 1e-6, b.E_SWITCH, 1e-15);
        }
        if (next != std::end(expected) && next->j == j) {
            SCOPED_TRACE(testing::Message() << "time point " << j);
            EXPECT_EQ(next->charge, b.CHARGE);
            EXPECT_EQ(next->n_on, b.n_on);
            EXPECT_EQ(next->n_off, b.n_off);
            EXPECT_NEAR(next->t_switch * 1e-6, b.t_switch, 1e-18);
            ++next;
        }
    }
    EXPECT_EQ(std::end(expected), next);
}

TEST_F(ModelEnergyTest, ZeroBaseCurrentNeverSwitches) {
    host::PluginInstance &inst = Start(host::Family::Dc);
    for (int j = 1; j <= 20; ++j)
        EvaluateAt(inst, Point(inst.UnknownCount(), j <= 12 ? 0.0 : 2.0), j * 1e-6);
    EXPECT_EQ(0, Block(inst).CHARGE);
    EXPECT_EQ(0.0, Block(inst).t_switch);
}
