// Output quantities: name to index and index to value, from one table.
#include <cstdint>
#include <cstring>

#include "plugin/handlers.h"

namespace bjt {
namespace {

// One output: its name and the field it shows. Exactly one of the two
// member pointers is set; flags are read out as 0.0 or 1.0.
struct OutputField {
    const char *name;
    double InstanceBlock::*real;
    int16_t InstanceBlock::*flag;
};

constexpr OutputField Real(const char *name, double InstanceBlock::*field) {
    return {name, field, nullptr};
}
constexpr OutputField Flag(const char *name, int16_t InstanceBlock::*field) {
    return {name, nullptr, field};
}

constexpr int kOutputCount = 33;

// Output index = position + 1, in catalogue order.
constexpr OutputField kOutputs[kOutputCount] = {
    Real("VBE", &InstanceBlock::VBE),
    Real("VBC", &InstanceBlock::VBC),
    Real("VCE", &InstanceBlock::VCE),
    Real("IC", &InstanceBlock::IC),
    Real("IB", &InstanceBlock::IB),
    Real("I_C", &InstanceBlock::I_C),
    Real("I_B", &InstanceBlock::I_B),
    Real("B_N", &InstanceBlock::B_N),
    Real("B_I", &InstanceBlock::B_I),
    Real("S_BJT", &InstanceBlock::S_BJT),
    Real("G_BJT", &InstanceBlock::G_BJT),
    Real("CBE", &InstanceBlock::CBE),
    Real("CBC", &InstanceBlock::CBC),
    Real("CCE", &InstanceBlock::CCE),
    Real("TEMPJNCT", &InstanceBlock::TEMPJNCT),
    Real("TEMPINTR", &InstanceBlock::TEMPINTR),
    Real("TEMPC", &InstanceBlock::TEMPC),
    Real("PEL", &InstanceBlock::PEL),
    Real("PCOND", &InstanceBlock::PCOND),
    Real("PCONV", &InstanceBlock::PCONV),
    Real("PRAD", &InstanceBlock::PRAD),
    Real("E_SWITCH", &InstanceBlock::E_SWITCH),
    Real("P_SWITCH", &InstanceBlock::P_SWITCH),
    Real("E_TOT", &InstanceBlock::E_TOT),
    Real("P_TOT", &InstanceBlock::P_TOT),
    Real("DELTA_T", &InstanceBlock::DELTA_T),
    Flag("STEP_CLOCK", &InstanceBlock::STEP_CLOCK),
    Flag("FAULT_VCE", &InstanceBlock::FAULT_VCE),
    Flag("FAULT_VBE", &InstanceBlock::FAULT_VBE),
    Flag("FAULT_IC", &InstanceBlock::FAULT_IC),
    Flag("FAULT_IB", &InstanceBlock::FAULT_IB),
    Flag("FAULT_TEMP", &InstanceBlock::FAULT_TEMP),
    Flag("CHARGE", &InstanceBlock::CHARGE),
};

// The output index a selector names: its integer part (toward zero) as a
// 32-bit integer, of which the low 16 bits are read as a signed number.
// A selector that is no number or does not fit 32 bits names no output (0);
// the range test comes first so that no out-of-range value is converted.
int SelectedIndex(double selector) {
    if (!(selector > -2147483649.0 && selector < 2147483648.0)) return 0;
    const uint32_t whole = static_cast<uint32_t>(static_cast<int32_t>(selector));
    const int32_t low = static_cast<int32_t>(whole & 0xFFFFu);
    return low >= 0x8000 ? low - 0x10000 : low;
}

} // namespace

double OutputIndexOf(const char *name) {
    if (!name) return 0.0;
    for (int i = 0; i < kOutputCount; ++i)
        if (std::strcmp(name, kOutputs[i].name) == 0) return static_cast<double>(i + 1);
    return 0.0;
}

int ReadOutput(const InstanceBlock &b, double selector, double *out) {
    *out = 0.0;
    const int index = SelectedIndex(selector);
    if (index < 1 || index > kOutputCount) return kOutputOutOfRange;
    const OutputField &field = kOutputs[index - 1];
    *out = field.real ? b.*field.real : static_cast<double>(b.*field.flag);
    return kOk;
}

} // namespace bjt
