// Time-step control of the transient analysis: the integration formula of
// each step, the truncation-error judgement of a solved step, the next step
// and where steps land (every corner of the sources exactly).
//
// The caller solves each step the controller proposes and reports back:
//
//   StepControl steps(options, states, corners, tmax, hmin, tstep);
//   steps.Start(state);
//   while (!steps.Done()) {
//       Step s = steps.Propose(hat);        // time, alpha, hat of the step
//       ... Newton at s.time ...
//       if (!converged) { steps.NewtonFailed(); continue; }
//       switch (steps.Judge(state, hat)) { ... }
//       ... on Accept: steps.LimitNextStep(devices' limit);
//   }
#pragma once

#include <functional>
#include <vector>

#include "host/sim/analyses/integrator.h"
#include "host/sim/input/netlist.h"
#include "host/sim/solve/circuit.h"

namespace sim {

class StepControl {
  public:
    struct Step {
        double time = 0;  // end of the step
        double alpha = 0; // ds/dt = alpha (s - hat) at its end
    };
    enum class Verdict {
        Accept,     // the step stands; time() is its end
        Reject,     // take it again, shorter
        RedoCorner, // the first step after the last corner was too long: go back there
    };

    // corners: the times the steps must land on, the stop time last; the
    // states' info is read at each judgement (devices mark their states
    // reactive while they load).
    StepControl(const Options &options, const std::vector<StateInfo> &states, std::vector<double> corners,
                double tmax, double hmin, double tstep);

    // The work of each step by state (history terms, truncation errors,
    // the accepted history) goes to runner in shares, which may run them on
    // several threads; the results are those of one share bit for bit.
    // Without a runner, or for few states, all on the caller.
    using ShareRunner = std::function<void(std::size_t count, const Circuit::ShareTask &task)>;
    void RunSharesWith(int shares, ShareRunner runner);

    // The initial states at t = 0.
    void Start(const std::vector<double> &state);
    bool Done() const { return next_corner_ >= corners_.size(); }
    // The next step from time(): its end, its coefficient and every state's
    // history term.
    Step Propose(std::vector<double> *hat);
    // Newton did not converge: a shorter step. False once below hmin.
    bool NewtonFailed();
    // The truncation error of the proposed step, solved with these states;
    // on Accept the controller moves to its end.
    Verdict Judge(const std::vector<double> &state, const std::vector<double> &hat);
    // After an accepted step: the next step is at most cap (a device's limit,
    // such as a switch whose control nears a threshold), and at least hmin.
    void LimitNextStep(double cap);
    // The present point starts the history afresh, as a corner does, with
    // the step kept and no judgement of the step before it.
    void RestartHistory();

    double time() const { return hist_.t[0]; }
    double step() const { return h_; }
    bool TooSmall() const { return h_ < hmin_; }
    // The state whose truncation error last rejected a step.
    int limiting_state() const { return limiting_state_; }
    // The accepted point is a corner: RedoCorner returns to it.
    bool AtCorner() const { return after_corner_; }
    // The accepted point may still be taken back by RedoCorner.
    bool OnProbation() const { return judge_first_; }

    // Steps the damped trapezoidal rule took with the backward formula.
    long damped_steps() const { return damped_steps_; }

  private:
    struct Tolerance {
        double value, rate; // absolute tolerances of a state and of its rate
    };
    Tolerance StateTolerance(std::size_t i) const;
    // The states begin .. end - 1 of an accepted step: their rates, whether
    // they ring (true: the next step is damped), and the new point written
    // over the oldest of the history.
    bool AcceptStates(std::size_t begin, std::size_t end, const std::vector<double> &state,
                      const std::vector<double> &hat);
    // The shares that ran, from share 0.
    std::size_t ForShares(const Circuit::ShareTask &task);
    // Fewer states than this per share are not worth a thread's wake-up.
    static constexpr std::size_t kStatesPerShare = 256;
    int shares_ = 1;
    ShareRunner runner_;
    struct ShareJudgement {
        double smallest_ratio, h_first_new;
        int smallest_at;
        bool damp;
    };
    std::vector<ShareJudgement> judgements_;
    struct History {
        double t[3] = {0, 0, 0}; // accepted points, newest first
        std::vector<double> s[3];
        std::vector<double> sdot; // derivative at the newest
        int available = 1;        // points since the last corner, the corner included
        double h_prev = 0;        // the step that ended at the newest
    };

    const Options &o_;
    const std::vector<StateInfo> &states_;
    std::vector<double> corners_;
    std::size_t next_corner_ = 0;
    double tmax_, hmin_;

    History hist_, at_corner_;
    double h_ = 0;
    bool hits_ = false; // the proposed step ends on the next corner
    IntegrationFormula formula_ = IntegrationFormula::Euler;
    // Trapezoidal ringing: per state, the last change of its derivative and
    // how many changes in a row alternated in sign.
    std::vector<double> rate_change_;
    std::vector<int> alternations_;
    bool damp_next_ = false;
    long damped_steps_ = 0;
    // Allowed over taken step of the last accepted step (0: none since the
    // corner), and whether a rejection came since.
    double previous_ratio_ = 0;
    bool rejected_ = false;
    double alpha_ = 0;
    bool after_corner_ = true;
    bool judge_first_ = false;
    double h_first_ = 0;
    int limiting_state_ = -1;
    std::vector<double> sdot_;
};

} // namespace sim
