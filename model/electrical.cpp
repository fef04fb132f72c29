// Electrical stamps: the two transistor junctions with their transport
// currents, the free-wheeling diode, the terminal outputs and the base
// resistance. Every voltage and current is in the device frame; the
// polarity P enters as a factor.
#include <cmath>

#include "model/guards.h"
#include "model/layout.h"
#include "model/steps.h"

namespace bjt {

namespace {

struct JunctionResult {
    JunctionPoint point;
    double I_x;
    double V_nodes; // the junction voltage formed from the node potentials
};

// The crossover follows from the law alone and the law from the parameter
// values alone, so while no value changed the last solve's result stands:
// the same number the solve would give again.
double CrossoverCurrent(const InstanceBlock &b, double last_solved, const JunctionLaw &law) {
    if (b.slot_facts & fact::kCrossoversSolved) return last_solved;
    return SolveCrossover(law).current;
}

JunctionResult StampJunction(const Stamp &st, const JunctionLayout &j, double P,
                             const JunctionLaw &law, double I_x) {
    const double V_nodes = P * (st.Unknown(j.pos) - st.Unknown(j.neg));
    const JunctionPoint pt = JunctionVoltage(st.Unknown(j.current), law, I_x);
    st.SetEntry(j.e_pos, P);
    st.SetEntry(j.e_neg, -P);
    const bool on = pt.V > 0.0;
    // On: the slope of the law on the Newton side. Off: the 1e9 ohm line as
    // a plain entry, so the row is linear there.
    const double slope = pt.I_lim > I_x ? -DiodeResistance(pt.I_lim, law) : -kOffResistance;
    st.SetEntry(j.e_slope, on ? slope : 0.0);
    st.SetEntry(j.e_off, on ? 0.0 : -kOffResistance);
    st.AddResidual(j.current, pt.V - V_nodes);
    return {pt, I_x, V_nodes};
}

// Junction current out of U_bi into the junction's own node, and the
// transport current gain times it from the third node to the own node.
struct Transport {
    int e_bi, e_own, e_third;
};
constexpr Transport kBcTransport{E_BC_KCL_BI, E_BC_KCL_CI, E_BC_KCL_E};
constexpr Transport kBeTransport{E_BE_KCL_BI, E_BE_KCL_E, E_BE_KCL_CI};

void StampTransport(const Stamp &st, const Transport &t, double P, double gain, bool on) {
    st.SetEntry(t.e_bi, on ? P : 0.0);
    st.SetEntry(t.e_own, on ? -(1.0 + gain) * P : 0.0);
    st.SetEntry(t.e_third, on ? gain * P : 0.0);
}

// Gain raised by the Early effect while the voltage across the transistor
// is in the gain's forward direction.
double EarlyGain(double gain0, double v, double early_voltage) {
    return v > 0.0 ? gain0 * (1.0 + EarlyRatio(v, early_voltage)) : gain0;
}

void StampDiode(InstanceBlock &b, const Stamp &st, const TemperatureScale &ts) {
    const double P = b.pol;
    b.U_fd = P * (st.Unknown(unk::U_e) - st.Unknown(unk::U_ci));
    if (!b.fwd_on) {
        // Row 8 drives I_fd to zero; the diode adds nothing else.
        b.state_fd = -1;
        for (int e = E_FD_KCL_E; e <= E_FD_ROW_OFF; ++e) st.SetEntry(e, 0.0);
        st.SetEntry(E_FD_ROW_SLOPE, -1.0);
        st.AddResidual(unk::I_fd, st.Unknown(unk::I_fd));
        b.g_fwd = kOffConductance;
        b.I_fd_lim = st.Unknown(unk::I_fd);
        return;
    }
    const JunctionLaw law{ts.Is_fd, ParamValue(b, slot::M_FWD) * ts.Vt,
                          ParamValue(b, slot::RB_FWD)};
    const JunctionResult fd = StampJunction(st, kFdJunction, P, law, CrossoverCurrent(b, b.I_x_fd, law));
    b.U_jn = fd.V_nodes;
    b.I_x_fd = fd.I_x;
    b.state_fd = fd.point.regime;
    b.g_fwd = fd.point.g;
    b.I_fd_lim = fd.point.I_lim;
    st.SetEntry(E_FD_KCL_E, P);
    st.SetEntry(E_FD_KCL_CI, -P);
    // Leakage from U_e to U_ci. It follows the polarity like every other
    // current, so that it is a loss for npn and pnp alike.
    const double leakage = P * ts.Is_fd * std::tanh(b.U_fd);
    st.AddResidual(unk::U_e, -leakage);
    st.AddResidual(unk::U_ci, leakage);
}

} // namespace

void StampElectrical(InstanceBlock &b, const Stamp &st, const TemperatureScale &ts) {
    const double P = b.pol;
    const double VEARLY = ParamValue(b, slot::VEARLY);
    const double BN0 = ParamValue(b, slot::BN0);
    const double BI0 = ParamValue(b, slot::BI0);
    const double RBASE = ParamValue(b, slot::RBASE);
    // Both transistor junctions carry a tenth of RBASE as series resistance.
    const JunctionLaw bc_law{ts.Is_bc, ParamValue(b, slot::M_BJT) * ts.Vt, 0.1 * RBASE};
    const JunctionLaw be_law{ts.Is_be, bc_law.nVt, bc_law.Rs};

    // Base-collector junction; its gain follows VEC.
    b.U_cen = P * (st.Unknown(unk::U_e) - st.Unknown(unk::U_ci));
    b.B_I = EarlyGain(BI0, b.U_cen, VEARLY);
    const JunctionResult bc =
        StampJunction(st, kBcJunction, P, bc_law, CrossoverCurrent(b, b.I_x_bc, bc_law));
    b.U_jn = b.VBC = bc.V_nodes;
    b.I_x_bc = bc.I_x;
    b.state_bc = bc.point.regime;
    b.g_bc = bc.point.g;
    b.I_bc_lim = bc.point.I_lim;
    StampTransport(st, kBcTransport, P, b.B_I, bc.point.V > 0.0);

    // Base-emitter junction; its gain follows VCE.
    b.U_cen = b.VCE = P * (st.Unknown(unk::U_ci) - st.Unknown(unk::U_e));
    b.B_N = EarlyGain(BN0, b.VCE, VEARLY);
    const JunctionResult be =
        StampJunction(st, kBeJunction, P, be_law, CrossoverCurrent(b, b.I_x_be, be_law));
    b.U_jn = b.VBE = be.V_nodes;
    b.I_x_be = be.I_x;
    b.state_be = be.point.regime;
    b.g_be = be.point.g;
    b.I_be_lim = be.point.I_lim;
    StampTransport(st, kBeTransport, P, b.B_N, be.point.V > 0.0);

    // Intrinsic transistor. The output conductance leaves out the gains'
    // voltage dependence.
    b.I_C = b.B_N * b.I_be_lim - (1.0 + b.B_I) * b.I_bc_lim;
    b.I_B = b.I_be_lim + b.I_bc_lim;
    b.S_BJT = std::fabs(b.I_C) / be_law.nVt;
    b.G_BJT = EarlyRatio(BN0 * b.I_be_lim + BI0 * b.I_bc_lim, VEARLY);

    StampDiode(b, st, ts);
    // Without the diode I_x_fd is not solved; it is needed only once TYPE_FWD,
    // a parameter, changes, and that clears the fact.
    b.slot_facts |= fact::kCrossoversSolved;

    // Terminals. The U_be row's constant entry supplies the unknown's term.
    st.SetResidual(unk::U_be, b.VBE);
    b.IB = P * st.Unknown(unk::I_bb);
    b.IC = P * st.Unknown(unk::I_cc);

    // 0.9 of RBASE between U_bx and U_bi.
    const double G = PathConductance(0.9 * RBASE);
    st.SetEntry(E_RB_BX_BX, G);
    st.SetEntry(E_RB_BX_BI, -G);
    st.SetEntry(E_RB_BI_BX, -G);
    st.SetEntry(E_RB_BI_BI, G);
}

} // namespace bjt
