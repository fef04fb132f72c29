// Random texts through the expression evaluator. A bad text must end in an
// ExpressionError, never in a crash, another exception or a deep stack; a
// value must be finite and the same whether the names come by lookup or by
// position.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/sim/input/expression.h"

namespace {

// The value, or NaN for an ExpressionError.
template <typename Call> double ValueOf(Call call) {
    try {
        const double value = call();
        if (!std::isfinite(value)) std::abort();
        return value;
    } catch (const sim::ExpressionError &) {
        return std::nan("");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<double> values;
    try {
        const sim::Expression expression(text);
        // Negative, zero and positive values, so that signs and divisions by zero are reached.
        for (std::size_t i = 0; i < expression.Names().size(); ++i) values.push_back(static_cast<double>(i % 3) - 1.0);
        const double by_position = ValueOf([&] { return expression.EvaluateWith(values); });
        const double by_lookup = ValueOf([&] {
            return expression.Evaluate([&](const std::string &name, double *value) {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (expression.Names()[i] == name) {
                        *value = values[i];
                        return true;
                    }
                }
                std::abort(); // asked for a name it did not list
            });
        });
        if (std::isnan(by_position) != std::isnan(by_lookup)) std::abort();
        if (!std::isnan(by_position) && by_position != by_lookup) std::abort();
    } catch (const sim::ExpressionError &) {
        // the expected answer to a bad text
    }
    return 0;
}
