// Where a behavioural expression has corners in time: the code is walked
// once, each value on the stack known as a * time + b or not known at all.
#include <cmath>

#include "host/sim/input/expression.h"
#include "host/sim/input/expression_functions.h"

namespace sim {

namespace functions = expression_functions;

namespace {

// A value on the stack as a straight line in time. The default is not known; a constant is a line
// with a == 0, so time - time counts as one.
struct Affine {
    bool known = false;
    double a = 0.0, b = 0.0; // a * time + b
    bool constant() const { return known && a == 0.0; }
};

Affine Unknown() { return {}; }
// An infinity or NaN becomes not known, so folding sqrt(-1) leaves an unknown value instead of a
// constant.
Affine Fixed(double b) { return {std::isfinite(b), 0.0, b}; }

// The time at which x crosses zero, when it does.
void Zero(const Affine &x, double offset, std::vector<double> *out) {
    // Solves a * t + b = offset: 2*time - 1 against offset 0 gives (0 + 1) / 2 = 0.5. A constant
    // adds no time, which also keeps a zero out of the divisor.
    if (x.known && x.a != 0.0) out->push_back((offset - x.b) / x.a);
}

// Where two sides meet.
void Crossing(const Affine &x, const Affine &y, std::vector<double> *out) {
    // The sides meet where their difference is 0: time and 3 - time give 2*time - 3, hence 1.5.
    // Parallel lines leave a == 0 and add nothing.
    if (x.known && y.known) Zero({true, x.a - y.a, x.b - y.b}, 0.0, out);
}

} // namespace

// Jumps are not followed, so both branches of a ?: are searched, whichever an evaluation would
// take. Times may be negative or repeated: u(time + 1) gives -1.
std::vector<double> Expression::TimeCorners(const std::vector<double> &values) const {
    std::vector<double> corners;
    std::vector<Affine> stack;
    // One element more than the code has, since a jump may land just past the last instruction;
    // the loop runs to that position for the same reason.
    std::vector<char> landing(code_.size() + 1, 0);
    for (const Instruction &in : code_)
        if (in.op == Op::Jump) landing[in.index] = 1;
    for (std::size_t pc = 0; pc <= code_.size(); ++pc) {
        // Where branches meet, their value is one or the other.
        if (landing[pc] && !stack.empty()) stack.back() = Unknown();
        if (pc == code_.size()) break;
        const Instruction &in = code_[pc];
        switch (in.op) {
        case Op::Number: stack.push_back(Fixed(in.number)); break;
        case Op::Name: {
            const std::string &name = names_[in.index];
            if (name == "TIME") stack.push_back({true, 1.0, 0.0});
            else if (name == "HERTZ" || name.rfind("V(", 0) == 0 || name.rfind("I(", 0) == 0)
                stack.push_back(Unknown());
            else
                stack.push_back(Fixed(values[in.index]));
            break;
        }
        case Op::Negate:
            if (stack.back().known) stack.back().a = -stack.back().a, stack.back().b = -stack.back().b;
            break;
        case Op::Not:
        case Op::Truth:
            stack.back() =
                stack.back().constant() ? Fixed((stack.back().b != 0.0) == (in.op == Op::Truth)) : Unknown();
            break;
        case Op::Jump: stack.pop_back(); break; // the else branch starts where this one did
        case Op::JumpIfZero:
        case Op::JumpIfNonZero: stack.pop_back(); break;
        case Op::Call: {
            const functions::Function &f = functions::At(in.index);
            // The arguments are the top in.count entries, the first one lowest. args points into
            // the stack, so it must not be used after the resize below.
            const std::size_t first = stack.size() - in.count;
            const Affine *args = stack.data() + first;
            const std::string name = f.name;
            if (name == "u" || name == "uramp" || name == "abs" || name == "sgn")
                Zero(args[0], 0.0, &corners);
            // u2 bends where its argument reaches 0 and where it reaches 1: u2(2*time) gives 0 and
            // 0.5.
            if (name == "u2") Zero(args[0], 0.0, &corners), Zero(args[0], 1.0, &corners);
            if (name == "min" || name == "max") Crossing(args[0], args[1], &corners);
            if (name == "limit") Crossing(args[0], args[1], &corners), Crossing(args[0], args[2], &corners);
            // Odd positions hold the x values: pwl(2*time, 1, 0, 3, 5) gives 0.5 and 1.5.
            if (name == "pwl")
                for (std::size_t k = 1; k < in.count; k += 2)
                    if (args[k].constant()) Zero(args[0], args[k].b, &corners);
            // A call is folded when all its arguments are constants and its check passes;
            // otherwise its value is not known from here on.
            bool constant = true;
            std::vector<double> numbers;
            for (std::size_t k = 0; k < in.count; ++k)
                constant = constant && args[k].constant(), numbers.push_back(args[k].b);
            Affine result = Unknown();
            if (constant && f.check(numbers.data(), in.count).empty())
                result = Fixed(functions::Apply(f, numbers.data(), in.count, behavioural_, nullptr));
            stack.resize(first);
            stack.push_back(result);
            break;
        }
        default: {
            // y is copied before the pop removes it; x is then the left operand, overwritten in
            // place with the result.
            const Affine y = stack.back();
            stack.pop_back();
            Affine &x = stack.back();
            switch (in.op) {
            case Op::Add: x = x.known && y.known ? Affine{true, x.a + y.a, x.b + y.b} : Unknown(); break;
            case Op::Subtract: x = x.known && y.known ? Affine{true, x.a - y.a, x.b - y.b} : Unknown(); break;
            // A product stays a line when one side is constant; time * time does not.
            case Op::Multiply:
                if (x.constant() && y.known) x = {true, x.b * y.a, x.b * y.b};
                else if (y.constant() && x.known)
                    x = {true, x.a * y.b, x.b * y.b};
                else
                    x = Unknown();
                break;
            case Op::Divide:
                x = y.constant() && y.b != 0.0 && x.known ? Affine{true, x.a / y.b, x.b / y.b} : Unknown();
                break;
            case Op::Less:
            case Op::LessEqual:
            case Op::Greater:
            case Op::GreaterEqual:
            case Op::Equal:
            case Op::NotEqual:
                // The crossing is noted before x is overwritten. The result is a step, not a line,
                // so it is not known.
                Crossing(x, y, &corners);
                x = Unknown();
                break;
            case Op::Power:
                x = x.constant() && y.constant()
                        ? Fixed(functions::MagnitudePower(x.b, y.b, behavioural_, nullptr))
                        : Unknown();
                break;
            default: x = Unknown(); break;
            }
        }
        }
    }
    // Sums and products are not tested as Fixed tests a constant, so coefficients that overflow
    // can give an infinite or NaN time; those are dropped.
    std::vector<double> finite;
    for (double t : corners)
        if (std::isfinite(t)) finite.push_back(t);
    return finite;
}

} // namespace sim
