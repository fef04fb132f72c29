// The controlled switches on switch_model.h, as ngspice writes them:
//
//   Sname n+ n- nc+ nc- model [on|off]   .model model SW (VT VH RON ROFF)
//   Wname n+ n- Vname model [on|off]     .model model CSW (IT IH RON ROFF)
//
// The switch decides its state at every load in ngspice's passes: the
// initial one (the first two iterations of an operating point that follows
// no accepted point, ngspice's junction and fixed-state iterations), the
// start of a new point (the first iteration after an accepted one, from
// the state there), and the iterations after. The state of each accepted
// point is kept with its time, so that a point the transient takes back
// (it solves again from an earlier time) no longer counts as the one before.
#pragma once

#include <string>
#include <vector>

#include "host/sim/elements/switch_model.h"
#include "host/sim/elements/two_terminal.h"

namespace sim {

class Switch : public TwoTerminal {
  public:
    // The control: the voltage of a node pair (S) or the current of a named
    // voltage source (W), as the model's control says.
    struct Control {
        int positive = -1, negative = -1;
        std::string source;
    };
    Switch(const std::string &name, int line, std::string file, int n1, int n2, Control control,
           const SwitchModel &model, bool initially_on);
    void Connect(const Circuit &circuit) override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    void Accept(const double *x) override;
    double StepLimit() const override;
    void AdoptOperatingPoint(const Device &dc_twin) override;

  private:
    double ControlValue(const double *x) const;
    std::string file_;
    Control control_;
    int control_branch_ = -1;
    SwitchModel model_;
    bool initially_on_;
    // The state the latest load decided, and the time of that load.
    SwitchState iterate_ = SwitchState::kOff;
    double load_time_ = 0;
    // The latest accepted points, oldest first.
    struct Accepted {
        double time;
        SwitchState state;
        double control;
    };
    std::vector<Accepted> accepted_;
};

} // namespace sim
