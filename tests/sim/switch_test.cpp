// The S and W elements in circuits: hysteresis over triangles of voltage
// and current in a transient and the operating point's state in AC, each
// against ngspice; and a point the transient takes back, which must not
// count as the switch's history.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "circuit_harness.h"
#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

std::vector<double> Real(const std::vector<std::complex<double>> &values) {
    std::vector<double> out;
    for (const auto &v : values) out.push_back(v.real());
    return out;
}

// The times of the first points in a new state, and the levels.
struct Switching {
    std::vector<double> times;
    double on = NAN, off = NAN;
};
Switching Edges(const std::vector<double> &t, const std::vector<double> &v) {
    Switching s;
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (std::fabs(v[k] - v[k - 1]) > 1) s.times.push_back(t[k]);
        (v[k] > 1 ? s.on : s.off) = v[k];
    }
    return s;
}

// Two triangles from 0 to 2 V (S) and 0 to 2 mA (W), 1 ms up and 1 ms
// down, against thresholds of 1 with hysteresis 0.3 of either sign; each
// switch puts 5 V on 1 kohm through 10 ohm on, 1 Mohm off.
TEST_F(SimTest, SwitchesFollowTheirHysteresisAsNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        "hysteresis\nVC c 0 PWL(0 0 1m 2 2m 0 3m 2 4m 0)\nRC c 0 1k\nV1 in 0 DC 5\n"
        "IW 0 w PWL(0 0 1m 2m 2m 0 3m 2m 4m 0)\nVW w 0 DC 0\n"
        "S1 in o1 c 0 up\nR1 o1 0 1k\nS2 in o2 c 0 down\nR2 o2 0 1k\n"
        "W1 in o3 VW cup\nR3 o3 0 1k\nW2 in o4 VW cdown\nR4 o4 0 1k\n"
        ".model up sw vt=1 vh=0.3 ron=10 roff=1meg\n.model down sw vt=1 vh=-0.3 ron=10 roff=1meg\n"
        ".model cup csw it=1m ih=0.3m ron=10 roff=1meg\n.model cdown csw it=1m ih=-0.3m ron=10 roff=1meg\n";
    const double tmax = 2e-6;
    const simtest::Table ours = ReadCsv(Run(circuit + ".tran 1u 4m 0 2u\n.end\n")[0].csv);
    const simtest::NgspiceRun theirs = simtest::RunNgspice(
        circuit + ".control\nset numdgt=15\nset width=400\ntran 1u 4m 0 2u\nprint v(o1) v(o2) v(o3) v(o4)\nquit\n"
                  ".endc\n.end\n");
    ASSERT_TRUE(theirs.ok) << theirs.output;
    // Positive hysteresis turns on at 1.3 going up and off at 0.7 going
    // down; negative on at 0.7 entering the band from below, off at 1.3
    // entering it from above. The control is at level L, going up, at
    // t0 + L/2 ms, going down at t0 + (2 - L)/2 ms.
    const struct {
        const char *output;
        double on_level, off_level;
    } cases[] = {{"v(o1)", 1.3, 0.7}, {"v(o2)", 0.7, 1.3}, {"v(o3)", 1.3, 0.7}, {"v(o4)", 0.7, 1.3}};
    const double on = 5 * 1e3 / (1e3 + 10), off = 5 * 1e3 / (1e3 + 1e6);
    double worst_time = 0;
    for (const auto &c : cases) {
        const Switching a = Edges(ours.Column("time"), ours.Column(c.output));
        const Switching b = Edges(Real(theirs.Values("time")), Real(theirs.Values(c.output)));
        const std::vector<double> exact = {(c.on_level / 2) * 1e-3, (1 + (2 - c.off_level) / 2) * 1e-3,
                                           (2 + c.on_level / 2) * 1e-3, (3 + (2 - c.off_level) / 2) * 1e-3};
        ASSERT_EQ(a.times.size(), exact.size()) << c.output;
        ASSERT_EQ(b.times.size(), exact.size()) << c.output;
        for (std::size_t k = 0; k < exact.size(); ++k) {
            EXPECT_GE(a.times[k], exact[k]) << c.output << " edge " << k;
            EXPECT_LE(a.times[k], exact[k] + tmax) << c.output << " edge " << k;
            EXPECT_NEAR(a.times[k], b.times[k], tmax) << c.output << " edge " << k;
            worst_time = std::max(worst_time, std::fabs(a.times[k] - b.times[k]));
        }
        EXPECT_NEAR(a.on, on, 1e-9 * on) << c.output;
        EXPECT_NEAR(a.off, off, 1e-9 * off) << c.output;
        EXPECT_NEAR(b.on, on, 1e-9 * on) << c.output;
        EXPECT_NEAR(b.off, off, 1e-9 * off) << c.output;
    }
    std::printf("[ switch transient vs ngspice ] 16 edges, largest time difference %.3g us\n", worst_time * 1e6);
}

// Controls inside the band at the operating point: S keeps its initial
// condition, W falls back to the zeroed history and is off even with ON.
// The AC analysis sees the state the operating point ended in: with DC 1
// and AC 1 on the supply, each AC magnitude is the operating point's
// voltage. (ngspice's own AC shows every switch off: its small-signal load
// takes the state of an accepted point, which its AC analysis never has.)
TEST_F(SimTest, SwitchOperatingPointStateReachesAc) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        "band\nVC c 0 DC 1.2\nIC 0 ci DC 1.2m\nVI ci 0 DC 0\nV1 in 0 DC 1 AC 1\n"
        "S1 in o1 c 0 sm\nR1 o1 0 1k\nS2 in o2 c 0 sm on\nR2 o2 0 1k\n"
        "W1 in o3 VI cm\nR3 o3 0 1k\nW2 in o4 VI cm on\nR4 o4 0 1k\n"
        ".model sm sw vt=1 vh=0.5 ron=10 roff=1meg\n.model cm csw it=1m ih=0.5m ron=10 roff=1meg\n";
    const simtest::Table ours = ReadCsv(Run(circuit + ".ac lin 1 1k 1k\n.end\n")[0].csv);
    const simtest::NgspiceRun theirs = simtest::RunNgspice(
        circuit + ".control\nset numdgt=15\nop\nprint v(o1) v(o2) v(o3) v(o4)\nquit\n.endc\n.end\n");
    ASSERT_TRUE(theirs.ok) << theirs.output;
    const double on = 1e3 / (1e3 + 10), off = 1e3 / (1e3 + 1e6);
    const struct {
        const char *output;
        double expected;
    } cases[] = {{"o1", off}, {"o2", on}, {"o3", off}, {"o4", off}};
    for (const auto &c : cases) {
        const std::vector<std::complex<double>> printed = theirs.Values(std::string("v(") + c.output + ")");
        ASSERT_EQ(printed.size(), 1u) << theirs.output;
        EXPECT_NEAR(printed[0].real(), c.expected, 1e-9 * c.expected) << c.output;
        EXPECT_NEAR(ours.Column(std::string("vm(") + c.output + ")")[0], c.expected, 1e-9 * c.expected)
            << c.output;
    }
}

// The switch as the transient loads it: points accepted at times 0, 1 and
// 2 with the control rising, one at 3 where it turned on; then the
// transient solves again from 2 (it took 3 back). The state there is the
// one accepted at 2, and the step limit follows the control's last rate.
TEST(SwitchDevice, APointTakenBackIsNoLongerItsHistory) {
    auto b = simtest::BuildCircuit("taken back\nS1 a 0 c 0 sm\nRA a 0 1k\nRC c 0 1k\n"
                                   ".model sm sw vt=1 vh=0.3 ron=1 roff=1meg\n.op\n.end\n");
    b->ctx.transient = true;
    const int a = b->Unknown("v(a)");
    auto conductance = [&] { return b->Jacobian(a, a) - 1e-3; };
    auto point = [&](double time, double control) {
        b->ctx.time = time;
        b->Set("v(c)", control);
        for (int iteration = 0; iteration < 3; ++iteration) {
            b->ctx.iteration = iteration;
            ASSERT_TRUE(b->Load());
        }
        b->circuit.Accept(b->x.data());
        b->ctx.after_accepted = true;
    };
    point(0, 0.0);
    point(1, 0.5);
    point(2, 0.9);
    // Three quarters of the way to 1.3 V plus 0.05 V, at 0.4 V per unit.
    EXPECT_NEAR(b->circuit.StepLimit(), (0.4 * 0.75 + 0.05) / 0.4, 1e-12);
    point(3, 1.5);
    EXPECT_NEAR(conductance(), 1.0, 1e-9);
    EXPECT_TRUE(std::isinf(b->circuit.StepLimit())); // on and rising: no threshold ahead
    // Again from 2, to 2.5 inside the band: off, as at 2.
    b->ctx.time = 2.5;
    b->ctx.iteration = 0;
    b->Set("v(c)", 1.2);
    ASSERT_TRUE(b->Load());
    EXPECT_NEAR(conductance(), 1e-6, 1e-12);
}

} // namespace
