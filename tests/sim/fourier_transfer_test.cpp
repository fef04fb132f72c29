// .four and .tf: the Fourier sum of a signal whose harmonics are known, the
// files and lines a transient's .four writes, the transfer function and
// resistances of a network solved by hand, and the lines refused.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/output/fourier.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

constexpr double kPi = 3.14159265358979323846;

// 0.3 + sin(wt) + 0.2 sin(3wt + 30°) + 0.05 cos(5wt), sampled over 2.5
// periods: the last one is analysed, whatever came before.
TEST(Fourier, HarmonicsOfAKnownSignal) {
    const double f = 1e3;
    std::vector<double> t, y;
    for (int k = 0; k <= 25000; ++k) {
        const double time = k * 2.5 / f / 25000, w = 2 * kPi * f * time;
        t.push_back(time);
        y.push_back(0.3 + std::sin(w) + 0.2 * std::sin(3 * w + kPi / 6) + 0.05 * std::cos(5 * w));
    }
    sim::FourierResult r;
    std::string problem;
    ASSERT_TRUE(sim::AnalyseFourier(t, y, f, &r, &problem)) << problem;
    // The sum of the grid is exact for these harmonics; what differs is the
    // interpolation between time points.
    EXPECT_NEAR(r.magnitude[0], 0.3, 1e-6);
    EXPECT_NEAR(r.magnitude[1], 1.0, 1e-6);
    EXPECT_NEAR(r.magnitude[3], 0.2, 1e-6);
    EXPECT_NEAR(r.magnitude[5], 0.05, 1e-6);
    EXPECT_NEAR(r.magnitude[2], 0.0, 1e-6);
    // The last period starts half a period in: the fundamental's phase is
    // 180°, the third harmonic's 30° + 3 x 180°, the fifth's 90° + 5 x 180°.
    EXPECT_NEAR(std::fabs(r.phase[1]), 180, 1e-3);
    EXPECT_NEAR(r.phase[3], 30 - 180, 1e-3);
    EXPECT_NEAR(r.phase[5], 90 - 180, 1e-3);
    EXPECT_NEAR(r.norm_magnitude[3], 0.2, 1e-6);
    EXPECT_DOUBLE_EQ(r.frequency[9], 9e3);
    EXPECT_NEAR(r.thd, 100 * std::hypot(0.2, 0.05), 1e-4);

    t.resize(9000); // 0.9 periods
    y.resize(9000);
    EXPECT_FALSE(sim::AnalyseFourier(t, y, f, &r, &problem));
    EXPECT_NE(problem.find("less than one period of 1000 Hz"), std::string::npos) << problem;
}

// A transient's .four: printed as ngspice prints it, the same text in
// tran.four.txt and the numbers in tran.four.csv; v(a,b) is v(a) - v(b).
TEST_F(SimTest, TransientFourierIsPrintedAndWritten) {
    const auto out = Run("four\nV1 a 0 SIN(0 2 1k)\nR1 a b 1k\nR2 b 0 1k\n.tran 2u 2m 0 2u\n"
                         ".four 1k v(a,b) i(V1)\n.end\n");
    const std::string stem = out[0].csv.substr(0, out[0].csv.size() - 4);
    std::ifstream in(stem + ".four.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Fourier analysis for v(a,b):\n  No. Harmonics: 10, THD: "), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Harmonic Frequency   Magnitude   Phase       Norm. Mag   Norm. Phase\n"
                              "-------- ---------   ---------   -----       ---------   -----------\n"
                              " 0       0           "),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\n 1       1000        0.9999"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Fourier analysis for i(v1):"), std::string::npos);
    // A row per vector and harmonic; v(a,b) quoted for its comma.
    std::ifstream csv(stem + ".four.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "vector,harmonic,frequency,magnitude,phase,norm_magnitude,norm_phase,thd");
    EXPECT_EQ(lines[2].rfind("\"v(a,b)\",1,1000,0.9999", 0), 0u) << lines[2];
    EXPECT_EQ(lines[12].rfind("i(v1),1,1000,0.000999", 0), 0u) << lines[12];
}

// A divider with a VCCS: every value follows from the resistors.
TEST_F(SimTest, TransferFunctionsOfANetworkSolvedByHand) {
    const std::string circuit = "tf\nV1 in 0 DC 1\nR1 in a 1k\nR2 a 0 3k\nG1 0 b a 0 2m\nR3 b 0 500\n"
                                "I1 0 b DC 1m\nVm b c 0\nR4 c 0 250\n";
    const auto out = Run(circuit + ".tf v(b) V1\n.tf v(a,b) I1\n.tf i(Vm) I1\n.end\n");
    ASSERT_EQ(out.size(), 3u);
    const double rb = 500.0 * 250 / 750; // b's resistance to ground
    const struct {
        const char *input, *output;
        double transfer, input_resistance, output_resistance;
    } expected[] = {
        {"v1#input_impedance", "output_impedance_at_v(b)", 0.75 * 2e-3 * rb, 4e3, rb},
        // I1 drives b only; a does not move, b by rb per A
        // a 1 A into a and out of b: a rises by 750, G1 puts 1.5 A of it into b
        {"i1#input_impedance", "output_impedance_at_v(a,b)", -rb, rb, 750 - rb * (2e-3 * 750 - 1)},
        // the current through Vm of a 1 A into b; in series with Vm, R3 and R4
        {"i1#input_impedance", "vm#output_impedance", 500.0 / 750, rb, 250 + 500},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        // The columns in ngspice's order: the transfer function, the input's
        // resistance, the output's (whose name may hold a comma).
        std::ifstream in(out[k].csv);
        std::string header;
        std::getline(in, header);
        EXPECT_EQ(header.rfind(std::string("transfer_function,") + expected[k].input + ",", 0), 0u) << header;
        EXPECT_NE(header.find(expected[k].output), std::string::npos) << header;
        const std::vector<double> values = ReadCsv(out[k].csv).rows.at(0);
        ASSERT_EQ(values.size(), 3u);
        EXPECT_NEAR(values[0], expected[k].transfer, 1e-9 * std::fabs(expected[k].transfer)) << k;
        EXPECT_NEAR(values[1], expected[k].input_resistance, 1e-9 * expected[k].input_resistance) << k;
        EXPECT_NEAR(values[2], expected[k].output_resistance, 1e-9 * expected[k].output_resistance) << k;
    }
}

TEST_F(SimTest, FourierAndTransferLinesThatAreRefused) {
    const std::string head = "refused\nV1 in 0 SIN(0 1 1k)\nR1 in out 1k\nR2 out 0 1k\n";
    const struct Case {
        const char *lines;
        int line;
        const char *message;
    } cases[] = {
        {".tf v(out)\n.op", 5, ".tf: expected '.tf v(node)|v(node,node)|i(Vname) SOURCE'"},
        {".tf out V1\n.op", 5,
         ".tf: expected '.tf v(node)|v(node,node)|i(Vname) SOURCE', SOURCE a V or I source; 'out' is no "
         "output"},
        {".tf v(out) R1", 5, ".tf: 'R1' is no independent V or I source"},
        {".tf v(nowhere) V1", 5, ".tf: the circuit has no node 'nowhere'"},
        {".tf i(R2) V1", 5, ".tf: 'R2' has no branch current"},
        {".four 0 v(out)\n.tran 1u 1m", 5, ".four: the frequency must be greater than 0"},
        {".four 1k\n.tran 1u 1m", 5, ".four: expected '.four frequency vector ...'"},
        {".four 1k v(nowhere)\n.tran 1u 1m", 5, ".four: no result column 'v(nowhere)' in the tran results"},
        {".four 1k v(out)\n.tran 1u 0.5m", 5,
         ".four v(out): the transient spans 0.0005 s, less than one period"},
    };
    for (const Case &c : cases) ExpectRefused(head + c.lines + "\n.end\n", c.line, c.message, c.lines);
}

} // namespace
