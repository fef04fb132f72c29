#include <gtest/gtest.h>

#include <cmath>

#include "model/guards.h"

TEST(GuardsTest, ConductanceIsTheReciprocalWhereverThatIsFinite) {
    struct Case {
        double r, g;
    };
    const Case cases[] = {
        {2.0, 0.5},  {-4.0, -0.25}, {1e-300, 1.0 / 1e-300}, // finite: untouched
        {0.0, 1e9},  {-0.0, 1e9},                     // a zero of either sign is a short circuit
        {1e-320, 1e9}, {-1e-320, -1e9},               // 1/r overflows: the sign of r stays
    };
    for (const Case &c : cases) EXPECT_EQ(c.g, bjt::Conductance(c.r)) << c.r;
}

TEST(GuardsTest, ZeroEarlyVoltageMeansNoEarlyEffect) {
    EXPECT_EQ(0.0, bjt::EarlyRatio(5.0, 0.0));
    EXPECT_EQ(0.0, bjt::EarlyRatio(-5.0, -0.0));
    EXPECT_EQ(5.0 / 100.0, bjt::EarlyRatio(5.0, 100.0));
}
