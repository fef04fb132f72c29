// Random texts through the expression evaluator, as a parameter expression
// and as a behavioural one. A bad text must end in an ExpressionError, never
// in a crash, another exception or a deep stack; a value must be finite and
// the same whether the names come by lookup, by position or with the
// derivatives; a text must expand its .func calls and find its corners in
// time without failing otherwise.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/sim/input/expression.h"
#include "host/sim/input/expression_text.h"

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

void Same(double a, double b) {
    if (std::isnan(a) != std::isnan(b)) std::abort();
    if (!std::isnan(a) && a != b) std::abort();
}

void Check(const std::string &text, sim::ExpressionNames names) {
    std::vector<double> values;
    try {
        const sim::Expression expression(text, names);
        // Negative, zero and positive values, so that signs and divisions by zero are reached.
        for (std::size_t i = 0; i < expression.Names().size(); ++i)
            values.push_back(static_cast<double>(i % 3) - 1.0);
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
        Same(by_position, by_lookup);
        // Every name a variable of its own, and two names sharing one.
        std::vector<int> slots;
        for (std::size_t i = 0; i < values.size(); ++i) slots.push_back(static_cast<int>(i == 1 ? 0 : i));
        std::vector<double> gradient(values.size() + 1, 0.0), scratch;
        const double graded = ValueOf([&] {
            const double value = expression.EvaluateGradient(values.data(), slots.data(), values.size(),
                                                             gradient.data(), &scratch);
            for (double d : gradient)
                if (!std::isfinite(d)) std::abort();
            return value;
        });
        if (!std::isnan(graded)) Same(by_position, graded);
        for (double t : expression.TimeCorners(values))
            if (!std::isfinite(t)) std::abort();
    } catch (const sim::ExpressionError &) {
        // the expected answer to a bad text
    }
}

const sim::UserFunction kSquare{"sq", {"X"}, "x*x", "fuzz"}, kSelf{"self", {"X"}, "self(x)+1", "fuzz"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    Check(text, sim::ExpressionNames::Parameters);
    Check(text, sim::ExpressionNames::Behavioural);
    try {
        const std::string expanded = sim::ExpandFunctions(text, [](const std::string &name) {
            return name == "SQ" ? &kSquare : name == "SELF" ? &kSelf : nullptr;
        });
        if (expanded.size() > sim::kMaxExpandedLength + text.size()) std::abort();
        sim::RewriteNames(
            text, [](const std::string &, std::string *replacement) { return *replacement = "(1)", true; },
            [](char, const std::string &name) { return "x." + name; });
    } catch (const sim::ExpressionError &) {
    }
    return 0;
}
