// Electrical stamps: switches, junction entries per regime, the diode, the
// polarity mirror and the guards against zero RBASE and VEARLY.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/layout.h"
#include "plugin/handlers.h"
#include "tests/model_fixture.h"

namespace {

namespace unk = bjt::unk;
using namespace bjt::slot;

// Forward-active point in the device frame (VBE 0.65, VBC -2.2, VCE 2.85),
// turned into node terms by P; junction currents stay device frame.
std::vector<double> ActivePoint(int unknowns, double P, double I_be = 1e-3, double I_bc = -1e-6,
                                double I_fd = 2e-3) {
    std::vector<double> x(static_cast<std::size_t>(unknowns), 0.0);
    const double node[6] = {0.8, 0.05, 3.0, 0.7, 0.75, 2.9};
    for (int k = 0; k < 6; ++k) x[k] = P * node[k];
    x[unk::I_be] = I_be;
    x[unk::I_bc] = I_bc;
    x[unk::I_fd] = I_fd;
    x[unk::I_bb] = P * 4e-6;
    x[unk::I_cc] = P * 1e-3;
    x[unk::dT_i] = 0.3;
    x[unk::dT_c] = 0.2;
    for (int k = 16; k < unknowns; ++k) x[k] = 1e-12;
    return x;
}

} // namespace

TEST(ModelSwitches, FromTheParameters) {
    struct Case {
        double type_bjt, type_fwd, type_dyn;
        double pol;
        int fwd_on, dyn_on;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {1, 1, 1, 1, 1, 1},       {0, 0, 0, 1, 0, 0},           {-1, 0.5, 0.5, -1, 0, 0},
        {-1e-300, 0.5000001, 0.5000001, -1, 1, 1},              {nan, nan, nan, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type_bjt << " " << c.type_fwd << " " << c.type_dyn);
        bjt::InstanceBlock b{};
        bjt::ResetInstance(b);
        b.param[TYPE_BJT].value = c.type_bjt;
        b.param[TYPE_FWD].value = c.type_fwd;
        b.param[TYPE_DYN].value = c.type_dyn;
        bjt::DeriveSwitches(b);
        EXPECT_EQ(c.pol, b.pol);
        EXPECT_EQ(c.fwd_on, b.fwd_on);
        EXPECT_EQ(c.dyn_on, b.dyn_on);
    }
}

class ModelElectricalTest : public ModelTest {};

TEST_F(ModelElectricalTest, JunctionEntriesPerRegime) {
    // Base-collector junction in each regime (base-emitter alike, by the
    // same routine); crossover about 1.7e-10 A.
    struct Case {
        double I_bc;
        int regime;
        double kcl_bi, kcl_ci, kcl_e, slope, off;
    };
    const double B_I = 2.0;
    const double R_d = 1.35 * 8.616e-5 * 293.15 / (1e-3 + 125 * 1e-14) + 1e-4;
    const Case cases[] = {
        {-1e-6, 0, 0, 0, 0, 0, -1e9},
        {0.0, 0, 0, 0, 0, 0, -1e9},
        {1e-10, 1, 1, -(1 + B_I), B_I, -1e9, 0},
        {1e-3, 2, 1, -(1 + B_I), B_I, -R_d, 0},
    };
    host::PluginInstance &inst = Start(host::Family::Dc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.I_bc);
        EvaluateAt(inst, ActivePoint(inst.UnknownCount(), 1.0, 1e-3, c.I_bc));
        const double *v = inst.Values();
        EXPECT_EQ(c.regime, Block(inst).state_bc);
        EXPECT_EQ(c.kcl_bi, v[bjt::E_BC_KCL_BI]);
        EXPECT_EQ(c.kcl_ci, v[bjt::E_BC_KCL_CI]);
        EXPECT_EQ(c.kcl_e, v[bjt::E_BC_KCL_E]);
        EXPECT_DOUBLE_EQ(c.slope, v[bjt::E_BC_ROW_SLOPE]);
        EXPECT_EQ(c.off, v[bjt::E_BC_ROW_OFF]);
        EXPECT_EQ(1.0, v[bjt::E_BC_ROW_UBI]);
        EXPECT_EQ(-1.0, v[bjt::E_BC_ROW_UCI]);
        // The reverse junction's current takes no part in I_C and I_B.
        EXPECT_EQ(c.I_bc > 0 ? c.I_bc : 0.0, Block(inst).I_bc_lim);
        EXPECT_DOUBLE_EQ(1e-3 + Block(inst).I_bc_lim, Block(inst).I_B);
    }
}

TEST_F(ModelElectricalTest, WithoutDiodeRowEightHoldsTheCurrentAtZero) {
    host::PluginInstance &inst = Start(host::Family::Dc, {{TYPE_FWD, 0.5}});
    std::vector<double> x = ActivePoint(inst.UnknownCount(), 1.0);
    x[unk::I_fd] = 3e-3;
    EvaluateAt(inst, x);
    const double *v = inst.Values();
    for (int e = bjt::E_FD_KCL_E; e <= bjt::E_FD_ROW_OFF; ++e)
        EXPECT_EQ(e == bjt::E_FD_ROW_SLOPE ? -1.0 : 0.0, v[e]) << "entry " << e;
    EXPECT_EQ(3e-3, inst.Residuals()[unk::I_fd]);
    EXPECT_EQ(-1, Block(inst).state_fd);
    EXPECT_EQ(1e-9, Block(inst).g_fwd);
    // No leakage either: rows 1 and 5 carry no residual.
    EXPECT_EQ(0.0, inst.Residuals()[unk::U_e]);
    EXPECT_EQ(0.0, inst.Residuals()[unk::U_ci]);
}

TEST_F(ModelElectricalTest, TypeZeroIsNpn) {
    host::PluginInstance &zero = Start(host::Family::Transient, {{TYPE_BJT, 0}, {TYPE_FWD, 1}});
    host::PluginInstance &npn = Start(host::Family::Transient, {{TYPE_BJT, 1}, {TYPE_FWD, 1}});
    const std::vector<double> x = ActivePoint(zero.UnknownCount(), 1.0);
    EvaluateAt(zero, x, 0.0, 1e3);
    EvaluateAt(npn, x, 0.0, 1e3);
    for (int k = 0; k < zero.EntryCount(); ++k) EXPECT_EQ(npn.Values()[k], zero.Values()[k]) << k;
    for (int k = 0; k < zero.UnknownCount(); ++k) EXPECT_EQ(npn.Residuals()[k], zero.Residuals()[k]);
}

TEST_F(ModelElectricalTest, PnpMirrorsNpn) {
    // Entries that carry the polarity factor; all others keep their value.
    const int kWithPolarity[] = {0,  1,  2,  3,  4,  7,  8,  9,  10, 11, 14, 15, 16, 17, 62, 63,
                                 64, 65, 67, 68, 69, 70, 72, 73, 74, 75, 77, 78, 81, 82};
    const std::vector<ParamSetting> common = {{TYPE_FWD, 1}, {TYPE_DYN, 1}, {TYPE_THERM, 2},
                                              {ISAT0_FWD, 1e-9}};
    std::vector<ParamSetting> npn_params = common, pnp_params = common;
    npn_params.push_back({TYPE_BJT, 1});
    pnp_params.push_back({TYPE_BJT, -1});
    host::PluginInstance &npn = Start(host::Family::Transient, npn_params);
    host::PluginInstance &pnp = Start(host::Family::Transient, pnp_params);
    // With the diode forward (U_fd > 0) and reverse.
    for (double collector : {2.9, -0.4}) {
        SCOPED_TRACE(collector);
        std::vector<double> x = ActivePoint(npn.UnknownCount(), 1.0);
        x[unk::U_ci] = collector;
        std::vector<double> mirrored = x;
        for (int k : {0, 1, 2, 3, 4, 5, 10, 11}) mirrored[k] = -x[k];
        EvaluateAt(npn, x, 0.0, 1e3);
        EvaluateAt(pnp, mirrored, 0.0, 1e3);

        std::vector<double> sign(85, 1.0);
        for (int k : kWithPolarity) sign[k] = -1.0;
        for (int k = 0; k < 85; ++k) EXPECT_EQ(sign[k] * npn.Values()[k], pnp.Values()[k]) << k;
        // Node rows change sign (the leakage of rows 1 and 5 too), the
        // device-frame rows do not.
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ((k < 6 ? -1.0 : 1.0) * npn.Residuals()[k], pnp.Residuals()[k]) << k;
        EXPECT_NE(0.0, npn.Residuals()[unk::U_e]);

        const bjt::InstanceBlock &a = Block(npn), &b = Block(pnp);
        const double outputs_npn[] = {a.VBE, a.VBC, a.VCE, a.IB, a.IC, a.I_C, a.I_B, a.B_N, a.B_I,
                                      a.S_BJT, a.G_BJT, a.CBE, a.CBC, a.CCE, a.PEL, a.U_fd};
        const double outputs_pnp[] = {b.VBE, b.VBC, b.VCE, b.IB, b.IC, b.I_C, b.I_B, b.B_N, b.B_I,
                                      b.S_BJT, b.G_BJT, b.CBE, b.CBC, b.CCE, b.PEL, b.U_fd};
        for (std::size_t k = 0; k < std::size(outputs_npn); ++k)
            EXPECT_EQ(outputs_npn[k], outputs_pnp[k]) << "output " << k;

        // The leakage is a loss for either polarity: the current it drives
        // out of the emitter node flows towards the lower potential.
        for (host::PluginInstance *inst : {&npn, &pnp}) {
            const double leakage_out_of_emitter = -inst->Residuals()[unk::U_e];
            const double emitter_over_collector = inst->Unknowns()[unk::U_e] - inst->Unknowns()[unk::U_ci];
            EXPECT_GT(leakage_out_of_emitter * emitter_over_collector, 0.0);
        }
    }
}

TEST_F(ModelElectricalTest, GainsFollowTheVoltageAcrossTheTransistor) {
    struct Case {
        double collector; // U_ci, with U_e = 0.05
        double B_N, B_I;
    };
    const double kEarly = 100.0;
    const Case cases[] = {
        {0.05 + kEarly, 2 * 250.0, 2.0},                   // VCE = VEARLY doubles B_N
        {0.05, 250.0, 2.0},                                // VCE = 0
        {0.05 - 10.0, 250.0, 2.0 * (1.0 + 10.0 / kEarly)}, // VCE < 0 raises B_I only
    };
    host::PluginInstance &inst = Start(host::Family::Dc, {{VEARLY, kEarly}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.collector);
        std::vector<double> x = ActivePoint(inst.UnknownCount(), 1.0, 1e-3, 1e-3);
        x[unk::U_ci] = c.collector;
        EvaluateAt(inst, x);
        const bjt::InstanceBlock &b = Block(inst);
        EXPECT_DOUBLE_EQ(c.B_N, b.B_N);
        EXPECT_DOUBLE_EQ(c.B_I, b.B_I);
        // The gains enter the current balances as they stand.
        EXPECT_DOUBLE_EQ(c.B_N, inst.Values()[bjt::E_BE_KCL_CI]);
        EXPECT_DOUBLE_EQ(-(1 + c.B_I), inst.Values()[bjt::E_BC_KCL_CI]);
        EXPECT_DOUBLE_EQ(c.B_N * 1e-3 - (1 + c.B_I) * 1e-3, b.I_C);
        // The output conductance uses the gains without the voltage.
        EXPECT_DOUBLE_EQ((250.0 * 1e-3 + 2.0 * 1e-3) / kEarly, b.G_BJT);
    }
}

// RBASE = 0 and VEARLY = 0 are admitted by the range check. The guards
// change nothing where the plain formula is finite.
TEST_F(ModelElectricalTest, ZeroBaseResistanceAndEarlyVoltage) {
    struct Case {
        double rbase, vearly;
        double G;              // entry 29
        double B_N, B_I, G_BJT; // at VCE = 2.75 (and at VCE = -2.75 for B_I)
    };
    const double U_ci = 2.8, U_e = 0.05, vce = U_ci - U_e;
    const double I_be = 1e-3, I_bc = 2e-10;
    const Case cases[] = {
        {1e-3, 1e6, 1.0 / (0.9 * 1e-3), 250.0 * (1.0 + vce / 1e6), 2.0 * (1.0 + vce / 1e6),
         (250.0 * I_be + 2.0 * I_bc) / 1e6},
        {5.0, -50.0, 1.0 / (0.9 * 5.0), 250.0 * (1.0 + vce / -50.0), 2.0 * (1.0 + vce / -50.0),
         (250.0 * I_be + 2.0 * I_bc) / -50.0},
        {0.0, 0.0, 1e3, 250.0, 2.0, 0.0}, // short base, no Early effect
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "RBASE " << c.rbase << " VEARLY " << c.vearly);
        host::PluginInstance &inst = Start(host::Family::Transient,
                                           {{RBASE, c.rbase}, {VEARLY, c.vearly}, {TYPE_FWD, 1}});
        std::vector<double> x = ActivePoint(inst.UnknownCount(), 1.0, I_be, I_bc);
        x[unk::U_ci] = U_ci;
        x[unk::U_e] = U_e;
        EvaluateAt(inst, x, 0.0, 1e3);
        const double *v = inst.Values();
        EXPECT_EQ(c.G, v[bjt::E_RB_BX_BX]);
        EXPECT_EQ(-c.G, v[bjt::E_RB_BX_BI]);
        EXPECT_EQ(-c.G, v[bjt::E_RB_BI_BX]);
        EXPECT_EQ(c.G, v[bjt::E_RB_BI_BI]);
        const bjt::InstanceBlock &b = Block(inst);
        EXPECT_EQ(c.B_N, b.B_N);
        EXPECT_EQ(c.G_BJT, b.G_BJT);
        for (int k = 0; k < inst.EntryCount(); ++k) EXPECT_TRUE(std::isfinite(v[k])) << k;
        for (int k = 0; k < inst.UnknownCount(); ++k)
            EXPECT_TRUE(std::isfinite(inst.Residuals()[k])) << k;
        // The inverse gain on the other side of VCE = 0.
        for (int k : {0, 1, 2, 3, 4, 5}) x[k] = -x[k];
        EvaluateAt(inst, x, 0.0, 1e3);
        EXPECT_EQ(c.B_I, b.B_I);
    }
}

// The crossovers are solved again only after a parameter value changed. A
// value that changes through its host quantity or through a second setup
// must give what an instance that had the new value from the start gives,
// bit for bit.
TEST_F(ModelElectricalTest, ACrossoverFollowsEveryValueOfTheJunctionLaws) {
    struct Case {
        int slot;
        double before, after;
    };
    const Case cases[] = {
        {TEMPAMB, 27, 80},   {TEMP0, 20, 60},          {VGAP, 1.1, 1.3},  {M_BJT, 1.35, 1.1},
        {BN0, 250, 50},      {ISAT0_BJT, 1e-14, 1e-12}, {BI0, 2, 5},       {RBASE, 1e-3, 10},
        {M_FWD, 1.35, 1.6},  {ISAT0_FWD, 1e-14, 1e-11}, {RB_FWD, 1e-3, 1}, {TYPE_FWD, 0, 1},
    };
    // Every part of the model on; the slot of the case follows the named quantity.
    auto list_binding = [](int slot, const char *quantity) {
        std::vector<std::string> pieces;
        for (const auto &item : Library().OfKind(2)) pieces.push_back(item.default_text);
        pieces[TYPE_FWD] = "1";
        pieces[TYPE_THERM] = "2";
        pieces[TYPE_DYN] = "1";
        pieces[static_cast<std::size_t>(slot)] = quantity;
        std::string list;
        for (std::size_t i = 0; i < pieces.size(); ++i) list += (i ? "," : "") + pieces[i];
        return list;
    };
    auto evaluate = [](host::PluginInstance &inst) {
        SetUnknowns(inst, ActivePoint(inst.UnknownCount(), 1.0));
        ASSERT_EQ(0, inst.Evaluate(0.0, 1e6));
    };
    for (const Case &c : cases) {
        for (bool by_setup : {false, true}) {
            SCOPED_TRACE(testing::Message() << "slot " << c.slot
                                            << (by_setup ? ", by a second setup" : ", by refresh"));
            Services().SetQuantity("Q", c.before);
            Services().SetQuantity("Q_AFTER", c.after);
            auto changed = MakeInstance(host::Family::Transient);
            auto fresh = MakeInstance(host::Family::Transient);
            ASSERT_EQ(0, changed->Initialise(list_binding(c.slot, "Q")));
            ASSERT_EQ(0, fresh->Initialise(list_binding(c.slot, "Q_AFTER")));
            ASSERT_EQ(0, changed->Setup());
            ASSERT_EQ(0, fresh->Setup());
            evaluate(*changed);
            const bjt::InstanceBlock &b = Block(*changed);
            const double solved_before[3] = {b.I_x_be, b.I_x_bc, b.I_x_fd};
            Services().SetQuantity("Q", c.after);
            if (by_setup) {
                ASSERT_EQ(0, changed->Setup());
            }
            evaluate(*changed);
            evaluate(*fresh);
            const bjt::InstanceBlock &f = Block(*fresh);
            EXPECT_EQ(f.I_x_be, b.I_x_be);
            EXPECT_EQ(f.I_x_bc, b.I_x_bc);
            EXPECT_EQ(f.I_x_fd, b.I_x_fd);
            EXPECT_TRUE(solved_before[0] != b.I_x_be || solved_before[1] != b.I_x_bc ||
                        solved_before[2] != b.I_x_fd)
                << "the case changes no crossover";
            const std::size_t entries = static_cast<std::size_t>(changed->EntryCount());
            const std::size_t rows = static_cast<std::size_t>(changed->UnknownCount());
            EXPECT_EQ(0, std::memcmp(fresh->Values(), changed->Values(), entries * sizeof(double)));
            EXPECT_EQ(0, std::memcmp(fresh->Residuals(), changed->Residuals(), rows * sizeof(double)));
            changed->Release();
            fresh->Release();
        }
    }
}
