// Convergence of rows the plug-in writes as residuals alone, and the
// message when the thermal network has no solution.
#include "sim_fixture.h"

namespace {

using simtest::ReadCsv;
using simtest::SimTest;

// The radiation row holds P_rad minus the radiated power, its entries all
// Newton-only. With heat flows of 1e14 W it can only balance to the
// rounding of those terms: its tolerance must scale with them, or Newton
// never stops (the transient then cut its step to 1e-15 s and crawled).
// The case settles between its two partners: convection to ambient at
// 27 degrees and radiation to TEMP0 at 20.
TEST_F(SimTest, RadiationRowWithLargeHeatFlowsConverges) {
    for (const char *mode : {"1", "2"}) {
        SCOPED_TRACE(std::string("TYPE_THERM=") + mode);
        const auto out = Run(std::string("radiation\nVCC vcc 0 DC -1000\nRC vcc c 100\n"
                                         "IB 0 bx PULSE(0 1m 1u 100n 100n 4u 20u)\nRB bx b 100\nN1 b 0 c m\n"
                                         ".model m bjtplugin TYPE_BJT=1 BN0=250 BI0=2 VEARLY=100 RBASE=1 TYPE_THERM=") +
                             mode +
                             " C_THERM_J=1 R_THERM_I=1u C_THERM_I=1 R_THERM_C=1u C_THERM_AMB=1 ALPHA_CONV=1e3 "
                             "A_CONV=1e12 SIGMA_RAD=1u A_RAD=1e12 G_COND_AMB=1e9\n.op\n.tran 0.1u 10u\n");
        ASSERT_EQ(out.size(), 2u);
        for (const auto &analysis : out) {
            const simtest::Table r = ReadCsv(analysis.csv);
            for (double t : r.Column("N1.TEMPC")) {
                EXPECT_GT(t, 20.0) << analysis.kind;
                EXPECT_LT(t, 27.0) << analysis.kind;
            }
            EXPECT_GT(r.Column("N1.PRAD").back(), 1e14) << analysis.kind;
        }
    }
}

// A thermal network that holds its heat (no conduction, convection or
// radiation to ambient) has no static solution: the message says where
// to look, rather than for voltage loops.
TEST_F(SimTest, ThermalNetworkWithoutPathToAmbientIsNamed) {
    try {
        Run("isolated\nIB 0 b 1m\nRC vcc c 100\nVCC vcc 0 10\nN1 b 0 c m\n"
            ".model m bjtplugin TYPE_THERM=1 R_THERM_I=1e12 R_THERM_C=1e12 A_CONV=0 A_RAD=0 G_COND_AMB=0\n.op\n");
        ADD_FAILURE() << "a static thermal network without a path to ambient was solved";
    } catch (const sim::InputError &e) {
        EXPECT_NE(e.message.find("singular matrix at N1.dT_c (plug-in instance N1): look for a thermal network "
                                 "without a path for heat to ambient"),
                  std::string::npos)
            << e.message;
    }
}

} // namespace
