/*
 * Computes a source's value at a time, the times of its corners and the longest step that still
 * follows its shape. Prepare comes first, because omitted arguments fall back on the run's step
 * and stop time. At, Breakpoints and MaxStep then read the arguments afresh on each call, so a
 * changed .param takes effect without rebuilding. The defaults used in At are repeated in the
 * other two and must stay the same, or the corners and step limits would belong to another
 * waveform.
 */
#include "host/sim/elements/waveform.h"

#include <cmath>
#include <limits>

namespace sim {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 3.141592653589793 / 180.0;
// Corners of a repeating waveform beyond this many are left to the step
// control: a run that long has bounded its steps otherwise.
constexpr std::size_t kMaxCorners = 4000000;
} // namespace

// Leaves each param pointer null and each factor 1, so later changes of a .param do not reach the
// result.
WaveformValues FixedWaveform(const Waveform &waveform) {
    WaveformValues w;
    w.kind = waveform.kind;
    for (const Value &v : waveform.args) w.args.push_back({v.number, nullptr, 1.0});
    w.has_repeat = waveform.has_repeat;
    w.repeat.number = waveform.repeat.number;
    w.delay.number = waveform.delay.number;
    return w;
}

// A stop time that is not positive becomes 1, which keeps the 1/tstop_ default frequencies finite.
// A missing step becomes 0, and edges that default to it are then vertical.
void SourceFunction::Prepare(double tstep, double tstop) {
    tstep_ = tstep > 0 ? tstep : 0.0;
    tstop_ = tstop > 0 ? tstop : 1.0;
}

SourceFunction::Pulse SourceFunction::PulseArgs() const {
    Pulse p;
    p.v1 = Arg(0, 0), p.v2 = Arg(1, 0), p.td = Arg(2, 0);
    p.tr = NonZero(3, tstep_), p.tf = NonZero(4, tstep_);
    p.pw = NonZero(5, tstop_), p.per = NonZero(6, tstop_);
    const double count = Arg(7, 0);
    // Counted from td, not from time 0: 3 pulses of period 10 end 30 after the delay. Without a
    // count the pulses never end.
    p.end = count > 0 ? count * p.per : std::numeric_limits<double>::infinity();
    return p;
}

double SourceFunction::At(double t) const {
    switch (w_.kind) {
    case Waveform::None: return 0.0;
    case Waveform::Pulse: {
        const Pulse p = PulseArgs();
        double local = t - p.td;
        if (local <= 0 || local > p.end) return p.v1;
        // With period 10, a local time of 25 becomes 5, while 20 gives 0 and is put back to 10.
        // Exactly 10 does not get here and needs no such care.
        if (local > p.per) {
            local = std::fmod(local, p.per);
            if (local == 0) local = p.per; // the corner at the end of a period, from the left
        }
        // Local is above 0 here, so a rise time of 0 fails this test and is never divided by. The
        // strict test on the fall below does the same for tf.
        if (local < p.tr) return p.v1 + (p.v2 - p.v1) * local / p.tr;
        if (local <= p.tr + p.pw) return p.v2;
        if (local < p.tr + p.pw + p.tf) return p.v2 + (p.v1 - p.v2) * (local - p.tr - p.pw) / p.tf;
        return p.v1;
    }
    case Waveform::Sin: {
        const double vo = Arg(0, 0), va = Arg(1, 0), f = NonZero(2, 1.0 / tstop_), td = Arg(3, 0), theta = Arg(4, 0);
        const double phase = Arg(5, 0) * kTwoPi / 360.0;
        // The held value is the sine at its start, so nothing jumps at td: a phase of 90 degrees
        // waits at vo + va.
        if (t <= td) return vo + va * std::sin(phase);
        return vo + va * std::exp(-theta * (t - td)) * std::sin(kTwoPi * f * (t - td) + phase);
    }
    case Waveform::Exp: {
        const double v1 = Arg(0, 0), v2 = Arg(1, 0), td1 = NonZero(2, tstep_), tau1 = NonZero(3, tstep_);
        const double td2 = NonZero(4, td1 + tstep_), tau2 = NonZero(5, tstep_);
        if (t <= td1) return v1;
        const double rise = (v2 - v1) * (1 - std::exp(-(t - td1) / tau1));
        if (t <= td2) return v1 + rise;
        // The fall is added to a rise that still goes on, rather than replacing it. Both settle in
        // the end, and the sum returns to v1.
        return v1 + rise + (v1 - v2) * (1 - std::exp(-(t - td2) / tau2));
    }
    case Waveform::Sffm: {
        const double vo = Arg(0, 0), va = Arg(1, 0), fc = NonZero(2, 1.0 / tstop_), mdi = Arg(3, 0);
        const double fs = NonZero(4, 1.0 / tstop_), phasec = Arg(5, 0) * kDegree, phases = Arg(6, 0) * kDegree;
        return vo + va * std::sin(kTwoPi * fc * t + phasec + mdi * std::sin(kTwoPi * fs * t + phases));
    }
    case Waveform::Am: {
        const double va = Arg(0, 0), vo = Arg(1, 0), mf = NonZero(2, 1.0 / tstop_), fc = Arg(3, 0), td = Arg(4, 0);
        const double phases = Arg(6, 0) * kDegree;
        const double local = t - td;
        if (local <= 0) return 0.0;
        return va * (vo + std::sin(kTwoPi * mf * local + phases)) * std::sin(kTwoPi * fc * local + phases);
    }
    case Waveform::Pwl: return PwlAt(t - w_.delay.get());
    }
    return 0.0;
}

// Takes time with the delay already removed. The arguments are time and value in turn, and there
// must be at least one pair: n / 2 - 1 is unsigned and would wrap at none.
double SourceFunction::PwlAt(double t) const {
    const std::size_t n = w_.args.size();
    auto time = [&](std::size_t k) { return w_.args[2 * k].get(); };
    auto value = [&](std::size_t k) { return w_.args[2 * k + 1].get(); };
    const double end = time(n / 2 - 1);
    if (w_.has_repeat && t > end) {
        // The stretch from the repeat point to the end, again and again.
        const double from = w_.repeat.get(), period = end - from;
        // With the last point at 10 and the repeat from 4, the period is 6: t = 13 reads the value
        // at 7, and t = 16 the one at 10, the left side of the seam. A repeat point at or after
        // the end is ignored and the last value holds.
        if (period > 0) {
            t = std::fmod(t - end, period);
            t = t == 0 ? end : from + t;
        }
    }
    if (t <= time(0)) return value(0);
    for (std::size_t k = 1; k < n / 2; ++k) {
        // The first point not before t ends the segment, so where two points share a time, that
        // time itself still gives the earlier point's value.
        if (t <= time(k)) {
            const double span = time(k) - time(k - 1);
            return span > 0 ? value(k - 1) + (value(k) - value(k - 1)) * (t - time(k - 1)) / span : value(k);
        }
    }
    return value(n / 2 - 1);
}

// Appends to a list that may already hold other entries, in no promised order and with repeats:
// two PWL points at one time add it twice.
void SourceFunction::Breakpoints(double tstop, std::vector<double> *out) const {
    auto add = [&](double t) {
        if (t > 0 && t <= tstop) out->push_back(t);
    };
    switch (w_.kind) {
    case Waveform::None: break;
    case Waveform::Pulse: {
        const Pulse p = PulseArgs();
        // The offset from td is compared with the end, so 3 pulses of period 10 start at offsets
        // 0, 10 and 20, and none at 30.
        for (double start = p.td; start <= tstop && start - p.td < p.end; start += p.per) {
            add(start);
            add(start + p.tr);
            add(start + p.tr + p.pw);
            add(start + p.tr + p.pw + p.tf);
            // Counts the whole list, including what was in it before this call.
            if (out->size() > kMaxCorners) break;
        }
        break;
    }
    case Waveform::Sin: add(Arg(3, 0)); break;
    case Waveform::Exp: {
        const double td1 = NonZero(2, tstep_);
        add(td1);
        add(NonZero(4, td1 + tstep_));
        break;
    }
    case Waveform::Sffm: break;
    case Waveform::Am: add(Arg(4, 0)); break;
    case Waveform::Pwl: {
        const double delay = w_.delay.get();
        const std::size_t n = w_.args.size() / 2;
        for (std::size_t k = 0; k < n; ++k) add(w_.args[2 * k].get() + delay);
        if (!w_.has_repeat) break;
        const double from = w_.repeat.get(), period = w_.args[2 * (n - 1)].get() - from;
        if (!(period > 0)) break;
        // The repeat point itself is left out, as each copy of it falls on the end of the stretch
        // before. With points 0, 4 and 10 repeating from 4, the first shift of 6 adds 16, while 4
        // would only give 10 again.
        for (double shift = period; from + shift + delay <= tstop && out->size() <= kMaxCorners; shift += period)
            for (std::size_t k = 0; k < n; ++k)
                if (w_.args[2 * k].get() > from) add(w_.args[2 * k].get() + shift + delay);
        break;
    }
    }
}

// Allows 40 steps per period of the fastest frequency: 1 kHz gives 25 us. For SFFM that is the
// peak of the swinging frequency, fc + |mdi| fs, and for AM the upper sideband, fc + mf. The kinds
// made of corners or exponentials return 0 and set no limit.
double SourceFunction::MaxStep() const {
    double f = 0;
    switch (w_.kind) {
    case Waveform::Sin: f = NonZero(2, 1.0 / tstop_); break;
    case Waveform::Sffm: f = NonZero(2, 1.0 / tstop_) + std::fabs(Arg(3, 0)) * NonZero(4, 1.0 / tstop_); break;
    case Waveform::Am: f = std::fabs(Arg(3, 0)) + NonZero(2, 1.0 / tstop_); break;
    default: return 0.0;
    }
    f = std::fabs(f);
    return f > 0 ? 1.0 / (40.0 * f) : 0.0;
}

} // namespace sim
