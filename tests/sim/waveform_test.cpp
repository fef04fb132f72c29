// Source waveforms: every corner is a breakpoint of the transient, and the
// waveform is a straight line between breakpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/sim/elements/waveform.h"

namespace {

// Prepare runs before the function is returned, so callers can go straight to At and Breakpoints.
// The cases below leave tstep at its default of 1 ns.
sim::SourceFunction Make(sim::Waveform::Kind kind, const std::vector<double> &args, double tstop,
                         double tstep = 1e-9) {
    sim::Waveform w;
    w.kind = kind;
    for (double a : args) w.args.push_back({a, "", ""});
    sim::SourceFunction f(sim::FixedWaveform(w));
    f.Prepare(tstep, tstop);
    return f;
}

TEST(WaveformTest, PiecewiseLinearBetweenBreakpointsAndBentAtEach) {
    const struct {
        const char *what;
        sim::Waveform::Kind kind;
        std::vector<double> args;
        double tstop;
        // A pulse bends four times per period: 40e-6 over a 20e-6 period is two periods, hence 8.
        // The last PWL has points at 0, 1e-3 and 3e-3, but only 1e-3 lies in (0, 2e-3], hence 1.
        std::size_t corners; // in (0, tstop]
    } cases[] = {
        {"single pulse", sim::Waveform::Pulse, {0, 5, 1e-6, 10e-9, 20e-9, 2e-6}, 10e-6, 4},
        {"pulse train", sim::Waveform::Pulse, {-5, 5, 2e-6, 100e-9, 100e-9, 8e-6, 20e-6}, 40e-6, 8},
        {"many periods", sim::Waveform::Pulse, {0, 1, 0.3e-6, 1e-7, 2e-7, 0.4e-6, 1.1e-6}, 1.1e-3, 4000},
        {"double pulse from PWL", sim::Waveform::Pwl,
         {0, 0, 1e-6, 0, 1.05e-6, 10, 9e-6, 10, 9.05e-6, 0, 12e-6, 0, 12.05e-6, 10, 14e-6, 10, 14.05e-6, 0}, 20e-6, 8},
        {"PWL past the stop time", sim::Waveform::Pwl, {0, 0, 1e-3, 1, 3e-3, -1}, 2e-3, 1},
    };
    for (const auto &c : cases) {
        const sim::SourceFunction f = Make(c.kind, c.args, c.tstop);
        std::vector<double> bp;
        f.Breakpoints(c.tstop, &bp);
        std::sort(bp.begin(), bp.end());
        // unique drops only adjacent exact equals, so the sort must come first; times that differ
        // by rounding still count separately.
        bp.erase(std::unique(bp.begin(), bp.end()), bp.end());
        EXPECT_EQ(bp.size(), c.corners) << c.what;
        std::vector<double> edges = {0.0};
        edges.insert(edges.end(), bp.begin(), bp.end());
        // Adds the stretch after the last corner, unless that corner already sits at tstop, where
        // a zero-length segment would divide by zero.
        if (edges.back() < c.tstop) edges.push_back(c.tstop);
        double slope_before = 0;
        for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
            // Linear over the segment: inner points on the line through its
            // ends, each end taken from inside the segment.
            const double a = edges[k] + 1e-6 * (edges[k + 1] - edges[k]), b = edges[k + 1];
            const double fa = f.At(a), fb = f.At(b), slope = (fb - fa) / (b - a);
            // The added 1 keeps the tolerance above zero where the waveform rests at 0.
            const double scale = std::fabs(fa) + std::fabs(fb) + 1;
            for (double x : {0.25, 0.5, 0.75})
                ASSERT_NEAR(f.At(a + x * (b - a)), fa + x * (fb - fa), 1e-9 * scale)
                    << c.what << " bends inside (" << edges[k] << ", " << b << ")";
            // A breakpoint where nothing bends costs a careful restart for nothing.
            if (k > 0) {
                // Strict and relative: two flat neighbours give 0 > 0 and fail, while a 5 V rise
                // in 10 ns after a flat stretch gives 5e8 > 0.5.
                EXPECT_GT(std::fabs(slope - slope_before), 1e-9 * (std::fabs(slope) + std::fabs(slope_before)))
                    << c.what << ": no corner at " << edges[k];
            }
            slope_before = slope;
        }
    }
}

} // namespace
