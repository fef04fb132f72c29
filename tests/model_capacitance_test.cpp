// Depletion charges, transit-time charges and the capacitance outputs.
#include <cmath>
#include <vector>

#include "model/capacitance.h"
#include "model/layout.h"
#include "tests/model_fixture.h"

namespace {

namespace unk = bjt::unk;
using namespace bjt::slot;

// Checks the depletion charge and capacitance formulas, then how an evaluation places them in
// matrix, residuals and outputs. The first two tests call DepletionCharge directly and compare it
// with a numerical derivative and with formulas written out here. The fixture tests evaluate a
// plug-in instance at Point and take DepletionCharge as their reference, so they are only as good
// as those first two. They do not set the junction voltage, so kVD must agree with the instance's
// default parameters.
constexpr double kC0 = 1e-10, kVD = 0.6;

} // namespace

TEST(ModelDepletionCharge, ChargeIsTheIntegralOfTheCapacitance) {
    // Every regime and both sides of alpha = 1, including the logarithmic
    // band and a zero exponent.
    for (double alpha : {0.0, 0.3, 0.5, 0.999999, 1.0, 1.000001, 1.5, 2.0}) {
        for (double delta : {0.0, 0.4, 0.9}) {
            for (double V : {-5.0, -0.5, 0.2, 3.0}) {
                SCOPED_TRACE(testing::Message() << "alpha " << alpha << " delta " << delta << " V " << V);
                // The error of a central difference shrinks with the square of the step, about
                // 1e-10 here, while rounding in the subtraction adds roughly 1e-11 relative. Both
                // stay well below the 1e-7 tolerance.
                const double h = 1e-5;
                const bjt::DepletionPoint p = bjt::DepletionCharge(kC0, kVD, alpha, delta, V);
                const double up = bjt::DepletionCharge(kC0, kVD, alpha, delta, V + h).Q;
                const double down = bjt::DepletionCharge(kC0, kVD, alpha, delta, V - h).Q;
                EXPECT_FALSE(p.negligible);
                EXPECT_TRUE(std::isfinite(p.Q));
                // Inside the band the charge takes alpha as 1 exactly.
                const bool band = alpha >= 0.999999 && alpha <= 1.000001;
                // In the band the capacitance keeps the real alpha while the charge does not, so
                // the two differ slightly. At V = -5 and delta 0 the base is 1 + 5/0.6 = 9.33, and
                // an alpha off by 1e-6 shifts C by 1e-6 * ln(9.33), about 2.2e-6 relative. That
                // passes 1e-5 but would fail 1e-7.
                EXPECT_NEAR(p.C, (up - down) / (2 * h), (band ? 1e-5 : 1e-7) * p.C);
            }
        }
    }
}

TEST(ModelDepletionCharge, Regimes) {
    struct Case {
        const char *name;
        double C0, alpha, delta, V;
        double Q, C;
        bool negligible;
    };
    // Vs comes to 0.6 / (0.6 * 0.5) = 2 V. With this value the forward curve C0 * (2 - exp(-V/Vs))
    // meets the reverse curve at V = 0 in both value, C0, and slope, C0/Vs.
    const double Vs = kVD / ((1 - 0.4) * 0.5); // forward scale voltage
    const double e = std::exp(-0.3 / Vs);
    const double b = 1.0 + 1.0 / kVD; // at V = -1
    const double log_form = kC0 * 0.4 * -1.0 - kC0 * kVD * 0.6 * std::log(b);
    // The first two rows fix the threshold: 0.99e-15 gives zeros and the flag, while exactly 1e-15
    // is still computed. The three log rows share one Q because the charge uses alpha = 1 across
    // the band, but each has its own C from the real alpha.
    const Case cases[] = {
        {"negligible", 0.99e-15, 0.5, 0.4, 0.5, 0, 0, true},
        {"just not negligible", 1e-15, 0.5, 1.0, 0.5, 0.5e-15, 1e-15, false},
        {"constant, forward", kC0, 0.5, 1.0, 0.5, 0.5 * kC0, kC0, false},
        {"constant, reverse", kC0, 0.5, 1.0, -3.0, -3.0 * kC0, kC0, false},
        {"zero voltage", kC0, 0.5, 0.4, 0.0, 0.0, kC0, false},
        {"forward", kC0, 0.5, 0.4, 0.3, kC0 * (2 * 0.3 + Vs * (e - 1)), kC0 * (2 - e), false},
        // A zero exponent makes the forward scale voltage infinite: the limit
        // is a constant C0, as in reverse bias.
        {"zero exponent, forward", kC0, 0.0, 0.4, 0.3, kC0 * 0.3, kC0, false},
        {"log form at 0.999999", kC0, 0.999999, 0.4, -1.0, log_form, kC0 * (0.4 + 0.6 / std::pow(b, 0.999999)), false},
        {"log form at 1", kC0, 1.0, 0.4, -1.0, log_form, kC0 * (0.4 + 0.6 / b), false},
        {"log form at 1.000001", kC0, 1.000001, 0.4, -1.0, log_form, kC0 * (0.4 + 0.6 / std::pow(b, 1.000001)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bjt::DepletionPoint p = bjt::DepletionCharge(c.C0, kVD, c.alpha, c.delta, c.V);
        EXPECT_DOUBLE_EQ(c.Q, p.Q);
        EXPECT_DOUBLE_EQ(c.C, p.C);
        EXPECT_EQ(c.negligible, p.negligible);
    }
    // Large forward voltage: towards 2*C0.
    EXPECT_NEAR(2 * kC0, bjt::DepletionCharge(kC0, kVD, 0.5, 0.4, 200.0).C, 1e-12 * kC0);
    // The power form just outside the band joins the log form.
    EXPECT_NEAR(log_form, bjt::DepletionCharge(kC0, kVD, 1.0000011, 0.4, -1.0).Q, 1e-6 * std::fabs(log_form));
    // At 1.1e-6 from 1 the power and log forms really differ, by about 2.5e-7 of the charge, so
    // the tolerance of 1e-6 allows for that and still catches a jump at the band edge.
    EXPECT_NEAR(log_form, bjt::DepletionCharge(kC0, kVD, 0.9999989, 0.4, -1.0).Q, 1e-6 * std::fabs(log_form));
}

class ModelCapacitanceTest : public ModelTest {
  protected:
    // Forward base-emitter (VBE 0.65), reverse base-collector (-2.2) and
    // reverse collector-emitter block (-2.85), both junctions conducting.
    static std::vector<double> Point(host::PluginInstance &inst, double P) {
        // The node voltages are multiplied by P so that a pnp sees the mirrored point, while the
        // junction currents keep their sign because they are in the device frame. VBE is 0.7 -
        // 0.05 = 0.65 and VBC is 0.7 - 2.9 = -2.2. The unknowns from 19 up get distinct nonzero
        // values, so a residual that reads the wrong one shows; a shorter vector skips that loop.
        std::vector<double> x = Zeros(inst);
        const double node[6] = {0.8, 0.05, 3.0, 0.7, 0.75, 2.9};
        for (int k = 0; k < 6; ++k) x[k] = P * node[k];
        x[unk::I_be] = 1e-3;
        x[unk::I_bc] = 2e-3;
        for (int k = 19; k < inst.UnknownCount(); ++k) x[k] = 1e-12 * k;
        return x;
    }
};

TEST_F(ModelCapacitanceTest, ChargeRowsAndCouplings) {
    struct Case {
        const char *name;
        double type_bjt, type_dyn, c0_be;
        bool coupled;
    };
    const Case cases[] = {
        {"npn, dynamics on", 1, 1, kC0, true},
        {"pnp, dynamics on", -1, 1, kC0, true},
        {"dynamics off", 1, 0, kC0, false},
        {"negligible base-emitter block", 1, 1, 0.5e-15, true},
    };
    const double coefficient = 2e5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::PluginInstance &inst = Start(
            host::Family::Transient, {{TYPE_BJT, c.type_bjt}, {TYPE_DYN, c.type_dyn}, {C0_BE, c.c0_be}});
        const std::vector<double> x = Point(inst, c.type_bjt);
        EvaluateAt(inst, x, 0.0, coefficient);
        const double P = c.type_bjt;
        const double *v = inst.Values();
        const double *r = inst.Residuals();
        const bool be_on = c.c0_be >= 1e-15;
        // Apart from the base-emitter C0, these arguments repeat the instance's default
        // parameters, so a changed default must be changed here too.
        const bjt::DepletionPoint be = bjt::DepletionCharge(c.c0_be, kVD, 0.5, 0.6, 0.65);
        const bjt::DepletionPoint bc = bjt::DepletionCharge(1e-11, kVD, 0.5, 0.1, -2.2);
        const bjt::DepletionPoint ce = bjt::DepletionCharge(1e-10, kVD, 0.5, 0.4, -2.85);
        // The depletion points are held by reference and must outlive the table, which they do
        // within one pass of the loop.
        struct ChargeRow {
            int kcl_pos, row_pos, charge;
            bool on;
            const bjt::DepletionPoint &dp;
        };
        const ChargeRow blocks[] = {{bjt::E_QBE_KCL_BI, bjt::E_QBE_ROW_UBI, unk::Q_be, be_on, be},
                                {bjt::E_QBC_KCL_BI, bjt::E_QBC_ROW_UBI, unk::Q_bc, true, bc},
                                {bjt::E_QCE_KCL_E, bjt::E_QCE_ROW_UE, unk::Q_ce, true, ce}};
        for (const ChargeRow &k : blocks) {
            SCOPED_TRACE(k.charge);
            // The coupling vanishes when dynamics are off or the block is negligible; for a pnp it
            // is -2e5. The capacitance entries in the charge row do not depend on the dynamics
            // switch.
            const double coupling = c.coupled && k.on ? coefficient * P : 0.0;
            EXPECT_EQ(coupling, v[k.kcl_pos]);
            EXPECT_EQ(-coupling, v[k.kcl_pos + 1]);
            EXPECT_NEAR(P * k.dp.C, v[k.row_pos], 1e-24);
            EXPECT_NEAR(-P * k.dp.C, v[k.row_pos + 1], 1e-24);
            EXPECT_EQ(-1.0, v[k.row_pos + 2]);
            // The charge row pins the charge unknown to Q (to 0 when negligible).
            EXPECT_NEAR(x[k.charge] - k.dp.Q, r[k.charge], 1e-24);
        }
        // Transit-time rows: Q_tbe = TAU_BE * I_be while VBE > 0; VBC < 0 here.
        EXPECT_EQ(1e-9, v[bjt::E_QTBE_ROW_IBE]);
        EXPECT_EQ(0.0, v[bjt::E_QTBC_ROW_IBC]);
        EXPECT_EQ(-1.0, v[bjt::E_QTBE_ROW_Q]);
        EXPECT_EQ(-1.0, v[bjt::E_QTBC_ROW_Q]);
        // This coupling does not ask whether the depletion block is negligible: in the last case
        // the base-emitter depletion entries are 0 while the transit-time ones keep 2e5.
        const double transit = c.coupled ? coefficient * P : 0.0;
        EXPECT_EQ(transit, v[bjt::E_QTBE_KCL_BI]);
        EXPECT_EQ(-transit, v[bjt::E_QTBE_KCL_E]);
        EXPECT_EQ(transit, v[bjt::E_QTBC_KCL_BI]);
        EXPECT_EQ(-transit, v[bjt::E_QTBC_KCL_CI]);
        EXPECT_EQ(0.0, r[unk::Q_tbe]);

        // Outputs: block capacitance plus the transit-time part.
        const double nVt = 1.35 * 8.616e-5 * 293.15;
        // nVt is about 0.0341 V, so 1 mA through the base-emitter junction adds about 2.9e-11 F.
        const bjt::InstanceBlock &b = Block(inst);
        EXPECT_NEAR(be.C + 1e-9 * 1e-3 / nVt, b.CBE, 1e-22);
        // The output adds the transit-time part from I_bc alone, although VBC is negative and the
        // matching matrix entry is 0.
        EXPECT_NEAR(bc.C + 1e-9 * 2e-3 / nVt, b.CBC, 1e-22);
        EXPECT_NEAR(ce.C, b.CCE, 1e-24);
    }
}

TEST_F(ModelCapacitanceTest, TransitCouplingBitsStaySet) {
    struct Case {
        double tau_be, tau_bc;
        bool be_bit, bc_bit;
    };
    // The middle row brackets the threshold: a transit time of 1e-12 sets no bit, 2e-12 does.
    const Case cases[] = {{1e-9, 1e-9, true, true}, {1e-12, 2e-12, false, true}, {0, 0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tau_be << " " << c.tau_bc);
        host::PluginInstance &inst =
            Start(host::Family::Transient, {{TYPE_DYN, 1}, {TAU_BE, c.tau_be}, {TAU_BC, c.tau_bc}});
        const std::vector<double> x = Point(inst, 1.0);
        for (int e : {77, 78, 81, 82}) EXPECT_EQ(0, inst.Flags()[e]) << "no bit before evaluate";
        EvaluateAt(inst, x, 0.0, 1e3);
        // Dynamics off afterwards: the values go to 0, the bits stay.
        Block(inst).param[TYPE_DYN].value = 0;
        // Two evaluations with dynamics off show that the bits outlast more than the first one
        // after the switch.
        EvaluateAt(inst, x, 0.0, 1e3);
        EvaluateAt(inst, x, 0.0, 1e3);
        for (int e : {bjt::E_QTBE_KCL_BI, bjt::E_QTBE_KCL_E})
            EXPECT_EQ(c.be_bit ? 0x01 : 0x00, inst.Flags()[e]) << e;
        for (int e : {bjt::E_QTBC_KCL_BI, bjt::E_QTBC_KCL_CI})
            EXPECT_EQ(c.bc_bit ? 0x01 : 0x00, inst.Flags()[e]) << e;
        for (int e : {77, 78, 81, 82}) EXPECT_EQ(0.0, inst.Values()[e]) << e;
        // The output keeps its transit-time part whatever the coupling.
        const double nVt = 1.35 * 8.616e-5 * 293.15;
        const double be = bjt::DepletionCharge(kC0, kVD, 0.5, 0.6, 0.65).C;
        // A transit time of 1e-12 is too small for a coupling bit but still adds about 2.9e-14 F
        // here, far above the tolerance.
        EXPECT_NEAR(be + c.tau_be * 1e-3 / nVt, Block(inst).CBE, 1e-22);
    }
}

TEST_F(ModelCapacitanceTest, DcReportsTheCapacitancesAndNegligibleFlag) {
    struct Case {
        double c0_be, c0_ce;
        int c_off; // after the evaluate: the collector-emitter block's
    };
    // 0.5e-15 lies below the 1e-15 threshold, so each of the last two rows makes one block
    // negligible.
    const Case cases[] = {{kC0, kC0, 0}, {0.5e-15, kC0, 0}, {kC0, 0.5e-15, 1}};
    for (const Case &c : cases) {
        host::PluginInstance &dc = Start(host::Family::Dc, {{C0_BE, c.c0_be}, {C0_CE, c.c0_ce}});
        host::PluginInstance &tr = Start(host::Family::Transient, {{C0_BE, c.c0_be}, {C0_CE, c.c0_ce}});
        EvaluateAt(dc, Point(dc, 1.0));
        EvaluateAt(tr, Point(tr, 1.0), 0.0, 1e3);
        const bjt::InstanceBlock &a = Block(dc), &b = Block(tr);
        // This holds even for the negligible base-emitter block, because the transit-time part
        // remains.
        EXPECT_GT(a.CBE, 0.0);
        // The comparison is exact: both families must reach the outputs by the same arithmetic,
        // whether or not a coefficient is passed.
        EXPECT_EQ(b.CBE, a.CBE);
        EXPECT_EQ(b.CBC, a.CBC);
        EXPECT_EQ(b.CCE, a.CCE);
        EXPECT_EQ(c.c_off, a.c_off);
        // The collector-emitter block has no transit-time part, so a negligible C0 leaves its
        // output at exactly zero.
        EXPECT_EQ(c.c0_ce < 1e-15, a.CCE == 0.0);
    }
}
