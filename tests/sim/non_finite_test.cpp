// Values the plug-in cannot give finite, from parameters it does not guard:
// the host rejects the iteration or stops, naming the instance and the row,
// entry or output, and never writes NaN or inf into a result file.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;

// Every result file (CSV, raw) under a folder, for any "nan" or "inf".
std::string NonFiniteInResults(const std::string &dir) {
    std::string found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            found += NonFiniteInResults(path);
            continue;
        }
        if (name.size() < 4 || (name.substr(name.size() - 4) != ".csv" && name.substr(name.size() - 4) != ".raw"))
            continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string lower = text.str();
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos) found += path + " ";
    }
    closedir(d);
    return found;
}

TEST_F(SimTest, NonFiniteValuesStopTheRunNamingInstanceAndEntry) {
    // Base current into an npn whose collector has a load to the supply.
    // TEMPAMB follows TEMP, so ".temp -273.15" puts the device at 0 K.
    struct Case {
        const char *device;   // parameters of N1
        const char *setting;  // a line before the analysis
        const char *analysis; // the analysis line
        const char *message;  // part of the message
    } cases[] = {
        {"", ".temp -273.15", ".op",
         "operating point: plug-in instance N1: the residual of row 6, the row of I_be, is NaN"},
        {"", "", ".dc TEMP 27 -273.15 -300.15",
         "plug-in instance N1: the residual of row 6, the row of I_be, is NaN (gmin stepping did not converge"},
        {"", ".temp -273.15", ".dc IB 0 10u 5u", "plug-in instance N1: the residual of row 6, the row of I_be, is NaN"},
        {"", ".temp -273.15", ".tran 1u 10u",
         "initial point of the transient: plug-in instance N1: the residual of row 6, the row of I_be, is NaN"},
        {"", ".temp -273.15", ".tran 1u 10u uic",
         "initial point of the transient (uic): plug-in instance N1: the residual of row 6, the row of I_be, is NaN"},
        {"M_BJT=0", "", ".op", "plug-in instance N1: output S_BJT is +inf"},
        {"M_BJT=0", "", ".dc IB 0 10u 5u", "plug-in instance N1: output S_BJT is +inf at IB = 0"},
        {"M_BJT=0", "", ".tran 1u 10u", "plug-in instance N1: output S_BJT is +inf at t = 0 s"},
        {"M_BJT=0", "", ".ac dec 2 1 1k",
         "plug-in instance N1: matrix entry 0 at row 3 (U_bi), column 3 (U_bi) is +inf at f = 1 Hz"},
        {"TYPE_FWD=1 M_FWD=0", "", ".op",
         "operating point: plug-in instance N1: the residual of row 1, the row of U_e, is NaN"},
        {"TYPE_FWD=1 M_FWD=0", "", ".tran 1u 10u uic", "plug-in instance N1: the residual of row 1, the row of U_e, is NaN"},
        {"TYPE_DYN=1 VDIFF_BE=0", "", ".tran 1u 10u",
         "initial point of the transient: plug-in instance N1: the residual of row 19, the row of Q_be, is NaN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device) + " | " + c.setting + " | " + c.analysis);
        const std::string netlist = std::string("non-finite\nIB 0 b 10u\nCB b 0 1n\nRC vcc c 1k\nVCC vcc 0 5 AC 1\n"
                                                "N1 b 0 c m ") +
                                    c.device + "\n.model m bjtplugin\n" + c.setting + "\n" + c.analysis + "\n";
        const int runs_before = runs_;
        try {
            Run(netlist);
            ADD_FAILURE() << "the run completed";
        } catch (const sim::InputError &e) {
            EXPECT_EQ(e.line, 9);
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        }
        EXPECT_EQ(NonFiniteInResults(dir_ + "/out" + std::to_string(runs_before + 1)), "");
    }
}

} // namespace
