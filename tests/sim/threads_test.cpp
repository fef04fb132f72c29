// Plug-in instances evaluated on several threads: the same results, bit for
// bit, and the same first failure as on one thread.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;

std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Switch cells, enough instances for four threads; instance `odd` (if any)
// gets the extra parameters.
std::string Cells(int cells, const std::string &odd, const std::string &extra) {
    std::string s = "cells\nVDC vdc 0 20\nVG g 0 PULSE(0 5 1u 100n 100n 3u 10u)\n";
    for (int k = 1; k <= cells; ++k) {
        const std::string n = std::to_string(k);
        s += "RL" + n + " vdc c" + n + " 100\nRB" + n + " g b" + n + " 2k\n";
        s += "N" + n + " b" + n + " 0 c" + n + " m" + ("N" + n == odd ? " " + extra : "") + "\n";
    }
    return s + ".model m bjtplugin TYPE_DYN=1 C0_BE=10p C0_BC=2p TAU_BE=10n\n";
}

TEST_F(SimTest, ThreadedEvaluationGivesTheSameResults) {
    // The fewest instances that go on threads; and enough states (24 per
    // instance) that the step control's work by state is split too.
    const int fewest = std::max(sim::Circuit::kThreadedDevices, 4 * sim::Circuit::kDevicesPerThread);
    for (int cells : {fewest, 64}) {
        const std::string netlist = Cells(cells, "", "") + ".op\n.dc VDC 0 20 5\n.tran 0.1u 6u\n";
        threads = 1;
        const auto serial = Run(netlist);
        threads = 4;
        const auto threaded = Run(netlist);
        ASSERT_EQ(serial.size(), 3u);
        ASSERT_EQ(threaded.size(), 3u);
        for (std::size_t i = 0; i < serial.size(); ++i) {
            EXPECT_EQ(serial[i].newton_iterations, threaded[i].newton_iterations) << cells << " cells, " << serial[i].kind;
            EXPECT_TRUE(FileText(serial[i].csv) == FileText(threaded[i].csv)) << cells << " cells, " << serial[i].kind;
        }
    }
}

TEST_F(SimTest, ThreadedEvaluationStopsAtTheFirstFailureInCircuitOrder) {
    const int cells = 64; // N20 and N50 on different threads of four
    // Two instances that give NaN: the message names the earlier one.
    std::string netlist = Cells(cells, "N20", "M_BJT=0");
    const std::string late = "N50 b50 0 c50 m\n";
    netlist.replace(netlist.find(late), late.size(), "N50 b50 0 c50 m M_BJT=0\n");
    netlist += ".dc VDC 0 20 10\n";
    for (int t : {1, 4}) {
        threads = t;
        try {
            Run(netlist);
            ADD_FAILURE() << "the run completed on " << t << " threads";
        } catch (const sim::InputError &e) {
            EXPECT_NE(e.message.find("plug-in instance N20:"), std::string::npos) << e.message;
        }
    }
}

} // namespace
