// The thermal network: modes, temperatures, heat flows and its entries.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/layout.h"
#include "tests/model_fixture.h"
#include "tests/newton_solver.h"

namespace {

namespace unk = bjt::unk;
using namespace bjt::slot;

// Unknowns with PEL = (U_c - U_e) * I_cc and the given temperature rises.
std::vector<double> ThermalPoint(int unknowns, double pel, double dT_j, double dT_i, double dT_c) {
    std::vector<double> x(static_cast<std::size_t>(unknowns), 0.0);
    x[unk::U_c] = 2.0;
    x[unk::U_ci] = 2.0;
    x[unk::I_cc] = pel / 2.0;
    x[unk::P_rad] = 0.25;
    x[unk::dT_j] = dT_j;
    x[unk::dT_i] = dT_i;
    x[unk::dT_c] = dT_c;
    return x;
}

} // namespace

class ModelThermalTest : public ModelTest {};

TEST_F(ModelThermalTest, ModeThresholds) {
    struct Case {
        double type_therm;
        int on, dyn;
    };
    const Case cases[] = {{0, 0, 0},         {0.5, 0, 0},         {0.5000001, 1, 0}, {1.5, 1, 0},
                          {1.5000001, 1, 1}, {2, 1, 1},           {std::nan(""), 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type_therm);
        host::PluginInstance &inst = Start(host::Family::Transient,
                                           {{TYPE_THERM, c.type_therm}, {R_THERM_I, 0.25}});
        EvaluateAt(inst, ThermalPoint(inst.UnknownCount(), 2.0, 1.0, 0.5, 0.25), 0.0, 3e4);
        EXPECT_EQ(c.on, Block(inst).therm_on);
        EXPECT_EQ(c.dyn, Block(inst).therm_dyn);
        const double *v = inst.Values();
        EXPECT_EQ(c.on ? 4.0 : 1e9, v[bjt::E_GI_J_J]);
        EXPECT_EQ(c.on ? -4.0 : -1e9, v[bjt::E_GI_I_J]);
        EXPECT_EQ(c.on ? 1.0 : 1e9, v[bjt::E_GC_C_C]);
        EXPECT_EQ(c.on ? 100 * 1e-3 : 1e9, v[bjt::E_GA_C_C]);
        // Heat capacities only in the dynamic network; the derivative
        // coupling is there in every mode.
        for (int e : {bjt::E_STORE_J_DT, bjt::E_STORE_I_DT, bjt::E_STORE_C_DT})
            EXPECT_EQ(c.dyn ? 1.0 : 0.0, v[e]) << e;
        for (int e : {bjt::E_HEAT_J_DQ, bjt::E_HEAT_I_DQ, bjt::E_HEAT_C_DQ}) EXPECT_EQ(3e4, v[e]) << e;
        for (int e : {bjt::E_STORE_J_Q, bjt::E_STORE_I_Q, bjt::E_STORE_C_Q}) EXPECT_EQ(-1.0, v[e]) << e;
        EXPECT_EQ(2.0, inst.Residuals()[unk::dT_j]) << "r13 is PEL in every mode";
    }
}

TEST_F(ModelThermalTest, TemperaturesAndHeatFlows) {
    struct Case {
        const char *name;
        double type_therm, tempamb, temp0;
        double pel, dT_i, dT_c;
        double tempjnct, tempintr, tempc;
        bool prad_zero;
    };
    const Case cases[] = {
        // 2 W through R_THERM_I = 0.5 K/W with the intrinsic node at ambient.
        {"static drop", 1, 20, 20, 2.0, 0, 0, 21, 20, 20, true},
        {"rises over ambient", 2, 30, 30, 2.0, 4, 1.5, 35, 34, 31.5, false},
        // Radiation partner is TEMP0: case at TEMP0 radiates nothing...
        {"case at TEMP0", 1, 30, 40, 0.0, 0, 10, 30, 30, 40, true},
        // ...and a case at ambient still radiates towards a different TEMP0.
        {"case at ambient", 1, 30, 40, 0.0, 0, 0, 30, 30, 30, false},
        {"off", 0, 25, 40, 2.0, 4, 1.5, 25, 25, 25, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::PluginInstance &inst = Start(
            host::Family::Dc, {{TYPE_THERM, c.type_therm}, {TEMPAMB, c.tempamb}, {TEMP0, c.temp0},
                               {R_THERM_I, 0.5}, {G_COND_AMB, 0.2}});
        EvaluateAt(inst, ThermalPoint(inst.UnknownCount(), c.pel, 9.0, c.dT_i, c.dT_c));
        const bjt::InstanceBlock &b = Block(inst);
        EXPECT_DOUBLE_EQ(c.tempjnct, b.TEMPJNCT);
        EXPECT_DOUBLE_EQ(c.tempintr, b.TEMPINTR);
        EXPECT_DOUBLE_EQ(c.tempc, b.TEMPC);
        EXPECT_EQ(c.pel, b.PEL);
        EXPECT_EQ(c.pel, b.P_el);
        const double rise = c.type_therm > 0.5 ? c.tempc - c.tempamb : 0.0;
        EXPECT_DOUBLE_EQ(rise * 100 * 1e-3, b.PCONV);
        EXPECT_DOUBLE_EQ(rise * 0.2, b.PCOND);
        const double prad = (std::pow((c.tempc + 273.15) / 100, 4) -
                             std::pow((c.temp0 + 273.15) / 100, 4)) *
                            (5.7e-12 * 1e8 * 100);
        EXPECT_EQ(c.prad_zero, b.PRAD == 0.0);
        if (c.type_therm > 0.5) {
            EXPECT_NEAR(prad, b.PRAD, 1e-15);
        }
        // Radiation row: residual P_rad - PRAD, slope at the case temperature
        // (ambient when the network is off).
        EXPECT_DOUBLE_EQ(0.25 - b.PRAD, inst.Residuals()[unk::P_rad]);
        const double T_lin = (c.type_therm > 0.5 ? c.tempc : c.tempamb) + 273.15;
        EXPECT_DOUBLE_EQ(4 * std::pow(T_lin / 100, 3) * (5.7e-12 * 1e6 * 100),
                         inst.Values()[bjt::E_PRAD_ROW_DTC]);
        EXPECT_EQ(-1.0, inst.Values()[bjt::E_PRAD_ROW_PRAD]);
        EXPECT_EQ(1.0, inst.Values()[bjt::E_PRAD_HEAT_C]);
    }
}

TEST_F(ModelThermalTest, ZeroThermalResistances) {
    struct Case {
        double r_i, r_c;
        double G_i, G_c;
    };
    const Case cases[] = {{0.5, 4.0, 2.0, 0.25}, {0.0, 4.0, 1e9, 0.25}, {0.5, 0.0, 2.0, 1e9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r_i << " " << c.r_c);
        host::PluginInstance &inst =
            Start(host::Family::Dc, {{TYPE_THERM, 1}, {R_THERM_I, c.r_i}, {R_THERM_C, c.r_c}});
        EvaluateAt(inst, ThermalPoint(inst.UnknownCount(), 2.0, 1, 1, 1));
        const double *v = inst.Values();
        const double expected[] = {c.G_i, -c.G_i, -c.G_i, c.G_i, c.G_c, -c.G_c, -c.G_c, c.G_c};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(expected[k], v[bjt::E_GI_J_J + k]) << k;
        EXPECT_TRUE(std::isfinite(Block(inst).TEMPJNCT));
    }
}

// Power that the device gives back (its capacitances discharging through the
// collector make VCE * IC negative) is heat drawn from a static network. The
// network's balance, convection plus radiation towards TEMP0 against PEL,
// has a least value (with the catalogue's convection and radiation areas and
// TEMP0 = 448.15 degC, -102.4 W at a case of -760 K), so below it the rows
// have no solution at any temperature, physical or not. Scanned here through
// the rows' own mismatch: the sum of the three temperature rows, with the
// radiation row balanced.
TEST_F(ModelThermalTest, StaticNetworkCannotAbsorbPowerBelowItsLeastHeatFlow) {
    struct Case {
        double pel;
        bool balances;
    };
    const Case cases[] = {{633.0, true}, {-50.0, true}, {-102.0, true}, {-103.0, false}, {-600.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pel);
        host::PluginInstance &inst =
            Start(host::Family::Dc, {{TYPE_THERM, 1}, {TEMPAMB, 27}, {TEMP0, 448.15}, {ALPHA_CONV, 1e-2},
                                     {A_CONV, 10}, {A_RAD, 10}});
        double least = INFINITY, most = -INFINITY;
        for (double dT_c = -3000; dT_c <= 3000; dT_c += 0.5) {
            std::vector<double> x = ThermalPoint(inst.UnknownCount(), c.pel, dT_c, dT_c, dT_c);
            EvaluateAt(inst, x);
            x[unk::P_rad] = Block(inst).PRAD;
            EvaluateAt(inst, x);
            testsolver::DenseSystem<double> step(inst.UnknownCount());
            testsolver::AddNewtonStep(testsolver::BlocksOf(inst), x, step);
            ASSERT_EQ(0.0, step.B(unk::P_rad));
            const double mismatch = step.B(unk::dT_j) + step.B(unk::dT_i) + step.B(unk::dT_c);
            least = std::min(least, mismatch);
            most = std::max(most, mismatch);
        }
        EXPECT_EQ(c.balances, least <= 0 && most >= 0) << least << " to " << most;
    }
}
