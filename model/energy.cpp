// Time points and switching energy. The host signals no accepted time point,
// so a new one is recognised from the time value alone.
#include "model/steps.h"

namespace bjt {

namespace {
constexpr int32_t kStepCountLimit = 1000;
constexpr int32_t kStepsBeforeAccounting = 5;
} // namespace

void TrackTimePoint(InstanceBlock &b, double time) {
    if (time - b.t_last > 0.0) {
        b.new_step = 1;
        if (b.step_count < kStepCountLimit) ++b.step_count;
        b.t_prev = b.t_last;
        b.STEP_CLOCK = b.STEP_CLOCK ? 0 : 1;
        // As the last evaluate of the previous time point left them.
        b.Ube_old = b.VBE;
        b.Uce_old = b.VCE;
        b.Tj_old = b.TEMPJNCT;
    } else {
        // A repeat, or a retry after a rejected step: measured from the
        // last accepted point.
        b.new_step = 0;
    }
    b.t_last = time;
    b.DELTA_T = time - b.t_prev;
}

void AccountEnergy(InstanceBlock &b) {
    if (!(b.step_count > kStepsBeforeAccounting && b.new_step == 1)) return;

    // Sums three samples apart: IB here is the last evaluate's base current.
    const double older = b.I_bb_hist[1] + b.I_bb_hist[0];
    const double newer = b.IB + b.I_bb_hist[3];
    const bool turn_on = older < 0.0 && newer > 0.0;
    const bool turn_off = !turn_on && older > 0.0 && newer < 0.0;
    // The counters make each event fire once per run of steps with its
    // condition; a step with neither condition re-arms both.
    if (turn_on) {
        if (++b.n_on == 1) {
            const double period = b.t_last - b.t_switch;
            b.P_SWITCH = period > b.DELTA_T ? b.E_SWITCH / period : 0.0;
            b.E_SWITCH = 0.0;
            b.t_switch = b.t_last;
            b.CHARGE = 1;
            b.n_off = 1;
        }
    } else if (turn_off) {
        if (++b.n_off == 1) {
            b.CHARGE = 0;
            b.n_on = 1;
        }
    } else {
        b.n_on = 0;
        b.n_off = 0;
    }

    const double dE = b.PEL * b.DELTA_T;
    b.E_SWITCH += dE;
    b.E_TOT += dE;
    b.P_TOT = b.t_last > b.DELTA_T ? b.E_TOT / b.t_last : 0.0;

    b.I_bb_hist[0] = b.I_bb_hist[1];
    b.I_bb_hist[1] = b.I_bb_hist[2];
    b.I_bb_hist[2] = b.I_bb_hist[3];
    b.I_bb_hist[3] = b.IB;
    b.I_cc_hist[0] = b.I_cc_hist[1];
    b.I_cc_hist[1] = b.IC;
}

} // namespace bjt
