// Output quantities: name to index and index to value, from one table.
#include <cstdint>
#include <cstring>

#include "plugin/handlers.h"
#include "results/output_table.h"

namespace bjt {
namespace {

// One output: its name and the field it shows. Exactly one of the two
// member pointers is set; flags are read out as 0.0 or 1.0.
struct OutputField {
    const char *name;
    double InstanceBlock::*real;
    int16_t InstanceBlock::*flag;
};

// A field is read as the output it shows: a real as it is, a flag as 0.0
// or 1.0.
constexpr OutputField Field(const char *name, double InstanceBlock::*field) { return {name, field, nullptr}; }
constexpr OutputField Field(const char *name, int16_t InstanceBlock::*field) { return {name, nullptr, field}; }

// Output index = position + 1, in catalogue order.
constexpr OutputField kOutputs[kOutputCount] = {
#define BJT_OUTPUT(name, unit, meaning) Field(#name, &InstanceBlock::name),
#include "results/outputs.def"
#undef BJT_OUTPUT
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
