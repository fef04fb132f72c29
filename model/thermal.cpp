// The three-node thermal network: junction, intrinsic node and case, with
// conduction, convection and radiation to ambient.
#include <cmath>

#include "model/guards.h"
#include "model/layout.h"
#include "model/powers.h"
#include "model/steps.h"

namespace bjt {

namespace {
constexpr double kKelvinOffset = 273.15;
// Ties the temperature rises to ambient while the network is off.
constexpr double kTiedConductance = 1e9;
} // namespace

void SetThermalMode(InstanceBlock &b) {
    const double mode = ParamValue(b, slot::TYPE_THERM);
    // Strict comparisons: 0.5 is off, 1.5 static; no number is off.
    b.therm_dyn = mode > 1.5;
    b.therm_on = mode > 1.5 || mode > 0.5;
}

double UpdateThermalState(InstanceBlock &b, const Stamp &st) {
    const double ambient = ParamValue(b, slot::TEMPAMB);
    b.TEMPINTR = ambient + st.Unknown(unk::dT_i);
    b.TEMPC = ambient + st.Unknown(unk::dT_c);
    // Pin voltage times pin current without polarity: a conducting device
    // dissipates a positive power either way round.
    b.PEL = (st.Unknown(unk::U_c) - st.Unknown(unk::U_e)) * st.Unknown(unk::I_cc);
    b.P_el = b.PEL;
    st.SetResidual(unk::dT_j, b.PEL);
    if (!b.therm_on) {
        b.TEMPJNCT = b.TEMPINTR = b.TEMPC = ambient;
        b.PCONV = b.PCOND = b.PRAD = 0.0;
        return ambient + kKelvinOffset;
    }
    b.TEMPJNCT = b.TEMPINTR + ParamValue(b, slot::R_THERM_I) * b.P_el;
    const double case_rise = b.TEMPC - ambient;
    b.PCONV = case_rise * ParamValue(b, slot::ALPHA_CONV) * ParamValue(b, slot::A_CONV);
    b.PCOND = case_rise * ParamValue(b, slot::G_COND_AMB);
    // The radiation partner is the surroundings at TEMP0.
    b.PRAD = (FourthPower((b.TEMPC + kKelvinOffset) / 100.0) -
              FourthPower((ParamValue(b, slot::TEMP0) + kKelvinOffset) / 100.0)) *
             (ParamValue(b, slot::SIGMA_RAD) * 1e8 * ParamValue(b, slot::A_RAD));
    return b.TEMPC + kKelvinOffset;
}

void StampThermal(const InstanceBlock &b, const Stamp &st, double T_lin) {
    const bool on = b.therm_on != 0;
    const double G_i = on ? Conductance(ParamValue(b, slot::R_THERM_I)) : kTiedConductance;
    const double G_c = on ? Conductance(ParamValue(b, slot::R_THERM_C)) : kTiedConductance;
    const double G_a = on ? ParamValue(b, slot::A_CONV) * ParamValue(b, slot::ALPHA_CONV) +
                                ParamValue(b, slot::G_COND_AMB)
                          : kTiedConductance;
    st.SetEntry(E_GI_J_J, G_i);
    st.SetEntry(E_GI_J_I, -G_i);
    st.SetEntry(E_GI_I_J, -G_i);
    st.SetEntry(E_GI_I_I, G_i);
    st.SetEntry(E_GC_I_I, G_c);
    st.SetEntry(E_GC_I_C, -G_c);
    st.SetEntry(E_GC_C_I, -G_c);
    st.SetEntry(E_GC_C_C, G_c);
    st.SetEntry(E_GA_C_C, G_a);
    st.SetEntry(E_PRAD_HEAT_C, 1.0);
    // Slope of the radiation law at T_lin, in either mode.
    st.SetEntry(E_PRAD_ROW_DTC, 4.0 * Cube(T_lin / 100.0) *
                                    (ParamValue(b, slot::SIGMA_RAD) * 1e6 *
                                     ParamValue(b, slot::A_RAD)));
    st.SetEntry(E_PRAD_ROW_PRAD, -1.0);
    st.SetResidual(unk::P_rad, st.Unknown(unk::P_rad) - b.PRAD);
}

void StampHeatStorage(const InstanceBlock &b, const Stamp &st) {
    struct Storage {
        int heat_dq, store_dt, store_q, capacity;
    };
    static constexpr Storage kNodes[] = {
        {E_HEAT_J_DQ, E_STORE_J_DT, E_STORE_J_Q, slot::C_THERM_J},
        {E_HEAT_I_DQ, E_STORE_I_DT, E_STORE_I_Q, slot::C_THERM_I},
        {E_HEAT_C_DQ, E_STORE_C_DT, E_STORE_C_Q, slot::C_THERM_AMB},
    };
    const double coefficient = st.Context(kCtxIntegrationCoefficient);
    for (const Storage &node : kNodes) {
        st.SetEntry(node.heat_dq, coefficient);
        // Static mode: the heat rows pin the stored heat to zero.
        st.SetEntry(node.store_dt, b.therm_dyn ? ParamValue(b, node.capacity) : 0.0);
        st.SetEntry(node.store_q, -1.0);
    }
}

} // namespace bjt
