/*
 * Turns an expression of node voltages, branch currents, time, temperature, frequency and
 * parameters into a source that sets a voltage or a current. The reader stores the element's text,
 * and the maker turns it into settings with one input per name in the expression. Connect then
 * finds the unknowns the inputs read, Declare and Bind lay out the matrix entries, and Load fills
 * values_ and has Evaluate compute the output and its derivatives. LoadAc reuses those
 * derivatives, so it needs an earlier Load or AdoptOperatingPoint. Input i, name i of the
 * expression, values_[i] and slots_[i] belong together throughout, so their order must not change.
 */
#include "host/sim/elements/behavioural.h"

#include <cmath>

#include "host/sim/elements/registry.h"
#include "host/sim/input/deck.h"
#include "host/sim/input/input_error.h"
#include "host/sim/input/letter_case.h"
#include "host/sim/input/number_text.h"

namespace sim {

BehaviouralSource::BehaviouralSource(const std::string &name, int line, std::string file, int np, int nn,
                                     int branch, Settings settings)
    : Device(name, line), file_(std::move(file)), np_(np), nn_(nn), b_(branch), s_(std::move(settings)) {
    values_.assign(s_.inputs.size(), 0.0);
    for (const Input &input : s_.inputs)
        reads_frequency_ = reads_frequency_ || input.kind == Input::Frequency;
}

// Resolves i(...) inputs by device name, which is possible only once the circuit holds its
// devices. It must run before Declare, which reads the columns_ built here.
void BehaviouralSource::Connect(const Circuit &circuit) {
    for (Input &input : s_.inputs) {
        if (input.kind != Input::BranchCurrent) continue;
        const Device *d = circuit.FindDevice(input.source);
        const std::string at = name() + ": i(" + input.source + "): ";
        if (!d) throw InputError(file_, line(), at + "the circuit has no element " + input.source);
        if (d->BranchUnknown() < 0)
            throw InputError(file_, line(),
                             at + input.source +
                                 " has no branch current (V, E, H, L and B with V= have one)");
        // Assigned, not appended, so that connecting again does not count the current twice.
        input.terms = {{d->BranchUnknown(), 1.0}};
    }
    // One gradient slot per input that varies with the unknowns, one column
    // per unknown they read.
    slots_.assign(s_.inputs.size(), -1);
    slot_count_ = 0;
    columns_.clear();
    contributions_.clear();
    for (std::size_t i = 0; i < s_.inputs.size(); ++i) {
        const Input &input = s_.inputs[i];
        // Time, constants and the voltage of ground have no terms. They keep slot -1 and add
        // nothing to the matrix.
        if (input.terms.empty()) continue;
        slots_[i] = slot_count_++;
        for (const auto &[unknown, sign] : input.terms) {
            // Inputs may share an unknown, so a column is looked up before one is added. With v(a)
            // and v(a,b) as inputs, the columns are a and b, and the contributions are slot 0 to a
            // with +1, slot 1 to a with +1 and slot 1 to b with -1.
            std::size_t column = 0;
            while (column < columns_.size() && columns_[column] != unknown) ++column;
            if (column == columns_.size()) columns_.push_back(unknown);
            contributions_.push_back({slots_[i], column, sign});
        }
    }
    gradient_.assign(static_cast<std::size_t>(slot_count_), 0.0);
    derivatives_.assign(columns_.size(), 0.0);
}

// The pattern must name each entry that Load and LoadAc later write. A voltage source has a row of
// its own, where the sensed unknowns appear; a current source has them in the rows of both its
// nodes.
void BehaviouralSource::Declare(Pattern &p) const {
    if (b_ >= 0) {
        p.Add(np_, b_), p.Add(nn_, b_), p.Add(b_, np_), p.Add(b_, nn_);
        for (int column : columns_) p.Add(b_, column);
    } else {
        for (int column : columns_) p.Add(np_, column), p.Add(nn_, column);
    }
}

// Stores slots in the layout that Load and LoadAc index: one per column for a voltage source, but
// two for a current source, so that column c has its np_ entry at 2c and its nn_ entry at 2c + 1.
// np_ and nn_ are rewritten here, after Declare has used them as given.
void BehaviouralSource::Bind(const Pattern &p) {
    const int n = p.size();
    np_ = G(np_, n), nn_ = G(nn_, n);
    column_slots_.clear();
    if (b_ >= 0) {
        spb_ = p.Slot(np_, b_), snb_ = p.Slot(nn_, b_), sbp_ = p.Slot(b_, np_), sbn_ = p.Slot(b_, nn_);
        for (int column : columns_) column_slots_.push_back(p.Slot(b_, column));
    } else {
        for (int column : columns_)
            column_slots_.push_back(p.Slot(np_, column)), column_slots_.push_back(p.Slot(nn_, column));
    }
}

// The multiplier of the output from temperature and m, relative to 27 degrees Celsius. A fixed
// temp replaces the circuit's temperature and dtemp together. With tc1 = 0.01, tc2 = 0 and 37
// degrees the difference is 10 and the factor 1.1; m = 2 makes it 2.2, or 0.55 with reciprocal_m.
double BehaviouralSource::Factor(double celsius) const {
    const double t = s_.has_temp ? s_.temp : celsius + s_.dtemp;
    const double difference = (t + 273.15) - 300.15;
    double factor = 1.0 + s_.tc1 * difference + s_.tc2 * difference * difference;
    if (s_.reciprocal_tc) factor = 1.0 / factor;
    return s_.reciprocal_m ? factor / s_.m : factor * s_.m;
}

std::string BehaviouralSource::InputValues() const {
    std::string text;
    const std::vector<std::string> &names = s_.expression->Names();
    for (std::size_t i = 0; i < s_.inputs.size(); ++i) {
        // Parameters and temperature do not depend on the solution, so the message leaves them
        // out.
        if (s_.inputs[i].kind == Input::Fixed || s_.inputs[i].kind == Input::Temperature) continue;
        text += (text.empty() ? "" : ", ") + Lower(names[i]) + " = " + ExactText(values_[i]);
    }
    return text.empty() ? text : " at " + text;
}

// Computes output_ and derivatives_ from values_, which the caller has filled. By the chain rule
// each derivative is factor times table slope times gradient times the sign of the unknown in its
// input. For factor 2, no table, and an expression worth 9 with gradient 6 in v(a,b), the output
// is 18 and the derivatives are +12 for a and -12 for b.
bool BehaviouralSource::Evaluate(double factor, std::string *problem) {
    double value = 0.0;
    try {
        value = s_.expression->EvaluateGradient(values_.data(), slots_.data(),
                                                static_cast<std::size_t>(slot_count_), gradient_.data(),
                                                &scratch_);
    } catch (const ExpressionError &e) {
        *problem = name() + ": " + e.what() + InputValues();
        return false;
    }
    double slope = 1.0;
    // With a table, the expression's value is only the abscissa; the table gives the output and
    // the slope there.
    if (!s_.table.empty()) value = s_.table.At(value, &slope);
    output_ = factor * value;
    // Cleared first because several contributions may add to one column.
    for (double &d : derivatives_) d = 0.0;
    for (const Contribution &c : contributions_)
        derivatives_[c.column] += factor * slope * gradient_[static_cast<std::size_t>(c.slot)] * c.sign;
    // A finite output can still have an infinite derivative, which would spoil the matrix, so both
    // are checked.
    bool finite = std::isfinite(output_);
    for (double d : derivatives_) finite = finite && std::isfinite(d);
    if (!finite)
        *problem = name() + ": the output " + ExactText(output_) + " or its derivative is not finite" +
                   InputValues();
    return finite;
}

// Adds the source's residuals and their derivatives at the present iterate. False means that the
// evaluation failed, with the reason in ctx.problem and nothing added to the equations.
bool BehaviouralSource::Load(LoadContext &ctx) {
    const double *x = ctx.x;
    for (std::size_t i = 0; i < s_.inputs.size(); ++i) {
        const Input &input = s_.inputs[i];
        double &v = values_[i];
        switch (input.kind) {
        case Input::NodeVoltages:
        case Input::BranchCurrent:
            v = 0.0;
            for (const auto &[unknown, sign] : input.terms) v += sign * x[unknown];
            break;
        case Input::Time: v = ctx.transient ? ctx.time : 0.0; break;
        case Input::Temperature: v = ctx.temperature; break;
        case Input::Frequency: v = 0.0; break;
        // A parameter is read through its pointer at every load, so a sweep that changes it takes
        // effect without rebuilding the device.
        case Input::Fixed: v = input.value ? *input.value : input.constant; break;
        }
    }
    // The source scale multiplies the derivatives as well as the output, which keeps the Jacobian
    // consistent with the residual.
    if (!Evaluate(Factor(ctx.temperature) * ctx.source_scale, &ctx.problem)) return false;
    // What bounds the rounding of the output: its size and that of each
    // column's part in it.
    double rounding = std::fabs(output_);
    for (std::size_t c = 0; c < columns_.size(); ++c) rounding += std::fabs(derivatives_[c] * x[columns_[c]]);
    if (b_ >= 0) {
        // The branch current leaves np_ and enters nn_; the branch's own row demands v(np) - v(nn)
        // - output = 0.
        const double i = x[b_];
        ctx.f[np_] += i, ctx.f[nn_] -= i;
        ctx.f_scale[np_] += std::fabs(i), ctx.f_scale[nn_] += std::fabs(i);
        ctx.f_noise[np_] += std::fabs(i), ctx.f_noise[nn_] += std::fabs(i);
        const double ends = std::fabs(x[np_]) + std::fabs(x[nn_]);
        ctx.f[b_] += x[np_] - x[nn_] - output_;
        ctx.f_scale[b_] += ends + std::fabs(output_);
        ctx.f_noise[b_] += ends + rounding;
        ctx.a[spb_] += 1, ctx.a[snb_] -= 1, ctx.a[sbp_] += 1, ctx.a[sbn_] -= 1;
        // Subtracted because the output enters the row with a minus sign. A sensed node may be one
        // of the source's own, so its slot may already hold the 1 added above; both parts must
        // accumulate.
        for (std::size_t c = 0; c < columns_.size(); ++c) ctx.a[column_slots_[c]] -= derivatives_[c];
    } else {
        // A positive output flows from np_ through the source to nn_, so it leaves the first
        // node's balance and enters the second's.
        ctx.f[np_] += output_, ctx.f[nn_] -= output_;
        ctx.f_scale[np_] += std::fabs(output_), ctx.f_scale[nn_] += std::fabs(output_);
        ctx.f_noise[np_] += rounding, ctx.f_noise[nn_] += rounding;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            ctx.a[column_slots_[2 * c]] += derivatives_[c];
            ctx.a[column_slots_[2 * c + 1]] -= derivatives_[c];
        }
    }
    return true;
}

// Adds the linearised source with the signs Load uses. The derivatives are those of the operating
// point, unless the expression reads the frequency, which Load took as 0.
bool BehaviouralSource::LoadAc(AcContext &ctx) {
    if (reads_frequency_) {
        // Only the frequency is replaced; the other values_ stay at the operating point, about
        // which the expression is differentiated again.
        for (std::size_t i = 0; i < s_.inputs.size(); ++i)
            if (s_.inputs[i].kind == Input::Frequency) values_[i] = ctx.frequency;
        if (!Evaluate(Factor(ctx.temperature), &ctx.problem)) return false;
    }
    if (b_ >= 0) {
        AddComplex(ctx.a, spb_, 1), AddComplex(ctx.a, snb_, -1), AddComplex(ctx.a, sbp_, 1),
            AddComplex(ctx.a, sbn_, -1);
        for (std::size_t c = 0; c < columns_.size(); ++c)
            AddComplex(ctx.a, column_slots_[c], -derivatives_[c]);
    } else {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            AddComplex(ctx.a, column_slots_[2 * c], derivatives_[c]);
            AddComplex(ctx.a, column_slots_[2 * c + 1], -derivatives_[c]);
        }
    }
    return true;
}

// Reports the times where the expression has corners, so that steps can land on them.
void BehaviouralSource::PrepareTransient(double /*tstep*/, double tstop, std::vector<double> *breakpoints,
                                         double * /*max_step*/) {
    bool reads_time = false;
    std::vector<double> values(s_.inputs.size(), 0.0);
    for (std::size_t i = 0; i < s_.inputs.size(); ++i) {
        const Input &input = s_.inputs[i];
        reads_time = reads_time || input.kind == Input::Time;
        // Corner times may depend on parameters, so their present values go in before the
        // expression is asked.
        if (input.kind == Input::Fixed) values[i] = input.value ? *input.value : input.constant;
    }
    if (!reads_time) return;
    for (double t : s_.expression->TimeCorners(values))
        if (t > 0.0 && t <= tstop) breakpoints->push_back(t);
}

// Takes over another device's evaluated point so that LoadAc can work from it. A device of another
// type, or one with a different number of columns, leaves this one unchanged.
void BehaviouralSource::AdoptOperatingPoint(const Device &dc_twin) {
    const auto *twin = dynamic_cast<const BehaviouralSource *>(&dc_twin);
    if (!twin || twin->derivatives_.size() != derivatives_.size()) return;
    values_ = twin->values_;
    output_ = twin->output_;
    derivatives_ = twin->derivatives_;
}

// ---- reading and making ----------------------------------------------------

namespace {

// "V(A,B)": the nodes inside.
std::vector<std::string> ColumnNames(const std::string &name) {
    // Starts with one empty part, so the result is never empty and its first element may be taken.
    // Skipping two characters in front and one at the end serves both forms: "V(A,B)" gives A and
    // B, "I(V1)" gives V1.
    std::vector<std::string> parts(1);
    for (std::size_t i = 2; i + 1 < name.size(); ++i) {
        if (name[i] == ',') parts.emplace_back();
        else
            parts.back() += name[i];
    }
    return parts;
}

} // namespace

// Parses the expression only for the nodes it reads. The list is in lower case and may hold ground
// or a node more than once.
std::vector<std::string> ExpressionNodes(const ElementLine &t, const std::string &element,
                                         const std::string &text) {
    std::vector<std::string> nodes;
    try {
        const Expression expression(text, ExpressionNames::Behavioural);
        for (const std::string &name : expression.Names())
            if (name.rfind("V(", 0) == 0)
                for (const std::string &node : ColumnNames(name)) nodes.push_back(Lower(node));
    } catch (const ExpressionError &error) {
        t.Fail(element + ": " + error.what());
    }
    return nodes;
}

// Classifies each name of the expression into an input, in the order of Names().
BehaviouralSource::Settings BehaviourSettings(const Element &e, BuildContext &ctx) {
    BehaviouralSource::Settings s;
    try {
        s.expression =
            std::make_shared<const Expression>(e.behaviour.expression, ExpressionNames::Behavioural);
    } catch (const ExpressionError &error) {
        ctx.Fail(e, e.name + ": " + error.what());
    }
    const std::vector<std::string> &names = s.expression->Names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        BehaviouralSource::Input input;
        double constant = 0;
        if (name.rfind("V(", 0) == 0) {
            input.kind = BehaviouralSource::Input::NodeVoltages;
            const std::vector<std::string> nodes = ColumnNames(name);
            for (std::size_t k = 0; k < nodes.size(); ++k) {
                const std::string key = Lower(nodes[k]);
                // Ground is fixed at 0 V and has no unknown, so v(a,0) keeps a single term and
                // v(0) none.
                if (key == "0" || key == "gnd") continue;
                const auto it = ctx.builder.node_index.find(key);
                if (it == ctx.builder.node_index.end())
                    ctx.Fail(e, e.name + ": " + Lower(name) + ": no element connects to node '" + key + "'");
                input.terms.emplace_back(it->second, k == 0 ? 1.0 : -1.0);
            }
        } else if (name.rfind("I(", 0) == 0) {
            input.kind = BehaviouralSource::Input::BranchCurrent;
            input.source = ColumnNames(name)[0];
        } else if (name == "TIME") {
            input.kind = BehaviouralSource::Input::Time;
        } else if (name == "TEMPER") {
            input.kind = BehaviouralSource::Input::Temperature;
        } else if (name == "HERTZ") {
            input.kind = BehaviouralSource::Input::Frequency;
        } else if (Expression::Constant(name, ExpressionNames::Behavioural, &constant)) {
            input.constant = constant;
        } else {
            // A .param, held where sweeps and steps set it.
            sim::Value param;
            param.expression = param.param = name;
            try {
                // Keeps the pointer to the parameter, not its present number, for Load to read
                // later.
                input.value = ctx.Value(e, param).param;
            } catch (const InputError &) {
                try {
                    // Called for the error it raises about this name, whose text becomes part of
                    // the message.
                    s.expression->FailUnknown(i);
                } catch (const ExpressionError &error) {
                    ctx.Fail(e, e.name + ": " + error.what() +
                                    " (a .param, a constant, v(), i(), time, temper or hertz)");
                }
            }
        }
        s.inputs.push_back(std::move(input));
    }
    if (!e.behaviour.table.empty()) {
        std::vector<std::pair<double, double>> points;
        // Table points become plain numbers here, unlike the expression's parameters, which stay
        // live.
        for (const auto &[x, y] : e.behaviour.table)
            points.emplace_back(ctx.Value(e, x).get(), ctx.Value(e, y).get());
        std::string problem;
        s.table = TableLookup::Make(points, &problem);
        if (!problem.empty()) ctx.Fail(e, e.name + ": TABLE: " + problem);
    }
    return s;
}

// Gives the voltage form an unknown for its branch current; the current form gets -1, which the
// device's methods test to tell the two apart.
std::unique_ptr<Device> MakeBehaviouralSource(const Element &e, BuildContext &ctx,
                                              BehaviouralSource::Settings s) {
    const std::vector<int> n = ctx.Nodes(e);
    // With both ends on one node the branch's entries would cancel and leave its current
    // undetermined.
    if (e.behaviour.voltage && n[0] == n[1])
        ctx.Fail(e, e.name + ": its voltage is set between node " + e.nodes[0] + " and itself");
    const int branch =
        e.behaviour.voltage
            ? ctx.builder.NewUnknown({"i(" + e.name + ")", Quantity::Current, Quantity::Voltage, false, ""})
            : -1;
    return std::make_unique<BehaviouralSource>(e.name, e.line, e.file.empty() ? ctx.netlist.file : e.file,
                                               n[0], n[1], branch, std::move(s));
}

namespace {

const char *const kParameterNames = "TC1, TC2, TEMP, DTEMP, M, RECIPROCTC and RECIPROCM";

// B<name> n+ n- V=expression | I=expression [NAME=value ...]; the
// tokenizer gives the expression as one "{...}" token.
void ReadBehavioural(const ElementLine &t, Element &e) {
    const std::string usage = e.name + ": expected '" + e.name + " n+ n- V=expression' or '" + e.name +
                              " n+ n- I=expression', with [tc1=t] [tc2=t] [temp=t] [dtemp=t] [m=k] after it";
    const std::string key = t.size() > 3 ? Lower(t[3]) : "";
    // A line that is not of the form V= or I= gets the usage text; one that merely lacks the
    // expression gets the more exact message below.
    if (t.size() < 5 || (key != "v" && key != "i") || t[4] != "=") t.Fail(usage);
    if (t.size() < 6 || t[5].front() != '{')
        t.Fail(e.name + ": " + Upper(key) + "= is followed by no expression");
    e.nodes = {t[1], t[2]};
    e.behaviour.voltage = key == "v";
    e.behaviour.expression = ExpressionText(t[5]);
    e.sensed_nodes = ExpressionNodes(t, e.name, e.behaviour.expression);
    for (const auto &[name, text] : t.Assignments(6, e.name)) {
        if (name != "TC1" && name != "TC2" && name != "TEMP" && name != "DTEMP" && name != "M" &&
            name != "RECIPROCTC" && name != "RECIPROCM")
            t.Fail(e.name + ": unknown parameter '" + name + "'; the parameters are " + kParameterNames);
        // Kept as text, since numbers are worked out in MakeB, where the build context is at hand.
        e.params.emplace_back(name, text);
    }
}

// The loops stop at the tokens present, so an incomplete line can be marked too.
void BehaviouralRoles(const std::vector<std::string> &t, std::vector<TokenRole> *roles) {
    for (std::size_t i = 1; i < t.size() && i < 3; ++i) (*roles)[i] = TokenRole::Node;
    for (std::size_t i = 3; i < t.size() && i < 5; ++i) (*roles)[i] = TokenRole::Keyword;
    if (t.size() > 5) (*roles)[5] = TokenRole::Expression;
}

std::unique_ptr<Device> MakeB(const Element &e, BuildContext &ctx) {
    BehaviouralSource::Settings s = BehaviourSettings(e, ctx);
    // The last branch takes any name left over, which is RECIPROCM because ReadBehavioural admits
    // no others. A new parameter needs its own branch here as well as a place in that check.
    for (const auto &[name, text] : e.params) {
        const double value = ctx.Number(e, e.line, text, e.name + " " + name);
        if (name == "TC1") s.tc1 = value;
        else if (name == "TC2")
            s.tc2 = value;
        else if (name == "TEMP")
            s.has_temp = true, s.temp = value;
        else if (name == "DTEMP")
            s.dtemp = value;
        else if (name == "M")
            s.m = value;
        else if (name == "RECIPROCTC")
            s.reciprocal_tc = value != 0;
        else
            s.reciprocal_m = value != 0;
    }
    // Factor would divide by m here; without reciprocm, m = 0 merely turns the output to zero.
    if (s.reciprocal_m && s.m == 0) ctx.Fail(e, e.name + ": m must not be 0 with reciprocm=1");
    return MakeBehaviouralSource(e, ctx, std::move(s));
}

} // namespace

extern const ElementKind kBehaviouralKind{
    {'B',
     "B<name> n+ n- V=expression|I=expression [tc1=t] [tc2=t] [temp=t] [dtemp=t] [m=k]",
     {2, 0, false, 0, true, BehaviouralRoles},
     ReadBehavioural},
    MakeB,
    false,
    nullptr,
    [](const Element &e) { return e.behaviour.voltage; }};

} // namespace sim
