#include "host/sim/output/measures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/sim/input/expression.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/measure_line.h"
#include "host/sim/output/writers.h"

namespace sim {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// a and b at most `units` representable doubles apart (ngspice's
// AlmostEqualUlps, by which it finds equal steps and window ends on rows).
bool Near(double a, double b, std::uint64_t units = 100) {
    if (a == b) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    auto ordered = [](double v) {
        std::int64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Negative doubles count down from the most negative integer, so
        // that the integers are ordered as the doubles are.
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    const std::uint64_t apart = ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                                        : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
    return apart <= units;
}

// The console's numbers: ngspice's "%.5e".
std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.5e", v);
    return text;
}

// A number in a message: short.
std::string Short(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Padded(const std::string &name) {
    return name.size() >= 20 ? name : name + std::string(20 - name.size(), ' ');
}

// The rows of one analysis as the measures see them: the swept quantity, and
// where each sweep starts.
struct Rows {
    MeasureLine::Analysis analysis;
    const std::vector<double> &x;
    const std::vector<std::size_t> &sweeps;
    std::size_t End(std::size_t sweep) const { return sweep + 1 < sweeps.size() ? sweeps[sweep + 1] : x.size(); }
};

// Where along x a measure looks, both ends included, and rows within 100
// units in the last place of an end: a sweep's 0.7000000000000001 is inside
// TO=0.7 (as in ngspice, whose number reader makes 0.7 of "0.7" that).
struct Span {
    double lo = -kInfinity, hi = kInfinity;
    bool Holds(double v) const { return (v >= lo && v <= hi) || Near(v, lo) || Near(v, hi); }
    bool bounded() const { return lo > -kInfinity || hi < kInfinity; }
};

// ngspice's windows: in a transient and in AC, FROM= (and for crossings TD=)
// from below and TO= from above, TO=0 meaning none; in DC both ends as given,
// either way round.
Span MakeSpan(MeasureLine::Analysis analysis, const MeasureWindow &w, bool with_td) {
    Span s;
    if (w.has_from) s.lo = w.from.value;
    if (analysis == MeasureLine::Dc) {
        if (w.has_to) s.hi = w.to.value;
        if (s.lo > s.hi) std::swap(s.lo, s.hi);
        return s;
    }
    if (with_td && w.has_td) s.lo = std::max(s.lo, w.td.value);
    if (w.has_to && w.to.value != 0) s.hi = w.to.value;
    return s;
}

std::string Times(int n) { return n == 0 ? "nowhere" : n == 1 ? "once" : std::to_string(n) + " times"; }

struct Crossing {
    double x = 0;
    std::size_t before = 0, after = 0; // the rows around it
};

// The crossing a condition asks for, of y through level or through y2
// (null: level). Counts run over the rows inside the window, sweep after
// sweep; a sweep's first row only sets the side the signal starts on. A row
// on the level counts as above it: from below, reaching the level is a rise;
// from above, going below it a fall (placed where the signal left the level,
// as ngspice places it). A signal that stays on the level, or touches it from
// above, does not cross it; ngspice counts a fall and a rise at every such
// row.
bool FindCrossing(const Rows &d, const MeasureCondition &c, const std::vector<double> &y,
                  const std::vector<double> *y2, Crossing *out, std::string *why) {
    const double level = c.value.value;
    const Span span = MakeSpan(d.analysis, c.window, true);
    int rises = 0, falls = 0, crossings = 0;
    bool have_last = false;
    Crossing last;
    for (std::size_t sweep = 0; sweep < d.sweeps.size(); ++sweep) {
        bool started = false, above = false;
        std::size_t before = 0;
        for (std::size_t r = d.sweeps[sweep]; r < d.End(sweep); ++r) {
            if (!span.Holds(d.x[r])) continue;
            const double diff = y[r] - (y2 ? (*y2)[r] : level);
            if (!started) {
                started = true;
                above = !(diff < 0);
                before = r;
                continue;
            }
            int edge = 0;
            if (!above && diff >= 0) edge = 1, above = true, ++rises, ++crossings;
            else if (above && diff < 0) edge = -1, above = false, ++falls, ++crossings;
            if (edge != 0) {
                // ngspice's interpolation, term for term.
                const double x0 = d.x[before], x1 = d.x[r], y0 = y[before], y1 = y[r];
                const double denominator = y2 ? y1 - y0 - (*y2)[r] + (*y2)[before] : y1 - y0;
                const double numerator = y2 ? (*y2)[before] - y0 : level - y0;
                Crossing here{denominator != 0 ? x0 + numerator * (x1 - x0) / denominator : x0, before, r};
                const int counted = c.edge == MeasureCondition::Rise   ? (edge > 0 ? rises : 0)
                                    : c.edge == MeasureCondition::Fall ? (edge < 0 ? falls : 0)
                                                                       : crossings;
                if (c.edge == MeasureCondition::Any || (c.count > 0 && counted == c.count)) {
                    *out = here;
                    return true;
                }
                if (c.count == MeasureCondition::kLast && counted > 0) last = here, have_last = true;
            }
            before = r;
        }
    }
    if (have_last) {
        *out = last;
        return true;
    }
    const std::string through = c.against_signal ? c.other.text : Short(level);
    const std::string where = span.bounded() ? " in the window" : "";
    const std::string count = c.count == MeasureCondition::kLast ? "LAST" : std::to_string(c.count);
    switch (c.edge) {
    case MeasureCondition::Any: *why = c.signal.text + " does not cross " + through + where; break;
    case MeasureCondition::Rise:
        *why = "RISE=" + count + ": " + c.signal.text + " rises through " + through + " " + Times(rises) + where;
        break;
    case MeasureCondition::Fall:
        *why = "FALL=" + count + ": " + c.signal.text + " falls through " + through + " " + Times(falls) + where;
        break;
    case MeasureCondition::Cross:
        *why = (c.count == MeasureCondition::kLast ? std::string("LAST") : "CROSS=" + count) + ": " + c.signal.text +
               " crosses " + through + " " + Times(crossings) + where;
        break;
    }
    return false;
}

// The rows around x = at: the first pair that brackets it, within a sweep.
bool FindSegment(const Rows &d, double at, std::size_t *before, std::size_t *after, std::string *why) {
    double lowest = kInfinity, highest = -kInfinity;
    for (std::size_t sweep = 0; sweep < d.sweeps.size(); ++sweep) {
        const std::size_t begin = d.sweeps[sweep], end = d.End(sweep);
        for (std::size_t r = begin; r < end; ++r) {
            lowest = std::min(lowest, d.x[r]);
            highest = std::max(highest, d.x[r]);
            const double a = r > begin ? d.x[r - 1] : d.x[r], b = d.x[r];
            if ((r > begin || end - begin == 1) && ((a <= at && at <= b) || (a >= at && at >= b))) {
                *before = r > begin ? r - 1 : r;
                *after = r;
                return true;
            }
        }
    }
    *why = "AT=" + Short(at) + " lies outside the rows" +
           (d.x.empty() ? std::string() : " (" + Short(lowest) + " to " + Short(highest) + ")");
    return false;
}

double Interpolate(const Rows &d, const std::vector<double> &y, std::size_t before, std::size_t after, double at) {
    const double a = d.x[before], b = d.x[after];
    if (b == a) return y[after];
    return y[before] + (at - a) * (y[after] - y[before]) / (b - a);
}

// dy/dx at x = at, between rows before and after: the slope of the parabola
// through them and the next row on the side nearer to at (the straight
// line's when the sweep has no third row).
double Derivative(const Rows &d, const std::vector<double> &y, std::size_t before, std::size_t after, double at) {
    std::size_t sweep = 0;
    while (sweep + 1 < d.sweeps.size() && d.sweeps[sweep + 1] <= before) ++sweep;
    const std::size_t begin = d.sweeps[sweep], end = d.End(sweep);
    const bool has_left = before > begin, has_right = after + 1 < end;
    const double x0 = d.x[before], x1 = d.x[after];
    if (x1 == x0) return 0.0;
    const double line = (y[after] - y[before]) / (x1 - x0);
    if (!has_left && !has_right) return line;
    const bool left = has_left && (!has_right || std::fabs(at - x0) <= std::fabs(x1 - at));
    const std::size_t third = left ? before - 1 : after + 1;
    const double xa = d.x[before], xb = d.x[after], xc = d.x[third];
    if (xc == xa || xc == xb) return line;
    return y[before] * ((at - xb) + (at - xc)) / ((xa - xb) * (xa - xc)) +
           y[after] * ((at - xa) + (at - xc)) / ((xb - xa) * (xb - xc)) +
           y[third] * ((at - xa) + (at - xb)) / ((xc - xa) * (xc - xb));
}

// The points of a sweep inside the span: its rows there, and points
// interpolated where the span's ends fall between two rows (a row within
// 100 units in the last place of an end stands for it, as in ngspice).
void Clip(const Rows &d, std::size_t sweep, const std::vector<double> &y, Span s, std::vector<double> *px,
          std::vector<double> *py) {
    const std::size_t begin = d.sweeps[sweep], end = d.End(sweep);
    for (std::size_t r = begin; r < end; ++r) {
        if (r > begin) {
            const double a = d.x[r - 1], b = d.x[r];
            const double ends[2] = {b >= a ? s.lo : s.hi, b >= a ? s.hi : s.lo};
            for (double bound : ends)
                if (std::isfinite(bound) && std::min(a, b) < bound && bound < std::max(a, b) && !Near(bound, a) &&
                    !Near(bound, b)) {
                    px->push_back(bound);
                    py->push_back(y[r - 1] + (bound - a) * (y[r] - y[r - 1]) / (b - a));
                }
        }
        if (s.Holds(d.x[r])) {
            px->push_back(d.x[r]);
            py->push_back(y[r]);
        }
    }
}

// ngspice's integration: Simpson's 3/8 rule over three equal steps, 1/3 over
// two, the trapezoidal rule over one, each kind summed apart.
double RuleIntegral(const std::vector<double> &x, const std::vector<double> &y) {
    const std::size_t n = x.size();
    double three_eighths = 0, one_third = 0, trapezoid = 0;
    std::size_t i = 0;
    while (i + 1 < n) {
        const double w = x[i + 1] - x[i];
        if (i + 3 < n && Near(w, x[i + 2] - x[i + 1]) && Near(w, x[i + 3] - x[i + 2])) {
            three_eighths += 3 * w * (y[i] + 3 * (y[i + 1] + y[i + 2]) + y[i + 3]) / 8.0;
            i += 3;
        } else if (i + 2 < n && Near(w, x[i + 2] - x[i + 1])) {
            one_third += w * (y[i] + 4 * y[i + 1] + y[i + 2]) / 3.0;
            i += 2;
        } else {
            trapezoid += w * (y[i] + y[i + 1]) / 2;
            ++i;
        }
    }
    return three_eighths + one_third + trapezoid;
}

double Trapezoids(const std::vector<double> &x, const std::vector<double> &y) {
    double sum = 0;
    for (std::size_t i = 1; i < x.size(); ++i) sum += 0.5 * (y[i] + y[i - 1]) * (x[i] - x[i - 1]);
    return sum;
}

std::string WindowText(const MeasureWindow &w) {
    std::string text;
    if (w.has_from) text += " FROM=" + Short(w.from.value);
    if (w.has_to) text += " TO=" + Short(w.to.value);
    return text.empty() ? " (no rows)" : " (" + text.substr(1) + ")";
}

// Measures that read the same signal share its values.
std::string SignalKey(const MeasureSignal &s) {
    return s.expression.empty() ? s.column + "#" + std::to_string(s.part) : "par:" + s.expression;
}

} // namespace

// ---- signals ----------------------------------------------------------------

struct MeasureSink::Signal {
    const MeasureSignal *source = nullptr; // as the .meas line writes it
    std::string key;
    int column = -1; // of a column signal: into the row, or in AC into the raw parts
    std::unique_ptr<Expression> expression;
    struct Input {
        double value = 0.0; // a constant, or where plus and minus are both -1
        int plus = -1, minus = -1;
    };
    std::vector<Input> inputs;
    std::vector<double> arguments, values;
    std::string problem; // why the signal has no values: a missing column, an expression that failed
};

MeasureSink::MeasureSink(const Netlist &netlist, std::vector<const MeasureLine *> measures, bool nested, Lookup others,
                         Done done)
    : netlist_(netlist), measures_(std::move(measures)), nested_(nested), others_(std::move(others)),
      done_(std::move(done)) {
    if (!measures_.empty()) analysis_ = measures_.front()->analysis;
}

MeasureSink::~MeasureSink() = default;

MeasureSink::Signal &MeasureSink::Use(const MeasureSignal &s) {
    const std::string key = SignalKey(s);
    for (auto &known : signals_)
        if (known->key == key) return *known;
    signals_.push_back(std::make_unique<Signal>());
    Signal &signal = *signals_.back();
    signal.source = &s;
    signal.key = key;
    return signal;
}

void MeasureSink::Begin(const char *, const std::vector<Column> &columns, bool,
                        const std::vector<Column> &raw_columns) {
    // AC measures read the complex values of the raw parts, of which the
    // columns hold magnitude and phase.
    const std::vector<Column> &names = analysis_ == MeasureLine::Ac && !raw_columns.empty() ? raw_columns : columns;
    auto find = [&](const std::string &column) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (Lower(names[i].name) == column) return static_cast<int>(i);
        return -1;
    };
    for (const MeasureLine *m : measures_)
        for (const MeasureSignal *s : MeasureSignals(*m)) {
            Signal &signal = Use(*s);
            if (signal.column >= 0 || signal.expression || !signal.problem.empty()) continue;
            if (s->expression.empty()) {
                signal.column = find(s->column);
                if (signal.column < 0) signal.problem = "no result column '" + s->text + "'";
                continue;
            }
            signal.expression = std::make_unique<Expression>(s->expression, ExpressionNames::ResultColumns);
            for (const std::string &name : signal.expression->Names()) {
                const ParInput in = ParExpressionInput(name, netlist_);
                Signal::Input input;
                input.value = in.value;
                if (!in.constant) {
                    input.plus = in.plus.empty() ? -1 : find(in.plus);
                    input.minus = in.minus.empty() ? -1 : find(in.minus);
                    if ((!in.plus.empty() && input.plus < 0) || (!in.minus.empty() && input.minus < 0))
                        signal.problem = s->text + ": no result column '" + (input.plus < 0 ? in.plus : in.minus) + "'";
                }
                signal.inputs.push_back(input);
            }
            signal.arguments.resize(signal.inputs.size());
        }
}

void MeasureSink::Row(const std::vector<double> &values, const double *raw_imag, const std::vector<double> *raw_real) {
    if (values.empty()) return;
    const bool ac = analysis_ == MeasureLine::Ac;
    const std::vector<double> &real = ac && raw_real ? *raw_real : values;
    if (nested_ && values.size() > 1 && (scale_.empty() || values[1] != outer_)) {
        outer_ = values[1];
        sweeps_.push_back(scale_.size());
    }
    if (sweeps_.empty()) sweeps_.push_back(0);
    scale_.push_back(values[0]);
    // A row narrower than its columns (none is) leaves the signal without values.
    auto missing = [&](Signal &s) {
        s.problem = "the rows do not hold the columns of " + s.source->text;
        s.values.clear();
    };
    for (auto &s : signals_) {
        if (!s->problem.empty()) continue;
        if (!s->expression) {
            const std::size_t k = static_cast<std::size_t>(s->column);
            if (k >= real.size()) {
                missing(*s);
                continue;
            }
            const double re = real[k], im = ac && raw_imag ? raw_imag[k] : 0.0;
            double v = re;
            switch (s->source->part) {
            case MeasureSignal::Real: v = re; break;
            case MeasureSignal::Imaginary: v = im; break;
            case MeasureSignal::Magnitude: v = std::hypot(re, im); break;
            case MeasureSignal::Phase: v = std::atan2(im, re); break;
            case MeasureSignal::Decibel: v = 20.0 * std::log10(std::hypot(re, im)); break;
            }
            s->values.push_back(v);
            continue;
        }
        bool held = true;
        for (const Signal::Input &in : s->inputs)
            held = held && std::max(in.plus, in.minus) < static_cast<int>(real.size());
        if (!held) {
            missing(*s);
            continue;
        }
        for (std::size_t i = 0; i < s->inputs.size(); ++i) {
            const Signal::Input &in = s->inputs[i];
            s->arguments[i] = in.plus < 0 && in.minus < 0 ? in.value
                              : (in.plus < 0 ? 0.0 : real[static_cast<std::size_t>(in.plus)]) -
                                    (in.minus < 0 ? 0.0 : real[static_cast<std::size_t>(in.minus)]);
        }
        try {
            s->values.push_back(s->expression->EvaluateWith(s->arguments));
        } catch (const ExpressionError &e) {
            const char *what = analysis_ == MeasureLine::Tran ? "time" : "the sweep";
            s->problem = s->source->text + " at " + what + " = " + Short(values[0]) + ": " + e.what();
            s->values.clear();
        }
    }
}

// ---- the measures -----------------------------------------------------------

MeasureResult MeasureSink::Measure(const MeasureLine &m) const {
    MeasureResult r;
    r.measure = &m;
    const Rows d{analysis_, scale_, sweeps_};
    std::string why;
    auto fail = [&](const std::string &reason) {
        r.ok = false;
        r.text = Padded(m.name) + "=   failed (" + reason + ")";
        return r;
    };
    auto succeed = [&](double value, const std::string &extra) {
        r.ok = true;
        r.value = value;
        r.text = Padded(m.name) + "=  " + Num(value) + extra;
        return r;
    };
    // The values of a signal, or null with why set.
    auto values = [&](const MeasureSignal &s) -> const std::vector<double> * {
        const std::string key = SignalKey(s);
        for (const auto &known : signals_)
            if (known->key == key) {
                if (!known->problem.empty()) {
                    why = known->problem;
                    return nullptr;
                }
                return &known->values;
            }
        why = "no values of " + s.text;
        return nullptr;
    };
    // Where a condition holds: its AT=, or its crossing (within rows around).
    auto locate = [&](const MeasureCondition &c, Crossing *at) {
        if (c.has_at) {
            at->x = c.at.value;
            return true;
        }
        const std::vector<double> *y = values(c.signal), *y2 = c.against_signal ? values(c.other) : nullptr;
        if (!y || (c.against_signal && !y2)) return false;
        return FindCrossing(d, c, *y, y2, at, &why);
    };
    if (scale_.empty()) return fail("the analysis wrote no rows");

    switch (m.kind) {
    case MeasureLine::TrigTarg: {
        // A FROM= of one of the two applies to both, as in ngspice.
        MeasureCondition trig = m.trig, targ = m.targ;
        if (trig.window.has_from && !targ.window.has_from) targ.window.from = trig.window.from, targ.window.has_from = true;
        else if (targ.window.has_from && !trig.window.has_from) trig.window.from = targ.window.from, trig.window.has_from = true;
        Crossing a, b;
        if (!locate(trig, &a)) return fail("TRIG: " + why);
        if (!locate(targ, &b)) return fail("TARG: " + why);
        return succeed(b.x - a.x, " targ=  " + Num(b.x) + " trig=  " + Num(a.x));
    }
    case MeasureLine::When: {
        Crossing at;
        if (!locate(m.when, &at)) return fail(why);
        return succeed(at.x, "");
    }
    case MeasureLine::Find:
    case MeasureLine::Deriv: {
        const std::vector<double> *y = values(m.signal);
        if (!y) return fail(why);
        Crossing at;
        if (m.has_at) {
            at.x = m.at.value;
            if (!FindSegment(d, at.x, &at.before, &at.after, &why)) return fail(why);
        } else if (!locate(m.when, &at)) {
            return fail("WHEN: " + why);
        }
        if (m.kind == MeasureLine::Find) return succeed(Interpolate(d, *y, at.before, at.after, at.x), "");
        return succeed(Derivative(d, *y, at.before, at.after, at.x), " at=  " + Num(at.x));
    }
    case MeasureLine::Max:
    case MeasureLine::Min:
    case MeasureLine::MaxAt:
    case MeasureLine::MinAt:
    case MeasureLine::Pp: {
        const std::vector<double> *y = values(m.signal);
        if (!y) return fail(why);
        const Span span = MakeSpan(analysis_, m.window, false);
        bool any = false;
        double high = 0, low = 0, high_at = 0, low_at = 0, first = 0, last = 0;
        for (std::size_t i = 0; i < scale_.size(); ++i) {
            if (!span.Holds(scale_[i])) continue;
            const double v = (*y)[i];
            if (!any) first = scale_[i];
            last = scale_[i];
            // ngspice keeps the last of equal extremes.
            if (!any || v >= high) high = v, high_at = scale_[i];
            if (!any || v <= low) low = v, low_at = scale_[i];
            any = true;
        }
        if (!any) return fail("no row in the window" + WindowText(m.window));
        switch (m.kind) {
        case MeasureLine::Max: return succeed(high, " at=  " + Num(high_at));
        case MeasureLine::Min: return succeed(low, " at=  " + Num(low_at));
        case MeasureLine::MaxAt: return succeed(high_at, " with=  " + Num(high));
        case MeasureLine::MinAt: return succeed(low_at, " with=  " + Num(low));
        default: return succeed(high - low, " from=  " + Num(first) + " to=  " + Num(last));
        }
    }
    case MeasureLine::Avg:
    case MeasureLine::Rms:
    case MeasureLine::Integ: {
        const std::vector<double> *y = values(m.signal);
        if (!y) return fail(why);
        const Span span = MakeSpan(analysis_, m.window, false);
        double sum = 0, width = 0, first = 0, last = 0;
        bool any = false;
        std::vector<double> px, py;
        for (std::size_t sweep = 0; sweep < sweeps_.size(); ++sweep) {
            px.clear();
            py.clear();
            Clip(d, sweep, *y, span, &px, &py);
            if (px.empty()) continue;
            // Along rising x, whichever way a DC sweep runs.
            if (px.back() < px.front()) {
                std::reverse(px.begin(), px.end());
                std::reverse(py.begin(), py.end());
            }
            if (!any) first = px.front();
            last = px.back();
            any = true;
            width += px.back() - px.front();
            if (m.kind == MeasureLine::Rms)
                for (double &v : py) v *= v;
            sum += m.kind == MeasureLine::Avg ? Trapezoids(px, py) : RuleIntegral(px, py);
        }
        if (!any) return fail("no row in the window" + WindowText(m.window));
        const std::string extra = " from=  " + Num(first) + " to=  " + Num(last);
        if (m.kind == MeasureLine::Integ) return succeed(sum, extra);
        if (width == 0) return fail("the window spans no interval");
        return succeed(m.kind == MeasureLine::Avg ? sum / width : std::sqrt(sum / width), extra);
    }
    case MeasureLine::Param: break;
    }
    return fail("not a measure of rows");
}

// A PARAM over the measures of this analysis that came out (every other
// kind first, then the PARAMs in order), then over others_.
MeasureResult MeasureSink::Param(const MeasureLine &m, const std::vector<MeasureResult> &done) const {
    MeasureResult r;
    r.measure = &m;
    std::string why;
    try {
        const Expression e(m.expression);
        std::vector<double> values;
        for (const std::string &name : e.Names()) {
            double v = 0;
            bool found = false;
            for (const MeasureResult &other : done)
                if (other.measure && Upper(other.measure->name) == name) {
                    if (!other.ok) throw ExpressionError("it uses " + other.measure->name + ", which failed", 0);
                    v = other.value;
                    found = true;
                }
            if (!found && !(others_ && others_(name, &v))) {
                if (name != "PI") throw ExpressionError(Lower(name) + " has no value (yet)", 0);
                v = 3.14159265358979323846;
            }
            values.push_back(v);
        }
        r.value = e.EvaluateWith(values);
        r.ok = true;
        r.text = Padded(m.name) + "=  " + Num(r.value);
    } catch (const ExpressionError &e) {
        r.ok = false;
        r.text = Padded(m.name) + "=   failed (" + e.what() + ")";
    }
    return r;
}

void MeasureSink::End() {
    std::vector<MeasureResult> results(measures_.size());
    for (std::size_t i = 0; i < measures_.size(); ++i)
        if (measures_[i]->kind != MeasureLine::Param) results[i] = Measure(*measures_[i]);
    for (std::size_t i = 0; i < measures_.size(); ++i)
        if (measures_[i]->kind == MeasureLine::Param) results[i] = Param(*measures_[i], results);
    if (done_) done_(std::move(results));
}

std::string MeasureHeading(MeasureLine::Analysis analysis) {
    switch (analysis) {
    case MeasureLine::Tran: return "  Measurements for Transient Analysis";
    case MeasureLine::Dc: return "  Measurements for DC Analysis";
    case MeasureLine::Ac: return "  Measurements for AC Analysis";
    }
    return "";
}

bool WriteMeasuresCsv(const std::string &path, const std::vector<std::string> &names,
                      const std::vector<std::vector<double>> &rows, std::string *error) {
    const std::string temporary = TemporaryName(path);
    BufferedFile file;
    if (!file.Open(temporary)) {
        *error = "cannot write the measures: " + FileError(path, file.error());
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) file.Put((i ? "," : "") + names[i]);
    file.Put('\n');
    for (const std::vector<double> &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) file.Put(',');
            if (!std::isnan(row[i])) file.Number(row[i], std::chars_format::general, 15);
        }
        file.Put('\n');
    }
    if (!file.Close()) {
        *error = "writing the measures failed: " + FileError(path, file.error());
        std::remove(temporary.c_str());
        return false;
    }
    if (!RenameFile(temporary, path, error)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace sim
