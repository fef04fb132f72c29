// Behavioural sources: an output voltage or current that an expression of
// node voltages, branch currents, time, temper, hertz and .params gives
// (expression.h, read as a behavioural expression), as ngspice's B source:
//
//   Bname n+ n- V=expression [tc1=t] [tc2=t] [temp=t] [dtemp=t] [m=k]
//   Bname n+ n- I=expression [... the same]     [reciproctc=1] [reciprocm=1]
//
// V= makes v(n+,n-) the expression's value, with a branch current i(Bname)
// from n+ through the source to n-; I= drives that current from n+ through
// the source to n-. The value is multiplied by 1 + tc1 dT + tc2 dT^2 (dT
// the instance's temperature less 27 C: temp=, else the circuit's plus
// dtemp=; reciproctc=1 divides by it instead) and by m (reciprocm=1
// divides), as ngspice does for both outputs. E and G in their VALUE and
// TABLE forms and E, F, G, H in their POLY form are such sources too
// (controlled.h reads them).
//
// The Jacobian is the expression's exact gradient (forward
// differentiation), so Newton converges as on any smooth device; AC takes
// the gradient at the operating point, again at each frequency where the
// expression reads hertz. A transient lands on the times at which time
// alone turns a corner of the expression (u(time-1m), pwl(time, ...)).
// Source stepping scales the output with the independent sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/sim/elements/table_lookup.h"
#include "host/sim/elements/two_terminal.h"
#include "host/sim/input/expression.h"

namespace sim {

struct BuildContext;
struct Element;
class ElementLine;

class BehaviouralSource : public Device {
  public:
    // What one name of the expression stands for.
    struct Input {
        enum Kind { NodeVoltages, BranchCurrent, Time, Temperature, Frequency, Fixed } kind = Fixed;
        std::vector<std::pair<int, double>> terms; // NodeVoltages: unknowns and signs (ground left out)
        std::string source;                        // BranchCurrent: the element, found by Connect
        const double *value = nullptr;             // Fixed: a .param, or null for `constant`
        double constant = 0.0;
    };
    struct Settings {
        std::shared_ptr<const Expression> expression;
        std::vector<Input> inputs; // by name of the expression
        TableLookup table;         // empty: none
        // The output's factor: temperature coefficients and multiplicity.
        double tc1 = 0, tc2 = 0, m = 1;
        bool has_temp = false, reciprocal_tc = false, reciprocal_m = false;
        double temp = 27, dtemp = 0; // degrees C
    };
    // branch >= 0: a voltage output with that branch current unknown.
    BehaviouralSource(const std::string &name, int line, std::string file, int np, int nn, int branch,
                      Settings settings);
    void Connect(const Circuit &circuit) override;
    void Declare(Pattern &p) const override;
    void Bind(const Pattern &p) override;
    bool Load(LoadContext &ctx) override;
    bool LoadAc(AcContext &ctx) override;
    int BranchUnknown() const override { return b_; }
    void PrepareTransient(double tstep, double tstop, std::vector<double> *breakpoints, double *max_step) override;
    void AdoptOperatingPoint(const Device &dc_twin) override;

  private:
    // The output and its derivatives by the columns at the inputs' values
    // (values_, set); false with the reason in *problem.
    bool Evaluate(double factor, std::string *problem);
    double Factor(double celsius) const;
    // "v(a) = 1, i(V1) = 2e-3": the inputs that vary, for messages.
    std::string InputValues() const;

    std::string file_;
    int np_, nn_, b_;
    Settings s_;
    std::vector<int> columns_; // the distinct unknowns the inputs read
    // Each term of each varying input: its gradient slot, column and sign.
    struct Contribution {
        int slot;
        std::size_t column;
        double sign;
    };
    std::vector<Contribution> contributions_;
    std::vector<int> slots_; // by name: its gradient slot, or -1
    int slot_count_ = 0;
    bool reads_frequency_ = false;
    // The last evaluation: the inputs, the output and its derivatives by
    // column.
    std::vector<double> values_, gradient_, scratch_;
    double output_ = 0.0;
    std::vector<double> derivatives_;
    // Matrix slots: the output's rows by each column; for a voltage output
    // also the four between n+, n- and the branch.
    std::vector<int> column_slots_;
    int spb_ = 0, snb_ = 0, sbp_ = 0, sbn_ = 0;
};

// A behavioural expression of an element line checked for its syntax (a
// failure at the line names the element); the nodes its v() read.
std::vector<std::string> ExpressionNodes(const ElementLine &t, const std::string &element,
                                         const std::string &text);

// The behavioural source of an element whose behaviour is set (B, and E, G,
// F, H in their other forms); multiplicity: the m of an E, G, F or H line.
std::unique_ptr<Device> MakeBehaviouralSource(const Element &e, BuildContext &ctx,
                                              BehaviouralSource::Settings s);

// The settings of an element's behaviour with no factor: its expression
// parsed and its names resolved, its table made. Fails at the element's
// line for an unknown name, node or parameter.
BehaviouralSource::Settings BehaviourSettings(const Element &e, BuildContext &ctx);

} // namespace sim
