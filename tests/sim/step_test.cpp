// .step through the hostsim binary: each point's rows are those of a
// separate run at that point, whatever the number of jobs, and the lines
// that cannot be stepped are refused with their line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class StepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/step_tests.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Runs hostsim on the netlist; its console (stdout and stderr) and exit status.
    std::string Run(const std::string &netlist, const std::string &out, const std::string &options, int *status) {
        const std::string path = dir_ + "/" + out + ".cir";
        std::ofstream(path) << netlist;
        const std::string command = std::string(SIM_HOSTSIM) + " " + path + " -o " + dir_ + "/" + out +
                                    " --no-plot " + options + " 2>&1";
        std::string text;
        FILE *p = popen(command.c_str(), "r");
        if (!p) return text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        *status = pclose(p);
        return text;
    }
    std::vector<std::string> Lines(const std::string &path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string dir_;
};

std::string Circuit(const std::string &rl, const std::string &vin, const std::string &extra) {
    return "rc\n.param rl=" + rl + "\nV1 in 0 " + vin + "\nR1 in out {rl}\nC1 out 0 1u\nR2 out 0 10k\n" + extra +
           ".meas tran vfinal FIND v(out) AT=2m\n.op\n.tran 20u 2m uic\n.end\n";
}

TEST_F(StepTest, EveryPointIsTheSeparateRunAtThatPoint) {
    int status = -1;
    const std::string stepped = Circuit("1k", "1", ".step param rl list 500 2k\n.step V1 list 1 3\n");
    const std::string console = Run(stepped, "stepped", "--jobs 1", &status);
    ASSERT_EQ(status, 0) << console;
    Run(stepped, "parallel", "--jobs 4", &status);
    ASSERT_EQ(status, 0);
    for (const char *kind : {"op", "tran"}) {
        const std::vector<std::string> serial = Lines(dir_ + "/stepped/" + kind + ".csv");
        EXPECT_EQ(serial, Lines(dir_ + "/parallel/" + kind + ".csv")) << kind;
        ASSERT_FALSE(serial.empty());
        EXPECT_EQ(serial[0].rfind("step,RL,V1,", 0), 0u) << serial[0];
        // The rows of point k, without their three leading columns, are the
        // separate run's rows.
        const struct {
            const char *rl, *vin, *prefix;
        } points[] = {{"500", "1", "1,500,1,"}, {"500", "3", "2,500,3,"}, {"2k", "1", "3,2000,1,"}, {"2k", "3", "4,2000,3,"}};
        for (const auto &p : points) {
            const std::string name = std::string("single") + p.prefix[0];
            Run(Circuit(p.rl, p.vin, ""), name, "", &status);
            ASSERT_EQ(status, 0);
            const std::vector<std::string> single = Lines(dir_ + "/" + name + "/" + kind + ".csv");
            std::vector<std::string> rows;
            for (const std::string &line : serial)
                if (line.rfind(p.prefix, 0) == 0) rows.push_back(line.substr(std::string(p.prefix).size()));
            EXPECT_EQ(rows, std::vector<std::string>(single.begin() + 1, single.end())) << kind << " " << p.prefix;
        }
    }
    // measures.csv: a row per point, the stepped values first.
    const std::vector<std::string> measures = Lines(dir_ + "/stepped/measures.csv");
    ASSERT_EQ(measures.size(), 5u);
    EXPECT_EQ(measures[0], "step,RL,V1,vfinal");
    EXPECT_EQ(measures[4].rfind("4,2000,3,", 0), 0u) << measures[4];
    // One raw plot per point.
    std::ifstream raw(dir_ + "/stepped/tran.raw");
    std::stringstream text;
    text << raw.rdbuf();
    EXPECT_NE(text.str().find("Plotname: Transient Analysis (step 4: RL = 2000, V1 = 3)"), std::string::npos);
}

// A .dc sweep of one .param inside a .step of another evaluates the
// .params again at every point: the stepped one keeps the step's value.
TEST_F(StepTest, ASweepOfAnotherParamKeepsTheSteppedValue) {
    int status = -1;
    const std::string netlist = "div\n.param ra=1k rb=1k\nV1 a 0 1\nR1 a b {ra}\nR2 b 0 {rb}\n"
                                ".step param ra list 3k\n.dc rb 1k 1k 1\n.op\n.end\n";
    const std::string console = Run(netlist, "div", "", &status);
    ASSERT_EQ(status, 0) << console;
    for (const char *kind : {"dc", "op"}) {
        const std::vector<std::string> rows = Lines(dir_ + "/div/" + kind + ".csv");
        ASSERT_EQ(rows.size(), 2u) << kind;
        // v(b) = rb / (ra + rb) with ra = 3k: 0.25 V, in the sweep and after it.
        EXPECT_NE(rows[1].find(",0.25,"), std::string::npos) << kind << ": " << rows[1];
    }
}

// A pulse width, the first thing a double-pulse test sweeps, stepped as a
// .param: at 1.5 us the 1 us pulse is over and the 2 us one is not.
TEST_F(StepTest, AWaveformFollowsASteppedParam) {
    int status = -1;
    const std::string netlist = "pw\n.param tw=1u\nV1 a 0 PULSE(0 1 0 1n 1n tw 10u)\nR1 a 0 1k\n.tran 10n 3u\n"
                                ".step param tw list 1u 2u\n.end\n";
    const std::string console = Run(netlist, "pw", "", &status);
    ASSERT_EQ(status, 0) << console;
    std::vector<double> at_1u5;
    for (const std::string &row : Lines(dir_ + "/pw/tran.csv")) {
        double step = 0, tw = 0, time = 0, v = 0;
        if (std::sscanf(row.c_str(), "%lf,%lf,%lf,%lf", &step, &tw, &time, &v) == 4 && std::fabs(time - 1.5e-6) < 0.2e-6)
            at_1u5.push_back(v);
    }
    ASSERT_FALSE(at_1u5.empty());
    EXPECT_EQ(at_1u5.front(), 0.0);
    EXPECT_EQ(at_1u5.back(), 1.0);
}

TEST_F(StepTest, LinesThatCannotBeSteppedAreRefused) {
    const struct {
        const char *step, *message;
    } cases[] = {
        {".step param nope list 1 2", "rc.cir:2: .step: no .param NOPE to step"},
        {".step R1 list 1 2", ".step: 'R1' is no independent source, 'param NAME' or 'temp'"},
        {".step param rl list", ".step list: expected at least one value"},
        {".step param rl 1 2 0", ".step: step must not be zero"},
        {".step param rl dec 0 1 10", "a whole number from 1 on"},
        {".step temp 0 100 -10", ".step: step goes away from stop"},
    };
    for (const auto &c : cases) {
        int status = 0;
        const std::string netlist = std::string("rc\n") + c.step + "\n.param rl=1k\nV1 a 0 1\nR1 a 0 {rl}\n.op\n";
        const std::string console = Run(netlist, "rc", "", &status);
        EXPECT_NE(status, 0) << c.step;
        EXPECT_NE(console.find(c.message), std::string::npos) << c.step << " gave: " << console;
    }
    int status = 0;
    const std::string four = "rc\n.param a=1 b=1 c=1 d=1\nV1 x 0 1\nR1 x 0 1k\n.step param a list 1\n"
                             ".step param b list 1\n.step param c list 1\n.step param d list 1\n.op\n";
    const std::string console = Run(four, "four", "", &status);
    EXPECT_NE(console.find("four.cir:8: .step: at most three .step lines nest"), std::string::npos) << console;
}

} // namespace
