#include "host/sim/plugin/model_reference.h"

namespace sim {

namespace {

// Where the plug-in's warning text names no upper bound ("1m, ..."), its
// check still stops at 1e12.
constexpr double kOpenTop = 1e12;

// The ranges are those of the plug-in's range checks (params/validate.cpp);
// tests/sim/model_reference_test.cpp drives the plug-in at and just beyond
// each bound.
const std::vector<ParameterReference> kParameters = {
    {"TYPE_BJT", "-", true, -1, 1, "0 and above: npn; below 0: pnp"},
    {"TYPE_FWD", "-", true, 0, 1, "above 0.5: with the diode"},
    {"TYPE_THERM", "-", true, 0, 2, "up to 0.5 off, to 1.5 static, above dynamic"},
    {"TYPE_DYN", "-", true, 0, 1, "above 0.5: charges carry current (transient)"},
    {"BN0", "1", true, 1, 1e5, ""},
    {"BI0", "1", true, 0, 100, ""},
    {"VEARLY", "V", false, 0, 0, "0: no Early effect; BN0 doubles at VCE=VEARLY"},
    {"M_BJT", "1", true, 0.1, 10, ""},
    {"ISAT0_BJT", "A", true, 1e-18, 1e-6, ""},
    {"RBASE", "Ω", true, 0, 100, "0.9 at the base pin, 0.1 in each junction"},
    {"M_FWD", "1", true, 0.1, 10, ""},
    {"ISAT0_FWD", "A", true, 1e-18, 1e-6, ""},
    {"RB_FWD", "Ω", true, 0, 100, ""},
    {"TEMPAMB", "°C", true, -273.15, 448.15, "the electrical model's temperature (TEMP: .temp)"},
    {"TEMP0", "°C", true, -273.15, 448.15, "ISAT0_* hold at TEMP0; the case radiates to it"},
    {"VGAP", "V", true, 0.1, 10, ""},
    {"VBREAK_CE", "V", true, 1e-3, kOpenTop, "|VCE| above it latches FAULT_VCE"},
    {"VBREAK_BE", "V", true, 1e-3, kOpenTop, "|VBE| above it latches FAULT_VBE"},
    {"IBREAK_C", "A", true, 1e-6, kOpenTop, "|IC| above it latches FAULT_IC"},
    {"IBREAK_B", "A", true, 1e-6, kOpenTop, "|IB| above it latches FAULT_IB"},
    {"TEMPBREAK", "°C", true, 0, 1000, "TEMPJNCT above it latches FAULT_TEMP"},
    {"RFAULT_CE", "Ω", true, 1e-3, kOpenTop, "C-E path after FAULT_VCE, _IC or _TEMP"},
    {"RFAULT_BE", "Ω", true, 1e-3, kOpenTop, "B-E path after FAULT_VBE or FAULT_IB"},
    {"C_THERM_J", "J/K", true, 0, 1, "dynamic network in a transient only"},
    {"R_THERM_I", "K/W", true, 1e-6, kOpenTop, "TEMPJNCT = TEMPINTR + R_THERM_I·PEL"},
    {"C_THERM_I", "J/K", true, 0, 1, "dynamic network in a transient only"},
    {"R_THERM_C", "K/W", true, 1e-6, kOpenTop, "intrinsic node to case"},
    {"C_THERM_AMB", "J/K", true, 0, 1, "case; dynamic network in a transient only"},
    {"ALPHA_CONV", "W/(cm²·K)", true, 1e-3, 1e3, "case to TEMPAMB: ALPHA_CONV·A_CONV"},
    {"A_CONV", "cm²", true, 0, kOpenTop, ""},
    {"SIGMA_RAD", "W/(cm²·K⁴)", true, 5.7e-12, 1e-6, "case to TEMP0: SIGMA_RAD·A_RAD·(T⁴ - T0⁴)"},
    {"A_RAD", "cm²", true, 0, kOpenTop, ""},
    {"G_COND_AMB", "W/K", true, 0, 1e9, "case to TEMPAMB"},
    {"C0_BE", "F", true, 0, 1e-6, "below 1e-15: no capacitance"},
    {"VDIFF_BE", "V", true, 0.1, 10, ""},
    {"ALPHA_BE", "1", true, 0, 2, ""},
    {"DELTA_BE", "1", true, 0, 1, "constant share of C0_BE; 1: linear capacitor"},
    {"C0_BC", "F", true, 0, 1e-6, ""},
    {"VDIFF_BC", "V", true, 0.1, 10, ""},
    {"ALPHA_BC", "1", true, 0, 2, ""},
    {"DELTA_BC", "1", true, 0, 1, ""},
    {"C0_CE", "F", true, 0, 1e-6, ""},
    {"VDIFF_CE", "V", true, 0.1, 10, ""},
    {"ALPHA_CE", "1", true, 0, 2, ""},
    {"DELTA_CE", "1", true, 0, 1, ""},
    {"TAU_BE", "s", true, 0, 1, ""},
    {"TAU_BC", "s", true, 0, 1, ""},
};

const std::vector<OutputReference> kOutputs = {
    {"VBE", "V", "base-emitter voltage, device frame (positive in forward bias, npn and pnp)"},
    {"VBC", "V", "base-collector voltage, device frame"},
    {"VCE", "V", "collector-emitter voltage, device frame"},
    {"IC", "A", "collector terminal current, device frame (positive when conducting forward)"},
    {"IB", "A", "base terminal current, device frame"},
    {"I_C", "A", "collector current of the intrinsic transistor (no diode, no fault path)"},
    {"I_B", "A", "base current of the intrinsic transistor"},
    {"B_N", "1", "normal current gain at the operating point: BN0·(1 + VCE/VEARLY)"},
    {"B_I", "1", "inverse current gain at the operating point"},
    {"S_BJT", "S", "transconductance: |I_C| / (M_BJT·Vt)"},
    {"G_BJT", "S", "output conductance"},
    {"CBE", "F", "base-emitter capacitance, transit-time part included"},
    {"CBC", "F", "base-collector capacitance, transit-time part included"},
    {"CCE", "F", "collector-emitter capacitance"},
    {"TEMPJNCT", "°C", "junction temperature: TEMPINTR + R_THERM_I·PEL; TEMPAMB with the network off"},
    {"TEMPINTR", "°C", "temperature of the intrinsic node"},
    {"TEMPC", "°C", "case temperature"},
    {"PEL", "W", "electrical power between the collector and emitter pins, into the thermal network"},
    {"PCOND", "W", "heat flow from the case to TEMPAMB by conduction (G_COND_AMB)"},
    {"PCONV", "W", "heat flow from the case to TEMPAMB by convection"},
    {"PRAD", "W", "heat flow from the case to TEMP0 by radiation"},
    {"E_SWITCH", "J", "energy dissipated since the last detected turn-on"},
    {"P_SWITCH", "W", "energy of the last switching period over its length, set at a turn-on"},
    {"E_TOT", "J", "energy dissipated since accounting began (the sixth time point)"},
    {"P_TOT", "W", "E_TOT divided by the present time"},
    {"DELTA_T", "s", "present time minus that of the previous time point"},
    {"STEP_CLOCK", "-", "toggles between 0 and 1 at every new time point"},
    {"FAULT_VCE", "-", "1 once |VCE| passed |VBREAK_CE|; stays 1 (latched)"},
    {"FAULT_VBE", "-", "1 once |VBE| passed |VBREAK_BE|; latched"},
    {"FAULT_IC", "-", "1 once |IC| passed |IBREAK_C|; latched"},
    {"FAULT_IB", "-", "1 once |IB| passed |IBREAK_B|; latched"},
    {"FAULT_TEMP", "-", "1 once TEMPJNCT passed TEMPBREAK; latched"},
    {"CHARGE", "-", "1 after a detected turn-on, 0 after a detected turn-off"},
};

const std::vector<std::string> kParameterRemarks = {
    "A value outside its range draws one warning from the plug-in and is used as it is.",
    "An upper bound of 1e12 stands where the plug-in's warning names none.",
    "Only the products ALPHA_CONV·A_CONV (W/K) and SIGMA_RAD·A_RAD (W/K⁴) enter the model; "
    "the lower bound of SIGMA_RAD is the Stefan-Boltzmann constant in W/(cm²·K⁴), so the areas "
    "read as cm².",
    "A default that is a name (TEMP) makes the parameter follow that host quantity.",
};

template <class Row> const Row *FindRow(const std::vector<Row> &rows, const std::string &name) {
    for (const Row &row : rows)
        if (name == row.name) return &row;
    return nullptr;
}

} // namespace

const std::vector<ParameterReference> &ParameterReferences() { return kParameters; }
const std::vector<OutputReference> &OutputReferences() { return kOutputs; }
const std::vector<std::string> &ParameterRemarks() { return kParameterRemarks; }

const ParameterReference *FindParameterReference(const std::string &name) { return FindRow(kParameters, name); }
const OutputReference *FindOutputReference(const std::string &name) { return FindRow(kOutputs, name); }

ColumnType OutputColumnType(const std::string &output) {
    const OutputReference *row = FindOutputReference(output);
    return row ? UnitColumnType(row->unit) : ColumnType::Other;
}

DefaultCurve OutputDefaultCurve(const std::string &output) {
    return output == "IC" ? DefaultCurve::Always : output == "IB" ? DefaultCurve::Alone : DefaultCurve::No;
}

} // namespace sim
