// The integration formulas as units: each must differentiate exactly the
// polynomials of its order, and the divided differences that measure the
// truncation error must read the leading coefficient of a polynomial.
#include <gtest/gtest.h>

#include <cmath>

#include "host/sim/analyses/integrator.h"

namespace {

using sim::IntegrationFormula;
using sim::Integrator;

// s(t) = c0 + c1 t + c2 t^2 (+ c3 t^3) and its derivative.
struct Polynomial {
    double c[4];
    double At(double t) const { return c[0] + t * (c[1] + t * (c[2] + t * c[3])); }
    double Rate(double t) const { return c[1] + t * (2 * c[2] + t * 3 * c[3]); }
};

TEST(Integrator, RateIsExactUpToTheFormulasOrder) {
    const struct {
        IntegrationFormula formula;
        Polynomial s;
    } cases[] = {
        {IntegrationFormula::Euler, {{1.5, -2.0, 0, 0}}},
        {IntegrationFormula::Trap, {{0.3, 4.0, -7.0, 0}}},
        {IntegrationFormula::Gear2, {{-2.0, 1.0, 3.0, 0}}},
    };
    for (const auto &c : cases)
        for (const double ratio : {1.0, 0.25, 3.0}) { // this step over the one before
            const double t1 = 0.7, h_prev = 0.2, t0 = t1 + h_prev, h = ratio * h_prev, t = t0 + h;
            const double alpha = Integrator::Alpha(c.formula, h, h_prev);
            const double hat = Integrator::Hat(c.formula, h, h_prev, c.s.At(t0), c.s.At(t1), c.s.Rate(t0));
            EXPECT_NEAR(alpha * (c.s.At(t) - hat), c.s.Rate(t), 1e-9 * (1 + std::fabs(c.s.Rate(t))))
                << "formula " << static_cast<int>(c.formula) << ", h/h_prev " << ratio;
        }
}

TEST(Integrator, DividedDifferencesReadTheLeadingCoefficient) {
    const Polynomial quadratic{{1.0, -3.0, 2.5, 0}}, cubic{{0.5, 1.0, -2.0, 4.0}};
    const double t_hist[3] = {0.9, 0.6, 0.1}, t = 1.3;
    double s_quadratic[3], s_cubic[3];
    for (int i = 0; i < 3; ++i) s_quadratic[i] = quadratic.At(t_hist[i]), s_cubic[i] = cubic.At(t_hist[i]);
    EXPECT_NEAR(Integrator::DividedDifference(1, t, quadratic.At(t), t_hist, s_quadratic), 2.5, 1e-12);
    EXPECT_NEAR(Integrator::DividedDifference(2, t, cubic.At(t), t_hist, s_cubic), 4.0, 1e-11);
    // The error grows as h^(k+1) with the formula's constant.
    EXPECT_DOUBLE_EQ(Integrator::TruncationErrorFactor(IntegrationFormula::Trap, 2, 0.1), 0.5 * 1e-3);
    EXPECT_DOUBLE_EQ(Integrator::TruncationErrorFactor(IntegrationFormula::Gear2, 2, 0.1), 4.0 / 3.0 * 1e-3);
    EXPECT_DOUBLE_EQ(Integrator::TruncationErrorFactor(IntegrationFormula::Euler, 1, 0.1), 1e-2);
}

} // namespace
