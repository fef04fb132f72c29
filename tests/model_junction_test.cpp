// Temperature scaling and the current-controlled junction law.
#include <gtest/gtest.h>

#include <cmath>

#include "model/junction.h"
#include "params/instance.h"
#include "plugin/handlers.h"

namespace {

// Value-initialises the block before the reset, so a field the reset leaves alone is zero. It
// returns by value, so a parameter changed in one test or case never reaches the next.
bjt::InstanceBlock DefaultBlock() {
    bjt::InstanceBlock b{};
    bjt::ResetInstance(b);
    return b;
}

} // namespace

TEST(ModelJunctionLaw, CrossoverOfTheDefaultJunctions) {
    const bjt::InstanceBlock b = DefaultBlock();
    const bjt::TemperatureScale ts = bjt::ScaleTemperature(b);
    const double nVt = 1.35 * ts.Vt;
    struct Case {
        const char *junction;
        double Is, expected_current;
        int expected_updates;
    };
    const Case cases[] = {
        {"base-emitter", ts.Is_be, 3.6e-10, 6},
        {"base-collector", ts.Is_bc, 1.7e-10, 6},
    };
    // Both saturation currents come from one parameter here. The collector junction's is 125 times
    // larger, so its crossover falls lower, at about 0.17 V instead of 0.36 V.
    EXPECT_DOUBLE_EQ(125.0 * ts.Is_be, ts.Is_bc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.junction);
        const bjt::JunctionLaw law{c.Is, nVt, 0.1 * 1e-3};
        const bjt::Crossover x = bjt::SolveCrossover(law);
        // The expected currents are rounded to two digits, hence the 5 % band. The update count
        // below is compared exactly, so a changed start value or stop test shows up there even
        // when the root stays the same.
        EXPECT_NEAR(c.expected_current, x.current, 0.05 * c.expected_current);
        EXPECT_EQ(c.expected_updates, x.updates);
        // The diode law meets the 1e9 ohm line there: the curve is continuous.
        const double diode_voltage = nVt * std::log(x.current / c.Is + 1.0) + law.Rs * x.current;
        EXPECT_NEAR(1e9 * x.current, diode_voltage, 1e-12);
    }
    EXPECT_NEAR(0.36, 1e9 * bjt::SolveCrossover({ts.Is_be, nVt, 1e-4}).current, 0.01);
}

TEST(ModelJunctionLaw, CrossoverStopsAtTwentyUpdates) {
    // A saturation current so large that the diode law starts below the
    // 1e9 ohm line: the lines meet only at 0, which the relative step test
    // never reaches.
    const bjt::Crossover x = bjt::SolveCrossover({1e-6, 0.034, 1e-4});
    // At zero the diode law has a slope of nVt / Is = 0.034 / 1e-6 = 34 kohm, far below 1e9 ohm,
    // so no positive crossing exists. The update limit is what ends the loop.
    EXPECT_EQ(bjt::kCrossoverUpdateLimit, x.updates);
    EXPECT_LT(std::fabs(x.current), 1e-30);
}

TEST(ModelJunctionLaw, ThreeRegimes) {
    const bjt::JunctionLaw law{1e-14, 0.034, 1e-4};
    const double I_x = bjt::SolveCrossover(law).current;
    struct Case {
        double I;
        int regime;
        double V, g, I_lim;
    };
    const double big = 1e-3;
    // The limits belong to the lower regime: I = 0 is off and I = I_x is still ohmic. Off keeps a
    // conductance of 1e-9 although V is 0. For 1 mA the diode row gives V = 0.034 * ln(1e11) +
    // 1e-7, about 0.861 V, and g of about 0.029 S, in which the series resistance has no part.
    const Case cases[] = {
        {-1e-3, bjt::kRegimeOff, 0.0, 1e-9, 0.0},
        {0.0, bjt::kRegimeOff, 0.0, 1e-9, 0.0},
        {1e-12, bjt::kRegimeOhmic, 1e9 * 1e-12, 1e-9, 1e-12},
        {I_x, bjt::kRegimeOhmic, 1e9 * I_x, 1e-9, I_x},
        {big, bjt::kRegimeDiode, 0.034 * std::log(big / 1e-14 + 1.0) + 1e-4 * big,
         (1e-14 + big) / 0.034, big},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.I);
        const bjt::JunctionPoint p = bjt::JunctionVoltage(c.I, law, I_x);
        EXPECT_EQ(c.regime, p.regime);
        EXPECT_DOUBLE_EQ(c.V, p.V);
        EXPECT_DOUBLE_EQ(c.g, p.g);
        EXPECT_EQ(c.I_lim, p.I_lim);
    }
    // Just above the crossover the diode law takes over continuously.
    const double above = std::nextafter(I_x, 1.0);
    // One representable step above I_x is enough to change the regime, while the voltage may move
    // only by the solver's leftover error.
    EXPECT_EQ(bjt::kRegimeDiode, bjt::JunctionVoltage(above, law, I_x).regime);
    EXPECT_NEAR(1e9 * I_x, bjt::JunctionVoltage(above, law, I_x).V, 1e-9);
}

TEST(ModelJunctionLaw, TemperatureScaling) {
    struct Case {
        double tempamb, temp0, BI0;
        double expected_is_be; // relative to ISAT0_BJT; < 0: only "greater than 1"
        double expected_bc_over_be;
    };
    const Case cases[] = {
        {20, 20, 2, 1.0, 125.0},
        {55.5, 55.5, 2, 1.0, 125.0},
        {20, 20, 0, 1.0, 1.0},   // no division by a zero inverse gain
        {20, 20, -3, 1.0, 1.0},
        {80, 20, 2, -1.0, 125.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempamb << " " << c.temp0 << " " << c.BI0);
        bjt::InstanceBlock b = DefaultBlock();
        b.param[bjt::slot::TEMPAMB].value = c.tempamb;
        b.param[bjt::slot::TEMP0].value = c.temp0;
        b.param[bjt::slot::BI0].value = c.BI0;
        // Differs from the 1e-14 of the other junctions, so using the wrong parameter for Is_fd
        // would fail.
        b.param[bjt::slot::ISAT0_FWD].value = 3e-13;
        const bjt::TemperatureScale ts = bjt::ScaleTemperature(b);
        // Vt follows the ambient temperature, not TEMP0: 20 degC gives 8.616e-5 * 293.15, about
        // 25.3 mV.
        EXPECT_DOUBLE_EQ(8.616e-5 * (c.tempamb + 273.15), ts.Vt);
        if (c.expected_is_be > 0) {
            EXPECT_EQ(1e-14 * c.expected_is_be, ts.Is_be); // exactly, at T = T0
            EXPECT_EQ(3e-13, ts.Is_fd);
        } else {
            EXPECT_GT(ts.Is_be, 1e-14);
            EXPECT_GT(ts.Is_fd, 3e-13);
        }
        // Both currents must scale by the same temperature factor, so the ratio is still 125 in
        // the 80 degC case. A BI0 of zero or below gives a ratio of 1.
        EXPECT_DOUBLE_EQ(c.expected_bc_over_be, ts.Is_bc / ts.Is_be);
    }
}

TEST(ModelJunctionLaw, JunctionTemperatureDoesNotScaleTheSaturationCurrents) {
    bjt::InstanceBlock b = DefaultBlock();
    const bjt::TemperatureScale before = bjt::ScaleTemperature(b);
    // These are results of the thermal network, not parameters. Scaling must ignore them, so the
    // comparisons below are exact.
    b.TEMPJNCT = b.TEMPINTR = b.TEMPC = 140.0;
    const bjt::TemperatureScale after = bjt::ScaleTemperature(b);
    EXPECT_EQ(before.Is_be, after.Is_be);
    EXPECT_EQ(before.Vt, after.Vt);
}
