// Junction capacitances as charges: three depletion blocks and the two
// transit-time charges. The transient family stamps them; both families
// report the capacitances.
#include "model/capacitance.h"

#include <cmath>

#include "model/layout.h"
#include "model/steps.h"

namespace bjt {

DepletionPoint DepletionCharge(double C0, double VD, double alpha, double delta, double V) {
    if (C0 < 1e-15) return {0.0, 0.0, true};
    if (delta >= 1.0) return {C0 * V, C0, false};
    if (V > 0.0) {
        // Forward: from C0 at V = 0, with the slope of the reverse law,
        // towards 2*C0.
        const double Vs = VD / ((1.0 - delta) * alpha);
        // An infinite scale voltage (alpha = 0) is the limit of a constant C0.
        if (std::isinf(Vs)) return {C0 * V, C0, false};
        const double e = std::exp(-V / Vs);
        return {C0 * (2.0 * V + Vs * (e - 1.0)), C0 * (2.0 - e), false};
    }
    const double b = 1.0 - V / VD;
    // One power serves C and, as b / b^alpha, Q; the usual exponent 0.5 is a
    // square root.
    const double b_alpha = alpha == 0.5 ? std::sqrt(b) : std::pow(b, alpha);
    const double C = C0 * (delta + (1.0 - delta) / b_alpha);
    // The charge is the integral of C from 0 to V, on either side of alpha = 1.
    const bool near_one = !(alpha < 0.999999) && !(alpha > 1.000001);
    const double K = near_one ? std::log(b) : (b / b_alpha - 1.0) / (1.0 - alpha);
    return {C0 * delta * V - C0 * VD * (1.0 - delta) * K, C, false};
}

namespace {

struct ChargeBlock {
    int C0, VD, alpha, delta; // parameter slots
    int pos, neg;             // block voltage = P * (pos - neg); also their rows
    int charge;               // charge unknown and its row
    int e_kcl_pos, e_kcl_neg, e_row_pos, e_row_neg, e_row_q;
};

constexpr ChargeBlock kBaseEmitter{slot::C0_BE, slot::VDIFF_BE, slot::ALPHA_BE, slot::DELTA_BE,
                                   unk::U_bi, unk::U_e, unk::Q_be,
                                   E_QBE_KCL_BI, E_QBE_KCL_E, E_QBE_ROW_UBI, E_QBE_ROW_UE,
                                   E_QBE_ROW_Q};
constexpr ChargeBlock kBaseCollector{slot::C0_BC, slot::VDIFF_BC, slot::ALPHA_BC, slot::DELTA_BC,
                                     unk::U_bi, unk::U_ci, unk::Q_bc,
                                     E_QBC_KCL_BI, E_QBC_KCL_CI, E_QBC_ROW_UBI, E_QBC_ROW_UCI,
                                     E_QBC_ROW_Q};
// Oriented like the free-wheeling diode.
constexpr ChargeBlock kCollectorEmitter{slot::C0_CE, slot::VDIFF_CE, slot::ALPHA_CE,
                                        slot::DELTA_CE, unk::U_e, unk::U_ci, unk::Q_ce,
                                        E_QCE_KCL_E, E_QCE_KCL_CI, E_QCE_ROW_UE, E_QCE_ROW_UCI,
                                        E_QCE_ROW_Q};

// Capacitance of one block; in the transient family also its stamps.
double ChargeBlockCapacitance(InstanceBlock &b, const Stamp &st, const ChargeBlock &k,
                              bool transient) {
    const double P = b.pol;
    const double V = P * (st.Unknown(k.pos) - st.Unknown(k.neg));
    const DepletionPoint dp =
        DepletionCharge(ParamValue(b, k.C0), ParamValue(b, k.VD), ParamValue(b, k.alpha),
                        ParamValue(b, k.delta), V);
    b.c_off = dp.negligible;
    if (transient) {
        // P times dQ/dt out of the positive node, into the negative one.
        const double coupling = b.dyn_on && !dp.negligible
                                    ? st.Context(kCtxIntegrationCoefficient) * P
                                    : 0.0;
        st.SetEntry(k.e_kcl_pos, coupling);
        st.SetEntry(k.e_kcl_neg, -coupling);
        st.SetEntry(k.e_row_pos, P * dp.C);
        st.SetEntry(k.e_row_neg, -P * dp.C);
        st.SetEntry(k.e_row_q, -1.0);
        st.SetResidual(k.charge, st.Unknown(k.charge) - dp.Q);
    }
    return dp.C;
}

struct TransitCharge {
    int tau;             // parameter slot
    int e_kcl_bi, e_kcl_neg, e_row_current, e_row_q;
};
constexpr TransitCharge kBaseEmitterTransit{slot::TAU_BE, E_QTBE_KCL_BI, E_QTBE_KCL_E,
                                            E_QTBE_ROW_IBE, E_QTBE_ROW_Q};
constexpr TransitCharge kBaseCollectorTransit{slot::TAU_BC, E_QTBC_KCL_BI, E_QTBC_KCL_CI,
                                              E_QTBC_ROW_IBC, E_QTBC_ROW_Q};

// Transit-time charge tau * junction current while the junction voltage is
// positive; returns the transit-time capacitance for the outputs.
double TransitCapacitance(const InstanceBlock &b, const Stamp &st, const TransitCharge &k,
                          double junction_voltage, double I_lim, double nVt, bool transient) {
    const double tau = ParamValue(b, k.tau);
    if (transient) {
        st.SetEntry(k.e_row_current, junction_voltage > 0.0 ? tau : 0.0);
        st.SetEntry(k.e_row_q, -1.0);
        double coupling = 0.0;
        if (b.dyn_on && tau > 1e-12) {
            // Once set, the bit stays for the life of the instance.
            st.OrFlag(k.e_kcl_bi, kFlagTimeDerivative);
            st.OrFlag(k.e_kcl_neg, kFlagTimeDerivative);
            coupling = st.Context(kCtxIntegrationCoefficient) * b.pol;
        }
        st.SetEntry(k.e_kcl_bi, coupling);
        st.SetEntry(k.e_kcl_neg, -coupling);
    }
    return tau * I_lim / nVt;
}

} // namespace

void StampCapacitances(InstanceBlock &b, const Stamp &st, const TemperatureScale &ts,
                       Family family) {
    const bool transient = family == Family::Transient;
    b.CBE = ChargeBlockCapacitance(b, st, kBaseEmitter, transient);
    b.CBC = ChargeBlockCapacitance(b, st, kBaseCollector, transient);
    b.CCE = ChargeBlockCapacitance(b, st, kCollectorEmitter, transient);
    const double nVt = ParamValue(b, slot::M_BJT) * ts.Vt;
    b.CBE += TransitCapacitance(b, st, kBaseEmitterTransit, b.VBE, b.I_be_lim, nVt, transient);
    b.CBC += TransitCapacitance(b, st, kBaseCollectorTransit, b.VBC, b.I_bc_lim, nVt, transient);
}

} // namespace bjt
