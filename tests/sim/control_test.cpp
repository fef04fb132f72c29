// .control blocks run as the netlist they stand for: their analyses in
// their order, "run" for the netlist's own, and the commands that read
// results done after the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "scratch_files.h"

namespace {

const char kCircuit[] = "rc\nV1 a 0 PULSE(0 1 1u 1u 1u 5u 20u)\nR1 a b 1k\nC1 b 0 1n\n.tran 0.1u 20u\n";

TEST(ControlBlock, AnalysesInTheBlocksOrderRunBringsTheNetlists) {
    const sim::Netlist n = sim::ParseNetlist(std::string(kCircuit) +
                                                 ".control\nset wr_singlescale\nop\nrun\ndc V1 0 1 0.5\nsave v(b)\n"
                                                 "meas tran vmax MAX v(b)\nplot v(b) ylog\nquit\ntran 1u 2u\n.endc\n",
                                             "c.cir");
    ASSERT_EQ(n.analyses.size(), 3u);
    EXPECT_EQ(n.analyses[0].kind, sim::AnalysisLine::Op);
    EXPECT_EQ(n.analyses[1].kind, sim::AnalysisLine::Tran);
    EXPECT_EQ(n.analyses[1].line, 5); // the netlist's .tran
    EXPECT_EQ(n.analyses[2].kind, sim::AnalysisLine::Dc);
    EXPECT_EQ(n.saves, (std::vector<std::string>{"v(b)"}));
    ASSERT_EQ(n.measures.size(), 1u);
    ASSERT_EQ(n.plots.size(), 1u);
    // A plot belongs to the sweep that ran last before it, here the dc and not the netlist's tran.
    EXPECT_EQ(n.plots[0].kind, sim::AnalysisLine::Dc);
    EXPECT_EQ(n.plots[0].scale, sim::PlotRequest::LogScale);
}

// A plot hostsim cannot draw changes no result: it is left out, saying why.
TEST(ControlBlock, PlotsItCannotDrawAreLeftOut) {
    const sim::Netlist n = sim::ParseNetlist(
        std::string(kCircuit) + ".control\ntran 1u 2u\nlet x = v(b)*2\nplot x\nplot v(b) vs v(a)\nplot v(b)\n.endc\n",
        "c.cir");
    ASSERT_EQ(n.plots.size(), 1u);
    EXPECT_EQ(n.warnings, (std::vector<std::string>{
                              "c.cir:9: warning: plot is left out: 'x' is no result column (hostsim plots v(...) and "
                              "i(...) columns)",
                              "c.cir:10: warning: plot is left out: it is drawn against another vector; hostsim's x "
                              "axis is the sweep"}));
}

TEST(ControlBlock, CommandsItCannotRunAreRefusedAtTheirLine) {
    const struct {
        const char *block;
        int line;
        const char *message;
    } cases[] = {
        {".control\nop\nalter R1 2k\n.endc\n", 8, ".control: 'alter' is not supported by hostsim"},
        {".control\nprint v(a)\nop\n.endc\n", 7, "print: no analysis ran before it"},
        {".control\nop\nplot v(a)\n.endc\n", 8, "plot: no .dc, .tran or .ac ran before it"},
        {".control\nset filetype=ascii\n.endc\n", 0, "no analysis: the .control block runs none ('run' runs"},
        {".control\nop\n", 6, ".control has no .endc"},
        {".endc\n", 6, ".endc without .control"},
    };
    for (const auto &c : cases) {
        try {
            sim::ParseNetlist(std::string(kCircuit) + c.block, "c.cir");
            ADD_FAILURE() << "accepted: " << c.block;
        } catch (const sim::InputError &e) {
            EXPECT_EQ(e.line, c.line) << c.block;
            EXPECT_NE(e.message.find(c.message), std::string::npos) << c.block << " gave: " << e.message;
        }
    }
}

class ControlRun : public simtest::ScratchFiles {
  protected:
    // Messages and results come back in one string, as 2>&1 joins the two streams. *status is what
    // pclose returns, a wait status to compare with 0 rather than an exit code; it keeps the
    // caller's value if popen fails.
    std::string Run(const std::string &netlist, int *status) {
        Write("c.cir", netlist);
        const std::string command = std::string(SIM_HOSTSIM) + " " + Path("c.cir") + " -o " + Path("out") + " --no-plot 2>&1";
        std::string text;
        if (std::FILE *p = popen(command.c_str(), "r")) {
            char buffer[4096];
            // The pipe is read to its end before pclose waits for the program, which could
            // otherwise block on a full pipe.
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
            *status = pclose(p);
        }
        return text;
    }
    // A file that cannot be opened reads as an empty string.
    std::string Text(const std::string &name) {
        std::ifstream in(Path(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// echo and print on the console, let of vectors, wrdata as ngspice writes
// it ("% .8e " per number, AC as real and imaginary parts), write as the
// analysis' raw file; a file outside the output folder is refused.
TEST_F(ControlRun, OutputsAfterTheRun) {
    int status = -1;
    const std::string console =
        Run("div\nV1 a 0 DC 2 AC 1\nR1 a b 1k\nR2 b 0 1k\n.control\necho dividing\nop\nlet half = v(b)/2\n"
            "print v(b) half i(V1)\nwrdata op.txt v(b)\nac lin 2 1k 2k\nset wr_vecnames\nwrdata ac.txt b\n"
            "write ac_copy.raw\n.endc\n",
            &status);
    ASSERT_EQ(status, 0) << console;
    // The equal resistors halve 2 V to 1 V, half is 0.5 V, and 2 V over 2 kOhm is 1 mA, negative
    // because the current leaves V1 at its positive node.
    EXPECT_NE(console.find("dividing\nv(b) = 1.000000e+00\nhalf = 5.000000e-01\ni(V1) = -1.000000e-03\n"),
              std::string::npos)
        << console;
    // An op has no sweep, so the first column is 0. There is no line of names because wr_vecnames
    // is set after this wrdata.
    EXPECT_EQ(Text("out/op.txt"), " 0.00000000e+00  1.00000000e+00 \n");
    EXPECT_EQ(Text("out/ac.txt"), " frequency       b               b              \n"
                                  " 1.00000000e+03  5.00000000e-01  0.00000000e+00 \n"
                                  " 2.00000000e+03  5.00000000e-01  0.00000000e+00 \n");
    EXPECT_EQ(Text("out/ac_copy.raw"), Text("out/ac.raw"));
    const std::string refused = Run("div\nV1 a 0 1\nR1 a 0 1k\n.control\nop\nwrdata ../x.txt v(a)\n.endc\n", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(refused.find("c.cir:6: '../x.txt' is outside the output folder; write a file name"), std::string::npos)
        << refused;
}

} // namespace
