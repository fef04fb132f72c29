// Runs netlists through the simulator in a scratch folder and reads back
// the CSV results by column name.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/elements/registry.h"
#include "host/sim/input/input_error.h"
#include "host/sim/simulator.h"

namespace simtest {

// Turns a netlist text into result files and those into numbers a test can compare. SimTest::Run
// simulates into a fresh subfolder of the test's own temporary folder, ReadCsv loads a CSV it
// wrote into a Table, and At reads a curve between its points. Files must be read before TearDown,
// which deletes the folder when the test has passed.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    const std::vector<double> Column(const std::string &name) const {
        std::vector<double> out;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                for (const auto &r : rows) out.push_back(r[i]);
        // A missing name fails the test without stopping it; a table with a header but no rows
        // gives an empty column silently.
        if (out.empty() && !rows.empty()) ADD_FAILURE() << "no column " << name;
        return out;
    }
};

inline Table ReadCsv(const std::string &path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    // ADD_FAILURE rather than ASSERT, which cannot be used in a function that returns a value.
    if (!std::getline(in, line)) {
        ADD_FAILURE() << "cannot read " << path;
        return t;
    }
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) t.names.push_back(name);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) row.push_back(std::strtod(f.c_str(), nullptr));
        t.rows.push_back(row);
    }
    return t;
}

// Linear interpolation of y(x) at x0 (x ascending).
inline double At(const std::vector<double> &x, const std::vector<double> &y, double x0) {
    // For x = {0, 2}, y = {10, 20}, x0 = 0.5 this gives 10 + 10 * 0.5 / 2 = 12.5. An x0 below x[0]
    // extrapolates the first segment; one past the end gets the last y.
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i] >= x0) return y[i - 1] + (y[i] - y[i - 1]) * (x0 - x[i - 1]) / (x[i] - x[i - 1]);
    return y.back();
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/sim_tests.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Runs a netlist given as text; the outputs of every analysis.
    std::vector<sim::AnalysisOutput> Run(const std::string &text, bool plots = false) {
        sim::RunOptions options;
        options.outdir = dir_ + "/out" + std::to_string(++runs_);
        options.plugin_path = SIM_PLUGIN;
        options.plots = plots;
        options.threads = threads;
        options.eliminate = eliminate;
        sim::Simulator s(sim::ParseNetlist(text, "test.cir"), options);
        s.Run();
        return s.outputs();
    }
    // Runs a netlist that must be refused at test.cir's line `line` with a
    // message that holds `message`; `what` names the case in a failure.
    void ExpectRefused(const std::string &netlist, int line, const std::string &message, const std::string &what) {
        try {
            Run(netlist);
            ADD_FAILURE() << "accepted: " << what;
        } catch (const sim::InputError &e) {
            EXPECT_EQ(e.file, "test.cir") << what;
            EXPECT_EQ(e.line, line) << what << " gave: " << e.what();
            EXPECT_NE(e.message.find(message), std::string::npos) << what << " gave: " << e.message;
        }
    }
    std::vector<sim::AnalysisOutput> RunFile(const std::string &path, bool plots = false) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return Run(text.str(), plots);
    }
    std::string dir_;
    int runs_ = 0;
    int threads = 1; // of the runs that follow
    bool eliminate = true; // plug-in instances eliminate their internal unknowns
};

} // namespace simtest
