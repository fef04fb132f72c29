// A host's Newton iteration through the row convention: a transistor biased
// by a base current source, a collector voltage source and a grounded
// emitter, solved from all-zero unknowns.
#include <cmath>
#include <vector>

#include "model/junction.h"
#include "model/layout.h"
#include "tests/model_fixture.h"
#include "tests/newton_solver.h"

namespace {

namespace unk = bjt::unk;

struct Bias {
    host::Family family;
    double type_bjt, type_fwd, type_therm;
};

} // namespace

class ModelNewtonTest : public ModelTest {};

TEST_F(ModelNewtonTest, BiasPointFromZeroUnknowns) {
    const Bias cases[] = {
        {host::Family::Dc, 1, 0, 0},        {host::Family::Dc, -1, 0, 0},
        {host::Family::Dc, 1, 1, 1},        {host::Family::Dc, -1, 1, 1},
        {host::Family::Transient, 1, 0, 0}, {host::Family::Transient, -1, 1, 2},
    };
    const double kBaseCurrent = 1e-5, kSupply = 5.0;
    for (const Bias &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.family == host::Family::Dc ? "DC" : "transient")
                                        << " TYPE_BJT " << c.type_bjt << " TYPE_FWD " << c.type_fwd
                                        << " TYPE_THERM " << c.type_therm);
        using namespace bjt::slot;
        host::PluginInstance &inst =
            Start(c.family, {{TYPE_BJT, c.type_bjt}, {TYPE_FWD, c.type_fwd},
                             {TYPE_THERM, c.type_therm}, {TYPE_DYN, 1}, {G_COND_AMB, 0.01}});
        const double P = c.type_bjt;
        std::vector<double> x(static_cast<std::size_t>(inst.UnknownCount()), 0.0);
        const testsolver::NewtonResult result = testsolver::SolveNewton(
            x, [&](const std::vector<double> &at, testsolver::DenseSystem<double> &system) {
                SetUnknowns(inst, at);
                // Coefficient 0: a static solve in the transient family too.
                ASSERT_EQ(0, inst.Evaluate(0.0, 0.0));
                testsolver::AddNewtonStep(testsolver::BlocksOf(inst), at, system);
                testsolver::InjectCurrent(system, unk::U_b, P * kBaseCurrent);
                testsolver::FixUnknown(system, at, unk::U_e, 0.0);
                testsolver::FixUnknown(system, at, unk::U_c, P * kSupply);
            });
        ASSERT_TRUE(result.converged) << "after " << result.iterations << " iterations";
        // One more evaluate at the solution, so the outputs belong to it.
        SetUnknowns(inst, x);
        ASSERT_EQ(0, inst.Evaluate(0.0, 0.0));
        const bjt::InstanceBlock &b = Block(inst);

        EXPECT_NEAR(kBaseCurrent, b.IB, 1e-12);
        EXPECT_NEAR(kSupply, b.VCE, 1e-9);
        EXPECT_DOUBLE_EQ(250.0 * (1.0 + b.VCE / 1e6), b.B_N);
        EXPECT_NEAR(b.B_N * b.IB, b.IC, 1e-5 * b.IC);
        const double nVt = 1.35 * 8.616e-5 * (20.0 + 273.15);
        const double I_be = x[unk::I_be];
        EXPECT_NEAR(nVt * std::log(I_be / 1e-14 + 1.0) + 1e-4 * I_be, b.VBE, 1e-9);
        EXPECT_EQ(bjt::kRegimeDiode, b.state_be);
        EXPECT_EQ(bjt::kRegimeOff, b.state_bc);
        EXPECT_NEAR(b.VBE, x[unk::U_be], 1e-9);
        EXPECT_NEAR(0.0, x[unk::I_fd] * (c.type_fwd > 0.5 ? 0.0 : 1.0), 1e-15);

        // The power seen by the thermal network is the same for npn and pnp,
        // and in the active network all of it leaves to ambient.
        EXPECT_NEAR(kSupply * b.IC, b.PEL, 1e-9 * b.PEL);
        if (c.type_therm > 0.5) {
            EXPECT_NEAR(b.PEL, b.PCOND + b.PCONV + b.PRAD, 1e-6 * b.PEL);
            EXPECT_GT(b.PCOND, 0.0);
            EXPECT_NEAR(1e-3 * b.PEL, b.TEMPJNCT - b.TEMPINTR, 1e-12);
            EXPECT_NEAR(1.0 * b.PEL, b.TEMPINTR - b.TEMPC, 1e-9);
        } else {
            EXPECT_EQ(20.0, b.TEMPJNCT);
            EXPECT_NEAR(0.0, x[unk::dT_j], 1e-9);
        }
        if (c.family == host::Family::Transient) {
            // Charges follow their laws: transit-time charge tau * I_be.
            EXPECT_NEAR(1e-9 * I_be, x[unk::Q_tbe], 1e-20);
            EXPECT_NEAR(0.0, x[unk::Q_tbc], 1e-20);
            // Heat held by C_THERM_J = 1 J/K in the dynamic network.
            EXPECT_NEAR(b.therm_dyn ? x[unk::dT_j] : 0.0, x[unk::Q_th_j], 1e-15);
        }
    }
}
