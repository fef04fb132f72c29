#include <gtest/gtest.h>

#include <cmath>

#include "model/guards.h"

// The thermal ties short with 1e9 S, the electrical paths with 1e3 S.
TEST(GuardsTest, ConductanceIsTheReciprocalWhereverThatIsFinite) {
    struct Case {
        double r, g, g_path;
    };
    const Case cases[] = {
        {2.0, 0.5, 0.5}, {-4.0, -0.25, -0.25}, {1e-300, 1.0 / 1e-300, 1.0 / 1e-300}, // finite: untouched
        {0.0, 1e9, 1e3}, {-0.0, 1e9, 1e3},         // a zero of either sign is a short circuit
        {1e-320, 1e9, 1e3}, {-1e-320, -1e9, -1e3}, // 1/r overflows: the sign of r stays
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.g, bjt::Conductance(c.r)) << c.r;
        EXPECT_EQ(c.g_path, bjt::PathConductance(c.r)) << c.r;
    }
}

TEST(GuardsTest, ZeroEarlyVoltageMeansNoEarlyEffect) {
    EXPECT_EQ(0.0, bjt::EarlyRatio(5.0, 0.0));
    EXPECT_EQ(0.0, bjt::EarlyRatio(-5.0, -0.0));
    EXPECT_EQ(5.0 / 100.0, bjt::EarlyRatio(5.0, 100.0));
}
