// The controlled sources E, G, F and H in one chain, each feeding the next,
// against ngspice: a .dc sweep and an .ac sweep of the same netlist.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "ngspice_run.h"
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

// E amplifies an RC node, G turns it into a current (m=2) into a node with
// a capacitor, whose current a zero-volt source senses for F (m=2) and H;
// a second H is controlled by E's branch current. Gains are .params.
const char *const kChain = "controlled sources\n"
                           "V1 in 0 DC 1 AC 1\nR1 in a 1k\nC1 a 0 1u\n"
                           "E1 e 0 a 0 ge\nR2 e b 2k\nR3 b 0 3k\n"
                           "G1 0 g b 0 {gm} m=2\nR4 g s 500\nC2 g 0 100n\nVS s 0 DC 0\n"
                           "F1 0 f VS 3 m=2\nR5 f 0 200\n"
                           "H1 h 0 VS {rh}\nR6 h 0 1k\n"
                           "H2 h2 0 E1 50\nR7 h2 0 1k\n"
                           ".param ge=2.5 gm=1m rh=300\n";

// With V1 at 1 V and the capacitors open, a is 1 V, e 2.5 V and b 1.5 V. G1 then drives 2 * 1 mA/V
// * 1.5 V = 3 mA through R4, so g is 1.5 V, f is 3.6 V and h is 0.9 V. An error in one source
// therefore shows in the nodes after it.
const char *const kNodes[] = {"a", "e", "b", "g", "f", "h", "h2"};
// G1 and F1 are missing here because their currents show in v(g) and v(f), across known
// resistances.
const char *const kBranches[] = {"E1", "H1", "H2", "VS"};

// The ngspice vectors are asked for in lower case, i(e1), while our columns keep the netlist's
// spelling, i(E1). The cast matters because std::tolower is undefined for negative char values.
std::string Lowered(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(SimTest, ControlledSourcesMatchNgspiceInDcAndAc) {
    SKIP_WITHOUT_NGSPICE();
    std::string dc_print = "print", ac_print = "print";
    for (const char *n : kNodes) {
        dc_print += std::string(" v(") + n + ")";
        ac_print += std::string(" real(v(") + n + ")) imag(v(" + n + "))";
    }
    for (const char *b : kBranches) {
        dc_print += " i(" + Lowered(b) + ")";
        ac_print += " real(i(" + Lowered(b) + ")) imag(i(" + Lowered(b) + "))";
    }
    // The 15 digits keep ngspice's print rounding far below the 1e-9 tolerance. The sweeps must
    // stay the same as those given to Run below, since values are paired by index.
    const simtest::NgspiceRun ngspice =
        simtest::RunNgspice(std::string(kChain) + ".control\nset numdgt=15\ndc V1 -2 2 0.8\n" + dc_print +
                            "\nac dec 3 10 1meg\n" + ac_print + "\nquit\n.endc\n.end\n");
    ASSERT_TRUE(ngspice.ok) << ngspice.output;
    const auto out = Run(std::string(kChain) + ".dc V1 -2 2 0.8\n.ac dec 3 10 1meg\n.end\n");
    const simtest::Table dc = ReadCsv(out[0].csv), ac = ReadCsv(out[1].csv);

    double worst = 0;
    // Relative to ngspice's value, which must not be 0: the sweep steps from -0.4 V to 0.4 V and
    // so misses the point where the whole chain is at zero.
    auto compare = [&](std::complex<double> ours, std::complex<double> theirs, const std::string &what) {
        const double difference = std::abs(ours - theirs) / std::abs(theirs);
        worst = std::max(worst, difference);
        EXPECT_LT(difference, 1e-9) << what << ": ours " << ours << ", ngspice " << theirs;
    };
    // A failed ASSERT leaves only this lambda, so the remaining columns are still compared.
    auto each = [&](const std::string &ours_name, const std::string &ngspice_name, bool complex_values) {
        const std::vector<std::complex<double>> re =
            ngspice.Values(complex_values ? "real(" + ngspice_name + ")" : ngspice_name);
        const std::vector<std::complex<double>> im = complex_values ? ngspice.Values("imag(" + ngspice_name + ")")
                                                                    : std::vector<std::complex<double>>(re.size());
        const simtest::Table &table = complex_values ? ac : dc;
        // The AC table holds magnitude and phase: v(a) is read from vm(a) and vp(a).
        const std::string prefix = ours_name.substr(0, 1), inside = ours_name.substr(1);
        const std::vector<double> magnitude = table.Column(complex_values ? prefix + "m" + inside : ours_name);
        const std::vector<double> phase = complex_values ? table.Column(prefix + "p" + inside) : magnitude;
        ASSERT_EQ(re.size(), magnitude.size()) << ours_name << "\n" << ngspice.output;
        ASSERT_EQ(im.size(), magnitude.size()) << ours_name;
        // DC values go in as they are, signed, because std::polar needs a magnitude that is not
        // negative. The AC phase is in degrees.
        for (std::size_t k = 0; k < magnitude.size(); ++k)
            compare(complex_values ? std::polar(magnitude[k], phase[k] * M_PI / 180) : magnitude[k],
                    {re[k].real(), im[k].real()},
                    ours_name + (complex_values ? " ac " : " dc ") + std::to_string(k));
    };
    for (bool complex_values : {false, true}) {
        for (const char *n : kNodes)
            each(std::string("v(") + n + ")", std::string("v(") + n + ")", complex_values);
        for (const char *b : kBranches) each(std::string("i(") + b + ")", "i(" + Lowered(b) + ")", complex_values);
    }
    std::printf(
        "[ controlled sources vs ngspice ] 6 dc points, 16 frequencies, largest relative difference %.2g\n",
        worst);
}

} // namespace
