// Plug-in instances evaluated on several threads: the same results, bit for
// bit, and the same first failure as on one thread.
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
    const int cells = 4 * sim::Circuit::kDevicesPerThread;
    const std::string netlist = Cells(cells, "", "") + ".op\n.dc VDC 0 20 5\n.tran 0.1u 6u\n";
    threads = 1;
    const auto serial = Run(netlist);
    threads = 4;
    const auto threaded = Run(netlist);
    ASSERT_EQ(serial.size(), 3u);
    ASSERT_EQ(threaded.size(), 3u);
    for (std::size_t i = 0; i < serial.size(); ++i) {
        EXPECT_EQ(serial[i].newton_iterations, threaded[i].newton_iterations) << serial[i].kind;
        EXPECT_TRUE(FileText(serial[i].csv) == FileText(threaded[i].csv)) << serial[i].kind;
    }
}

// Eliminating the instances' internal unknowns inside them changes only the
// rounding of the solve.
TEST_F(SimTest, EliminatedInternalUnknownsGiveTheSameSolution) {
    const std::string netlist = Cells(3, "N2", "TYPE_FWD=1 RBASE=0 TYPE_THERM=2") + ".op\n.dc VDC 0 20 5\n";
    eliminate = false;
    const auto kept = Run(netlist);
    eliminate = true;
    const auto eliminated = Run(netlist);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(eliminated.size(), 2u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const simtest::Table a = simtest::ReadCsv(kept[i].csv), b = simtest::ReadCsv(eliminated[i].csv);
        ASSERT_EQ(a.names, b.names);
        ASSERT_EQ(a.rows.size(), b.rows.size());
        for (std::size_t r = 0; r < a.rows.size(); ++r)
            for (std::size_t c = 0; c < a.names.size(); ++c)
                EXPECT_NEAR(a.rows[r][c], b.rows[r][c], 1e-9 * std::fabs(a.rows[r][c]) + 1e-15)
                    << kept[i].kind << " row " << r << " " << a.names[c];
    }
}

TEST_F(SimTest, ThreadedEvaluationStopsAtTheFirstFailureInCircuitOrder) {
    const int cells = 4 * sim::Circuit::kDevicesPerThread;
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
