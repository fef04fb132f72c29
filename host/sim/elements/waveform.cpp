/*
 * Evaluates a source's waveform and lists its corners and step limit from one argument list, where
 * Arg fills in what the netlist left out. Prepare must run before the others, since the default
 * pulse width and sine frequency come from tstop_. At and Breakpoints read the same argument
 * positions, so a change to one needs the same change in the other.
 */
#include "host/sim/elements/waveform.h"

#include <cmath>

namespace sim {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

// A tstop of zero or less becomes 1, which keeps 1 / tstop_ finite.
void SourceFunction::Prepare(double tstop) { tstop_ = tstop > 0 ? tstop : 1.0; }

double SourceFunction::Dc() const {
    if (explicit_dc_ || !HasWaveform()) return dc_;
    return At(0.0);
}

double SourceFunction::At(double t) const {
    switch (w_.kind) {
    case Waveform::None: return dc_;
    case Waveform::Pulse: {
        const double v1 = Arg(0, 0), v2 = Arg(1, 0), td = Arg(2, 0), tr = Arg(3, 0), tf = Arg(4, 0);
        const double pw = Arg(5, tstop_), per = Arg(6, 0);
        double local = t - td;
        if (local <= 0) return v1;
        // With per = 10, local = 20 folds to 0 and is put back to 10, so it reads the end of the
        // pulse and not its start.
        if (per > 0 && local > per) {
            local = std::fmod(local, per);
            if (local == 0) local = per; // the corner at the end of a period, from the left
        }
        // A zero tr or tf never reaches its division, as the strict comparisons then fail.
        if (local < tr) return v1 + (v2 - v1) * local / tr;
        if (local <= tr + pw) return v2;
        if (local < tr + pw + tf) return v2 + (v1 - v2) * (local - tr - pw) / tf;
        return v1;
    }
    case Waveform::Sin: {
        const double vo = Arg(0, 0), va = Arg(1, 0), f = Arg(2, 1.0 / tstop_), td = Arg(3, 0), theta = Arg(4, 0);
        const double phase = Arg(5, 0) * kTwoPi / 360.0;
        if (t <= td) return vo + va * std::sin(phase);
        return vo + va * std::exp(-theta * (t - td)) * std::sin(kTwoPi * f * (t - td) + phase);
    }
    case Waveform::Pwl: {
        // Needs at least one time/value pair. At a repeated time the first matching segment wins,
        // giving the earlier value.
        const std::vector<double> &a = w_.args;
        if (t <= a[0]) return a[1];
        for (std::size_t k = 2; k < a.size(); k += 2) {
            if (t <= a[k]) {
                const double span = a[k] - a[k - 2];
                return span > 0 ? a[k - 1] + (a[k + 1] - a[k - 1]) * (t - a[k - 2]) / span : a[k + 1];
            }
        }
        return a[a.size() - 1];
    }
    }
    return dc_;
}

void SourceFunction::Breakpoints(double tstop, std::vector<double> *out) const {
    auto add = [&](double t) {
        if (t > 0 && t <= tstop) out->push_back(t);
    };
    switch (w_.kind) {
    case Waveform::None: break;
    case Waveform::Pulse: {
        const double td = Arg(2, 0), tr = Arg(3, 0), tf = Arg(4, 0), pw = Arg(5, tstop_), per = Arg(6, 0);
        for (double start = td; start <= tstop; start += per) {
            add(start);
            add(start + tr);
            add(start + tr + pw);
            add(start + tr + pw + tf);
            // Without a period one pass is enough; the size limit bounds tiny periods.
            if (!(per > 0) || out->size() > 4000000) break;
        }
        break;
    }
    case Waveform::Sin: add(Arg(3, 0)); break;
    case Waveform::Pwl:
        for (std::size_t k = 0; k < w_.args.size(); k += 2) add(w_.args[k]);
        break;
    }
}

double SourceFunction::MaxStep() const {
    if (w_.kind != Waveform::Sin) return 0.0;
    const double f = Arg(2, 1.0 / tstop_);
    // Forty steps per period: 1 kHz gives 25 us.
    return f > 0 ? 1.0 / (40.0 * f) : 0.0;
}

} // namespace sim
