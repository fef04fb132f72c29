// The AC family: the device linearised around the saved operating point, as
// a network between the three connectors and the internal base node.
#include "model/guards.h"
#include "plugin/handlers.h"

namespace bjt {
namespace {

// Unknowns and rows of the AC family.
enum : int32_t { kBase = 0, kEmitter = 1, kCollector = 2, kInnerBase = 3 };

struct Position {
    int32_t row, column;
};

constexpr int kSmallSignalEntries = 13;

// Entries 0..8 are the junctions, the transport current and the
// collector-emitter path; 9..12 the base resistance. (3, 3) occurs twice and
// the host adds the two.
constexpr Position kSmallSignalPattern[kSmallSignalEntries] = {
    {kInnerBase, kInnerBase}, {kInnerBase, kEmitter}, {kInnerBase, kCollector},
    {kEmitter, kInnerBase},   {kEmitter, kEmitter},   {kEmitter, kCollector},
    {kCollector, kInnerBase}, {kCollector, kEmitter}, {kCollector, kCollector},
    {kBase, kBase},           {kBase, kInnerBase},    {kInnerBase, kBase},
    {kInnerBase, kInnerBase},
};

// 2*pi as the frequency is converted to an angular frequency, to ten digits.
constexpr double kTwoPi = 6.283185308;
// Guard conductance across the base-emitter and collector-emitter paths.
constexpr double kGuard = 1e-12;
// The model has no independent source, so its residual is zero. Only the
// first two doubles are written: hosts size the AC residual vector for what
// the model writes and may keep their own data behind it.
constexpr int kClearedResiduals = 2;

struct Complex {
    double re, im;
};

} // namespace

void DeclareSmallSignalPattern(const Stamp &st) {
    for (int e = 0; e < kSmallSignalEntries; ++e)
        st.SetPosition(e, kSmallSignalPattern[e].row, kSmallSignalPattern[e].column);
}

void EvaluateSmallSignal(InstanceBlock &b, const Stamp &st) {
    for (int k = 0; k < kClearedResiduals; ++k) st.SetResidual(k, 0.0);

    const double w = kTwoPi * st.Context(kCtxTime);
    const double g_be = b.g_be, g_bc = b.g_bc, g_ce = b.G_BJT, g_fwd = b.g_fwd, S = b.S_BJT;
    const double C_be = b.CBE, C_bc = b.CBC, C_ce = b.CCE;
    // A base resistance of 0 is a short circuit, as in the large-signal stamps.
    const double G_b = Conductance(ParamValue(b, slot::RBASE));

    // The operations and their order are part of the result: sums run left
    // to right exactly as written.
    const Complex entries[kSmallSignalEntries] = {
        {(g_be + kGuard) + g_bc, (C_be + C_bc) * w},
        {-kGuard - g_be, -(w * C_be)},
        {-g_bc, -(w * C_bc)},
        {(-S - kGuard) - g_be, -(w * C_be)},
        {(((S + kGuard) + kGuard) + g_be) + (g_ce + g_fwd), (C_ce + C_be) * w},
        {-kGuard - (g_ce + g_fwd), -(w * C_ce)},
        {S - g_bc, -(w * C_bc)},
        {(-S - kGuard) - (g_ce + g_fwd), -(w * C_ce)},
        {(g_bc + kGuard) + (g_ce + g_fwd), (C_ce + C_bc) * w},
        {G_b, 0.0},
        {-G_b, 0.0},
        {-G_b, 0.0},
        {G_b, 0.0},
    };
    for (int e = 0; e < kSmallSignalEntries; ++e)
        st.SetComplexEntry(e, entries[e].re, entries[e].im);
}

} // namespace bjt
