// The linear controlled sources: E (voltage-controlled voltage source), G
// (voltage-controlled current source), F (current-controlled current
// source) and H (current-controlled voltage source), as SPICE writes them:
//
//   Ename n+ n- nc+ nc- gain      v(n+,n-) = gain * v(nc+,nc-)
//   Gname n+ n- nc+ nc- gm [m=k]  gm * v(nc+,nc-) from n+ through G to n-
//   Fname n+ n- Vname gain [m=k]  gain * i(Vname) from n+ through F to n-
//   Hname n+ n- Vname r           v(n+,n-) = r * i(Vname)
//
// E and H have a branch current unknown, i(name), flowing from n+ through
// the source to n-, as a V source's.
#pragma once

#include <string>
#include <vector>

#include "host/sim/elements/two_terminal.h"

namespace sim {

// The branch current of the voltage source (V, E or H) a current-controlled
// element names; throws InputError at the user's line when there is none.
int ControllingBranch(const Circuit &circuit, const std::string &source, const Device &user,
                      const std::string &file);

class ControlledSource : public Device {
  public:
    // The control: the voltage of a node pair, or the current of a named
    // voltage source (found by Connect).
    struct Control {
        int positive = -1, negative = -1; // nodes, for a voltage control
        std::string source;               // for a current control
    };
    // branch >= 0: a voltage output with that branch current unknown;
    // -1: a current output.
    ControlledSource(const std::string &name, int line, std::string file, int np, int nn, Control control,
                     int branch, ValueRef gain);
    void Connect(const Circuit &circuit) override;
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    int BranchUnknown() const override { return b_; }

  private:
    // The controlling unknowns and their signs: v(nc+) - v(nc-), or i(V).
    struct Term {
        int unknown;
        double sign;
    };
    std::string file_;
    int np_, nn_, b_;
    Control control_;
    std::vector<Term> terms_;
    ValueRef gain_;
    // Slots: the output's rows (n+ and n-, or the branch row) by each
    // control term; for a voltage output also n+/n- by the branch and the
    // branch by n+/n-.
    std::vector<int> control_slots_;
    int spb_ = 0, snb_ = 0, sbp_ = 0, sbn_ = 0;
};

} // namespace sim
