// Linear circuits against their closed forms.
#include "sim_fixture.h"

namespace {

using simtest::At;
using simtest::ReadCsv;
using simtest::SimTest;

TEST_F(SimTest, DividerOperatingPointAndSweep) {
    const auto out = Run("divider\nV1 in 0 DC 10\nR1 in mid 1k\nR2 mid 0 3k\nI1 mid 0 1m\n.op\n.dc V1 0 10 2.5\n.end\n");
    ASSERT_EQ(out.size(), 2u);
    const simtest::Table op = ReadCsv(out[0].csv);
    // Thevenin: 7.5 V behind 750 ohm, loaded by 1 mA.
    EXPECT_NEAR(op.Column("v(mid)")[0], 7.5 - 0.75, 1e-8); // gmin: 1e-12 S at every node
    EXPECT_NEAR(op.Column("i(V1)")[0], -(10 - 6.75) / 1e3, 1e-10);
    const simtest::Table dc = ReadCsv(out[1].csv);
    const std::vector<double> v1 = dc.Column("V1"), mid = dc.Column("v(mid)");
    ASSERT_EQ(v1.size(), 5u);
    for (std::size_t i = 0; i < v1.size(); ++i) EXPECT_NEAR(mid[i], 0.75 * v1[i] - 0.75, 1e-8);
}

// m= puts copies in parallel: R/m, C*m, L/m. Each pair of circuits must
// give the same curves, the single element written at its parallel value.
TEST_F(SimTest, MultiplicityActsAsParallelCopies) {
    const std::string drive = "V1 in 0 PULSE(0 1 10u 0 0 1 2)\n.options reltol=1e-6\n.tran 1u 200u\n.end\n";
    const struct {
        const char *with_m, *parallel;
    } cases[] = {
        {"R1 in out 2k m=2\nC1 out 0 10n m=5\n", "R1 in out 1k\nC1 out 0 50n\n"},
        {"R1 in out 100\nL1 out 0 4m m=4\n", "R1 in out 100\nL1 out 0 1m\n"},
    };
    for (const auto &c : cases) {
        const simtest::Table a = ReadCsv(Run(std::string("m\n") + c.with_m + drive)[0].csv);
        const simtest::Table b = ReadCsv(Run(std::string("p\n") + c.parallel + drive)[0].csv);
        const std::vector<double> t = b.Column("time"), v = b.Column("v(out)");
        for (double probe : {20e-6, 60e-6, 150e-6})
            EXPECT_NEAR(At(a.Column("time"), a.Column("v(out)"), probe), At(t, v, probe), 1e-6) << c.with_m;
    }
}

// With uic there is no operating point: the t = 0 row is the circuit
// solved around the initial conditions (L1's 10 mA through R1; C1 at 2 V;
// C2, without IC, at 0 V across it), and the decays follow from there.
TEST_F(SimTest, UicStartsFromTheSolvedInitialConditions) {
    const auto out = Run("uic\nL1 a 0 1m IC=10m\nR1 a 0 10\nC1 b 0 1u IC=2\nR2 b c 1k\nR3 c 0 1k\n"
                         "C2 c d 1n\nR4 d 0 1k\n.options reltol=1e-6\n.tran 1u 20u uic\n.end\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    EXPECT_EQ(r.Column("time")[0], 0.0);
    EXPECT_DOUBLE_EQ(r.Column("i(L1)")[0], 0.01);
    EXPECT_NEAR(r.Column("v(a)")[0], -0.1, 1e-12);
    EXPECT_NEAR(r.Column("v(b)")[0], 2.0, 1e-12);
    EXPECT_NEAR(r.Column("v(c)")[0], 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(r.Column("v(d)")[0], 2.0 / 3.0, 1e-12);
    const std::vector<double> t = r.Column("time"), i = r.Column("i(L1)");
    for (double probe : {5e-6, 15e-6}) EXPECT_NEAR(At(t, i, probe), 0.01 * std::exp(-probe * 10 / 1e-3), 1e-7);
}

// Values written as expressions, and .params defined from others, follow a
// .dc sweep of the .param they depend on: R1 = rb and R2 = 2 rb keep v(b)
// at 2/3 while the current falls as 1/(3 rb).
TEST_F(SimTest, ExpressionValuesFollowASweptParam) {
    const auto out = Run("expr\n.param rb=1k rg={2*rb}\nV1 a 0 1\nR1 a b {rg/2}\nR2 b 0 {rg}\n.dc rb 1k 3k 1k\n.end\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> rb = r.Column("rb"), vb = r.Column("v(b)"), i = r.Column("i(V1)");
    ASSERT_EQ(rb.size(), 3u);
    for (std::size_t k = 0; k < rb.size(); ++k) {
        EXPECT_NEAR(vb[k], 2.0 / 3.0, 1e-12);
        EXPECT_NEAR(i[k], -1.0 / (3 * rb[k]), 1e-15);
    }
}

// A waveform's arguments follow the .params they name as element values
// do: the operating point of a source without a DC value is its waveform
// at t = 0, PULSE's v1 here.
TEST_F(SimTest, WaveformArgumentsFollowASweptParam) {
    const auto out = Run("pulse\n.param v0=1\nV1 a 0 PULSE({v0} 5 1u)\nR1 a 0 1k\nV2 b 0 SIN(v0 1 1k)\nR2 b 0 1k\n"
                         ".dc v0 0 2 1\n.end\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    EXPECT_EQ(r.Column("v(a)"), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(r.Column("v(b)"), (std::vector<double>{0, 1, 2}));
}

// RC charging through a step at a breakpoint: the curve and its time
// constant, and independence from the printing step.
TEST_F(SimTest, RcStepFollowsItsTimeConstant) {
    const std::string circuit = "rc\nV1 in 0 PULSE(0 1 1m 1n 1n 10 20)\nR1 in out 1k\nC1 out 0 1u\n.options reltol=1e-5 trtol=1\n";
    const auto coarse = Run(circuit + ".tran 100u 8m\n.end\n");
    const auto fine = Run(circuit + ".tran 1u 8m\n.end\n");
    const simtest::Table a = ReadCsv(coarse[0].csv), b = ReadCsv(fine[0].csv);
    const std::vector<double> t = a.Column("time"), v = a.Column("v(out)");
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double exact = t[i] <= 1e-3 ? 0.0 : 1.0 - std::exp(-(t[i] - 1e-3) / 1e-3);
        EXPECT_NEAR(v[i], exact, 2e-4) << "t = " << t[i];
    }
    // The time at which 1 - 1/e is reached is tau after the step.
    double crossing = 0;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (v[i - 1] < 1 - std::exp(-1.0) && v[i] >= 1 - std::exp(-1.0))
            crossing = t[i - 1] + (t[i] - t[i - 1]) * (1 - std::exp(-1.0) - v[i - 1]) / (v[i] - v[i - 1]);
    EXPECT_NEAR(crossing - 1e-3, 1e-3, 2e-6);
    for (double probe : {1.5e-3, 3e-3, 7e-3})
        EXPECT_NEAR(At(t, v, probe), At(b.Column("time"), b.Column("v(out)"), probe), 1e-4);
}

// Series RLC rung by a step: ring frequency of the damped oscillator.
TEST_F(SimTest, RlcRingsAtItsDampedFrequency) {
    for (const char *method : {"dampedtrap", "trap", "gear2"}) {
        const auto out = Run(std::string("rlc\nV1 in 0 PWL(0 0 1u 1)\nR1 in a 2\nL1 a b 1m\nC1 b 0 1u\n"
                                         ".options reltol=1e-5 trtol=1 method=") + method + "\n.tran 1u 1m\n.end\n");
        const simtest::Table r = ReadCsv(out[0].csv);
        const std::vector<double> t = r.Column("time"), v = r.Column("v(b)");
        std::vector<double> upward; // crossings of the final value, going up
        for (std::size_t i = 1; i < t.size(); ++i)
            if (v[i - 1] < 1.0 && v[i] >= 1.0)
                upward.push_back(t[i - 1] + (t[i] - t[i - 1]) * (1.0 - v[i - 1]) / (v[i] - v[i - 1]));
        ASSERT_GE(upward.size(), 4u) << method;
        const double period = (upward.back() - upward.front()) / static_cast<double>(upward.size() - 1);
        const double w0 = 1 / std::sqrt(1e-3 * 1e-6), damping = 2 / (2 * 1e-3);
        const double expected = 2 * M_PI / std::sqrt(w0 * w0 - damping * damping);
        EXPECT_NEAR(period / expected, 1.0, 1e-3) << method;
    }
}

TEST_F(SimTest, RcLowPassMagnitudePhaseAndCorner) {
    const auto out = Run("lowpass\nV1 in 0 AC 1\nR1 in out 1k\nC1 out 0 1u\n.ac dec 50 1 100k\n.end\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> f = r.Column("frequency"), vm = r.Column("vm(out)"), vp = r.Column("vp(out)");
    const double fc = 1 / (2 * M_PI * 1e3 * 1e-6);
    ASSERT_EQ(f.size(), 251u);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(vm[i], 1 / std::sqrt(1 + (f[i] / fc) * (f[i] / fc)), 1e-8); // gmin: 1e-12 S
        EXPECT_NEAR(vp[i], -std::atan(f[i] / fc) * 180 / M_PI, 1e-6);
    }
    double corner = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        if (vm[i - 1] >= M_SQRT1_2 && vm[i] < M_SQRT1_2)
            corner = std::exp(std::log(f[i - 1]) + (std::log(f[i]) - std::log(f[i - 1])) *
                                                       (M_SQRT1_2 - vm[i - 1]) / (vm[i] - vm[i - 1]));
    EXPECT_NEAR(corner / fc, 1.0, 1e-3);
}

// Step control: corners of a PWL source are hit exactly, the sharp corner
// makes the truncation error reject steps, and each rejected step is retried
// smaller until it passes; time always advances.
TEST_F(SimTest, StepControlHitsCornersAndRetriesRejectedSteps) {
    const auto out = Run("corners\nV1 in 0 PWL(0 0 0.37m 0 0.3701m 1 1.234m 1 1.3m -1)\n"
                         "R1 in out 1k\nC1 out 0 100n\n.tran 10u 2m\n.end\n");
    const sim::AnalysisOutput &o = out[0];
    EXPECT_GT(o.tran.rejected_lte, 0);
    EXPECT_EQ(o.tran.accepted + 1, o.rows);
    const std::vector<double> t = ReadCsv(o.csv).Column("time");
    for (std::size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]);
    for (double corner : {0.37e-3, 0.3701e-3, 1.234e-3, 1.3e-3, 2e-3}) {
        bool hit = false;
        for (double ti : t) hit |= std::fabs(ti - corner) <= 1e-15;
        EXPECT_TRUE(hit) << "corner " << corner;
    }
    // No step exceeds the default cap of a fiftieth of the run.
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LE(t[i] - t[i - 1], 2e-3 / 50 * (1 + 1e-9));
}

TEST_F(SimTest, InductorCurrentAndParameters) {
    // i(L) rises to V/R with tau = L/R; R and the source follow .param values.
    const auto out = Run("rl\n.param rval=10 vs=5\nV1 in 0 DC vs PWL(0 0 1n 5)\nR1 in a rval\nL1 a 0 10m\n"
                         ".options reltol=1e-5\n.tran 10u 5m\n.end\n");
    const simtest::Table r = ReadCsv(out[0].csv);
    const std::vector<double> t = r.Column("time"), i = r.Column("i(L1)");
    for (double probe : {1e-3, 2e-3, 4e-3})
        EXPECT_NEAR(At(t, i, probe), 0.5 * (1 - std::exp(-probe / 1e-3)), 2e-4);
}

} // namespace
