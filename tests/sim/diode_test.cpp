// The D element in circuits, against ngspice running the same netlist: DC
// sweeps through forward bias, reverse bias and breakdown and over
// temperature, a rectifier, the reverse recovery of the transit-time
// charge, and the small-signal admittance at an operating point.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using simtest::At;
using simtest::ReadCsv;
using simtest::SimTest;

// Both simulators to far below the differences looked for.
const char *const kTight = ".options reltol=1e-10 abstol=1e-20 vntol=1e-15\n";

std::vector<double> Real(const std::vector<std::complex<double>> &values) {
    std::vector<double> out;
    for (const auto &v : values) out.push_back(v.real());
    return out;
}

// Runs ngspice on the circuit with one analysis and prints the vectors.
simtest::NgspiceRun Ngspice(const std::string &circuit, const std::string &analysis, const std::string &vectors) {
    simtest::NgspiceRun run = simtest::RunNgspice(circuit + ".control\nset numdgt=15\n" + analysis + "\nprint " +
                                                  vectors + "\nquit\n.endc\n.end\n");
    EXPECT_TRUE(run.ok) << run.output;
    return run;
}

// Four diodes behind 10 ohm, with RS and breakdown: one plain, one with
// area= and OFF, one with m= and its own temperature, one with a leading
// area and a temperature offset. Swept from breakdown to forward, then
// over temperature (which the temp= diode does not follow).
TEST_F(SimTest, DiodeSweepsMatchNgspiceFromBreakdownToForwardAndOverTemperature) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit = std::string("diode sweeps\nV1 a 0 DC 0.7\n") +
                                "R1 a b 10\nD1 b 0 dm\nR2 a c 10\nD2 c 0 dm area=2 off\n"
                                "R3 a d 10\nD3 d 0 dm m=2 temp=100\nR4 a e 10\nD4 e 0 dm 3 dtemp=-30\n"
                                ".model dm d is=1e-14 n=1.05 rs=1 bv=5 ibv=1m nbv=1.5 cjo=1p tt=1n\n" +
                                kTight;
    const struct {
        const char *ours, *ngspice, *sweep;
    } sweeps[] = {{".dc V1 -6 2 0.3", "dc V1 -6 2 0.3", "v-sweep"},
                  {".dc TEMP -40 120 40", "dc temp -40 120 40", "temp-sweep"}};
    const char *nodes[] = {"v(b)", "v(c)", "v(d)", "v(e)"};
    double worst = 0;
    for (const auto &s : sweeps) {
        const simtest::Table ours = ReadCsv(Run(circuit + s.ours + "\n.end\n")[0].csv);
        const simtest::NgspiceRun theirs = Ngspice(circuit, s.ngspice, "v(b) v(c) v(d) v(e)");
        for (const char *node : nodes) {
            const std::vector<double> a = ours.Column(node), b = Real(theirs.Values(node));
            ASSERT_EQ(a.size(), b.size()) << s.ours << " " << node << "\n" << theirs.output;
            for (std::size_t k = 0; k < a.size(); ++k) {
                const double difference = std::fabs(a[k] - b[k]);
                worst = std::max(worst, difference / std::max(std::fabs(b[k]), 1e-3));
                EXPECT_LT(difference, 1e-9 * std::fabs(b[k]) + 1e-12)
                    << s.ours << " point " << k << " " << node << ": ours " << a[k] << ", ngspice " << b[k];
            }
        }
    }
    std::printf("[ diode dc vs ngspice ] largest relative difference %.2g\n", worst);
}

// The largest difference of ours, interpolated at ngspice's time points,
// from ngspice's values, over the largest magnitude of the waveform.
double WaveformDifference(const simtest::Table &ours, const std::string &column, const simtest::NgspiceRun &theirs,
                          const std::string &vector, double from = 0, double to = 1e300) {
    const std::vector<double> t = ours.Column("time"), y = ours.Column(column);
    const std::vector<double> nt = Real(theirs.Values("time")), ny = Real(theirs.Values(vector));
    EXPECT_EQ(nt.size(), ny.size());
    EXPECT_GT(nt.size(), 100u) << theirs.output;
    double largest = 0, worst = 0;
    for (double v : ny) largest = std::max(largest, std::fabs(v));
    for (std::size_t k = 0; k < nt.size() && k < ny.size(); ++k)
        if (nt[k] >= from && nt[k] <= to) worst = std::max(worst, std::fabs(At(t, y, nt[k]) - ny[k]) / largest);
    return worst;
}

// A half-wave rectifier with a reservoir capacitor, through the diode's
// series resistance and junction capacitance.
TEST_F(SimTest, DiodeRectifierMatchesNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit =
        "rectifier\nV1 in 0 SIN(0 10 1k)\nR1 in a 10\nD1 a out dm\nC1 out 0 10u\nRL out 0 1k\n"
        ".model dm d is=2.5n n=1.75 rs=0.05 cjo=20p m=0.33 vj=0.6 tt=50n bv=100 ibv=1u\n"
        ".options reltol=1e-4\n";
    const simtest::Table ours = ReadCsv(Run(circuit + ".tran 1u 3m 0 1u\n.end\n")[0].csv);
    const simtest::NgspiceRun theirs = Ngspice(circuit, "tran 1u 3m 0 1u", "v(out) i(v1)");
    const double voltage = WaveformDifference(ours, "v(out)", theirs, "v(out)");
    const double current = WaveformDifference(ours, "i(V1)", theirs, "i(v1)");
    EXPECT_LT(voltage, 1e-4);
    EXPECT_LT(current, 1e-3);
    std::printf("[ diode rectifier vs ngspice ] v(out) %.2g, i(V1) %.2g of their peaks\n", voltage, current);
}

// 4.3 mA forward, then 5.7 mA pulled out: the transit-time charge holds
// the junction forward for TT ln(1 + IF/IR), then it recovers. The storage
// time, and the currents away from the snap (whose instant the two step
// controls resolve a fraction of a nanosecond apart).
TEST_F(SimTest, DiodeReverseRecoveryMatchesNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit = "reverse recovery\nV1 in 0 PULSE(5 -5 100n 1n 1n 400n 1)\nR1 in a 1k\nD1 a 0 dm\n"
                                ".model dm d is=1e-14 tt=100n cjo=2p vj=0.7 m=0.5\n.options reltol=1e-4\n";
    const simtest::Table ours = ReadCsv(Run(circuit + ".tran 0.1n 400n 0 0.2n\n.end\n")[0].csv);
    const simtest::NgspiceRun theirs = Ngspice(circuit, "tran 0.1n 400n 0 0.2n", "v(a) i(v1)");
    // The first fall of v(a) through 0 V after the edge.
    auto storage = [](const std::vector<double> &t, const std::vector<double> &v) {
        for (std::size_t k = 1; k < t.size(); ++k)
            if (t[k] > 101e-9 && v[k - 1] > 0 && v[k] <= 0)
                return t[k - 1] + (t[k] - t[k - 1]) * v[k - 1] / (v[k - 1] - v[k]) - 101e-9;
        return std::nan("");
    };
    const double ts = storage(ours.Column("time"), ours.Column("v(a)"));
    const double ts_ngspice = storage(Real(theirs.Values("time")), Real(theirs.Values("v(a)")));
    const double expected = 100e-9 * std::log(1 + 4.3 / 5.7); // charge control, about
    EXPECT_NEAR(ts, expected, 0.1 * expected);
    EXPECT_NEAR(ts, ts_ngspice, 1e-3 * ts_ngspice);
    const double before = WaveformDifference(ours, "i(V1)", theirs, "i(v1)", 0, 101e-9 + ts_ngspice - 5e-9);
    const double after = WaveformDifference(ours, "i(V1)", theirs, "i(v1)", 101e-9 + ts_ngspice + 5e-9);
    EXPECT_LT(before, 1e-4);
    EXPECT_LT(after, 1e-4);
    std::printf("[ diode reverse recovery vs ngspice ] storage time %.6g ns (ngspice %.6g ns), currents %.2g and "
                "%.2g of their peak before and after the snap\n",
                ts * 1e9, ts_ngspice * 1e9, before, after);
}

// Forward biased through 50 ohm with RS, CJO and TT at area 3: the AC
// voltage across it and the source's current from 1 kHz to 1 GHz.
TEST_F(SimTest, DiodeSmallSignalMatchesNgspice) {
    SKIP_WITHOUT_NGSPICE();
    const std::string circuit = std::string("diode ac\nV1 in 0 DC 0.8 AC 1\nR1 in a 50\nD1 a 0 dm area=3\n") +
                                ".model dm d is=1e-14 n=1.2 rs=4 cjo=5p vj=0.8 m=0.4 tt=20n\n" + kTight;
    const simtest::Table ours = ReadCsv(Run(circuit + ".ac dec 2 1k 1g\n.end\n")[0].csv);
    const simtest::NgspiceRun theirs =
        Ngspice(circuit, "ac dec 2 1k 1g", "real(v(a)) imag(v(a)) real(i(v1)) imag(i(v1))");
    double worst = 0;
    for (const char *name : {"v(a)", "i(V1)"}) {
        const std::string inside = std::string(name).substr(1), lower = name[0] == 'v' ? "v(a)" : "i(v1)";
        const std::vector<double> m = ours.Column(std::string(1, name[0]) + "m" + inside),
                                  p = ours.Column(std::string(1, name[0]) + "p" + inside);
        const std::vector<double> re = Real(theirs.Values("real(" + lower + ")")),
                                  im = Real(theirs.Values("imag(" + lower + ")"));
        ASSERT_EQ(re.size(), m.size()) << theirs.output;
        ASSERT_EQ(im.size(), m.size());
        for (std::size_t k = 0; k < m.size(); ++k) {
            const std::complex<double> a = std::polar(m[k], p[k] * M_PI / 180), b(re[k], im[k]);
            const double difference = std::abs(a - b) / std::abs(b);
            worst = std::max(worst, difference);
            EXPECT_LT(difference, 1e-9) << name << " at point " << k << ": ours " << a << ", ngspice " << b;
        }
    }
    std::printf("[ diode ac vs ngspice ] 13 frequencies, largest relative difference %.2g\n", worst);
}

} // namespace
