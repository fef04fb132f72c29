// What takes part in a circuit: its unknowns and states, what a load hands
// every device, and the devices themselves with their hooks. Residual form
// and states as circuit.h describes them.
//
// Every device implements Device. What only some devices can do is an
// interface of its own, which the circuit finds once when it is finished:
// evaluation on a worker thread (ConcurrentDevice), elimination of its own
// unknowns (EliminatingDevice), rows of its own that Newton judges by their
// rounding (RowOwningDevice), and notes of what its limiting held back
// (LimitNotingDevice).
#pragma once

#include <exception>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/solve/device_event.h"
#include "host/sim/solve/quantity.h"
#include "host/sim/solve/sparse.h"

namespace sim {

struct UnknownInfo {
    std::string name; // "v(out)", "i(V1)", "N1.I_be"
    Quantity kind = Quantity::Voltage;
    Quantity row_kind = Quantity::Current;
    bool node = false; // a node: shunted by gshunt and by gmin stepping
    // The device whose own unknown it is, as messages name it ("plug-in
    // instance N1"); empty for the circuit's nodes and branches.
    std::string owner;
};

struct StateInfo {
    std::string name;
    // Charge: its rate is a current; Voltage: a flux, its rate a voltage;
    // Thermal: heat of the thermal network.
    Quantity kind = Quantity::Charge;
    bool reactive = false; // its time derivative enters a row
    // Read before it is written: once set, the flag's line stays shared
    // with the threads that read it (every iteration sets it again).
    void MarkReactive() {
        if (!reactive) reactive = true;
    }
};

struct LoadContext {
    const double *x = nullptr; // n + 1 values, x[n] = 0 is ground
    double *f = nullptr;       // residual, n + 1 (f[n] is thrown away)
    double *f_scale = nullptr; // sum of the magnitudes of the terms of each row
    // Sum of the magnitudes of the products each row adds up (g * v of both
    // ends of a conductance, not the current through it): what bounds the
    // rounding of the row, so that Newton can tell a real residual or
    // update from the noise of its own arithmetic.
    double *f_noise = nullptr;
    // A row judged by what its residual does to its own unknown (a
    // temperature row, whose diagonal ties it to its neighbours and to
    // ambient, 1e9 W/K while the thermal network is off): the size of that
    // diagonal; a residual that moves the row's unknown by less than its
    // tolerance is then balanced. 0 for every other row; a device sets it
    // only for rows of its own.
    double *f_stiffness = nullptr;
    double *a = nullptr;       // matrix values by slot, nonzeros + 1 (last: trash)
    double time = 0.0;         // 0 for operating points
    double alpha = 0.0;        // integration coefficient; 0 at DC
    bool transient = false;    // sources follow their waveforms
    double source_scale = 1.0; // source stepping
    double gmin = 0.0;         // conductance across every junction
    // Conductance from every node to ground (gshunt, gmin stepping): the
    // circuit adds it, except on the nodes a device eliminates itself.
    double node_shunt = 0.0;
    double temperature = 27.0; // of the circuit, degrees Celsius
    double *state = nullptr;   // written by the devices
    const double *state_hat = nullptr;
    StateInfo *state_info = nullptr;
    std::string problem;       // set by a device whose values are unusable
    // The iteration of the present Newton solve, from 0, and whether a
    // point was accepted before it in this analysis (a time step, an
    // earlier .dc point): a device with a discrete state (a switch) decides
    // from these where it starts.
    int iteration = 0;
    bool after_accepted = false;
    // Devices whose discrete state changed in this load count themselves
    // here; such an iteration is not a converged one.
    int unsettled = 0;
    // The initial point of a transient with uic: capacitors and inductors
    // are held at their charge and flux in state_hat (their initial
    // conditions) while the rest of the circuit is solved around them.
    bool hold_states = false;
};

struct AcContext {
    double *a = nullptr;   // complex values by slot, interleaved
    double *rhs = nullptr; // complex excitation, interleaved, n + 1
    double omega = 0.0;
    double frequency = 0.0;
    double gmin = 0.0; // across every junction
    double temperature = 27.0; // degrees Celsius
    std::string problem;
};

// Assigns unknowns and states while the circuit is built.
class Builder {
  public:
    int Node(const std::string &name); // ground: -1 until Finish maps it to n
    int NewUnknown(const UnknownInfo &info);
    int NewState(Quantity kind, const std::string &name);
    std::vector<UnknownInfo> unknowns;
    std::vector<StateInfo> states;
    std::map<std::string, int> node_index; // lower-case name -> unknown
    std::vector<std::string> node_names;   // as first written, by unknown
};

class Circuit;

class Device {
  public:
    explicit Device(std::string name, int line) : name_(std::move(name)), line_(line) {}
    virtual ~Device() = default;
    const std::string &name() const { return name_; }
    int line() const { return line_; }

    // Finds the devices it refers to (a controlling source) once every
    // device is in the circuit; throws InputError when one is missing.
    virtual void Connect(const Circuit & /*circuit*/) {}
    virtual void Declare(Pattern &p) const = 0;
    virtual void Bind(const Pattern &p) = 0;
    // False with ctx.problem set when the device cannot give usable values.
    virtual bool Load(LoadContext &ctx) = 0;
    virtual bool LoadAc(AcContext &ctx) = 0;
    // Damps a Newton update of the device's own unknowns; true if it did.
    // A concurrent device changes only unknowns that no other element reads.
    virtual bool Limit(const double * /*x_old*/, double * /*x_new*/) { return false; }
    // A device whose value a .dc sweep can set (an independent source):
    // true, with what the value measures. Sweep sets it; ReleaseSweep goes
    // back to the netlist's value.
    virtual bool Sweepable(Quantity * /*kind*/) const { return false; }
    virtual void Sweep(double /*value*/) {}
    virtual void ReleaseSweep() {}
    // Circuit unknown of a branch current that is reported as i(name), or -1.
    virtual int BranchUnknown() const { return -1; }
    // Transient setup: corners, largest step, initial states.
    virtual void PrepareTransient(double /*tstep*/, double /*tstop*/, std::vector<double> * /*breakpoints*/,
                                  double * /*max_step*/) {}
    virtual void InitialState(double * /*x*/, double * /*state*/) const {}
    // A point was accepted at x (an operating point, a .dc point, a time
    // step): a device with a history of its own keeps it here.
    virtual void Accept(const double * /*x*/) {}
    // AC: the same element of the circuit that solved the operating point,
    // last loaded there; a nonlinear device takes its small-signal values
    // from it.
    virtual void AdoptOperatingPoint(const Device & /*dc_twin*/) {}
    // Transient: the largest next step the device allows after the point it
    // accepted last (a switch whose control nears a threshold); infinite
    // for no limit.
    virtual double StepLimit() const { return std::numeric_limits<double>::infinity(); }

    // Once every device of the circuit is made, before the circuit is
    // finished: what needs the others made and the parameter values known
    // (a plug-in instance binds its parameters and declares its pattern).
    // handed_over: what the device's DC twin handed over for it
    // (PrepareSmallSignal), else empty. Throws DeviceError or InputError.
    virtual void Setup(const std::string & /*handed_over*/) {}
    // The operating point a small-signal analysis starts from was found
    // and accepted: what the device's AC twin needs of it beyond what
    // AdoptOperatingPoint gives (a plug-in instance's operating-point
    // file), as the text its Setup gets; empty for nothing. stem: where the
    // analysis writes its files ("OUTDIR/ac"). Throws DeviceError.
    virtual std::string PrepareSmallSignal(const std::string & /*stem*/) { return {}; }
    // A transient recorded an accepted point at time: what the device has
    // to report there goes to events (asked only while a console watches).
    virtual void ReportAt(double /*time*/, EventSink & /*events*/) {}
    // The analysis is done: frees what the device holds outside the
    // circuit (a plug-in instance's memory). Throws DeviceError when it
    // could not; the destructor frees it all the same.
    virtual void Release() {}

  protected:
    // Ground is n: map -1 once the unknown count is known.
    static int G(int index, int n) { return index < 0 ? n : index; }

  private:
    std::string name_;
    int line_;
};

// A device that may be evaluated on a worker thread loads in two halves:
// Evaluate reads ctx.x and ctx.state_hat and writes only what is its own
// (its states and their info, its instance); Stamp adds its part into the
// shared matrix and rows. Its Load is the two in turn.
class ConcurrentDevice {
  public:
    virtual ~ConcurrentDevice() = default;
    virtual bool Evaluate(const LoadContext &ctx, std::string *problem) = 0;
    virtual void Stamp(LoadContext &ctx) = 0;
};

// A device with unknowns only it touches, which it eliminates inside
// itself before the circuit's matrix is factored. EliminateOwnUnknowns is
// asked once, before Declare; a device that returns some declares only what
// is left on its other unknowns, and every solve passes through it:
// ForwardEliminate before the circuit's matrix is solved (rhs of n + 1, by
// circuit unknown: it reads its own entries and notes in its share what it
// takes from the rows it shares, which the circuit adds to them),
// BackSubstitute after (x: the shared unknowns solved; it fills in its
// own). ForwardEliminate and BackSubstitute run on the device's thread.
//
// In the Newton iteration such a device writes its own rows of the
// residual (f, f_scale, f_noise: set, not added) in Evaluate and
// eliminates them from the step's right-hand side -f there; what is left
// on its connectors goes into its share. It is a ConcurrentDevice too.
class EliminatingDevice {
  public:
    virtual ~EliminatingDevice() = default;
    virtual std::vector<int> EliminateOwnUnknowns() = 0;
    virtual void ForwardEliminate(const double *rhs) = 0;
    virtual void BackSubstitute(double *x) = 0;
    // What the device leaves on its connectors, which the circuit stamps
    // and adds itself (its Stamp is not called): asked once after Bind, the
    // circuit rows of its connectors (n for ground) and the matrix slots of
    // the pairs left on them. The circuit then gives it ShareValues(rows,
    // slots) doubles, side by side with every other device's, to keep up to
    // date: each connector's row (residual, size of its terms, rounding
    // bound) as Evaluate leaves it, what the last ForwardEliminate took from
    // it, then the slots' values.
    struct ConnectorShare {
        std::vector<int> rows, slots;
    };
    static std::size_t ShareValues(std::size_t rows, std::size_t slots) { return 4 * rows + slots; }
    virtual ConnectorShare EliminatedShare() const = 0;
    virtual void PlaceShare(double *values) = 0;
    // Newton failed: the next load chooses its pivots afresh.
    virtual void Repivot() = 0;
};

// A device with rows that no other element has terms in.
class RowOwningDevice {
  public:
    virtual ~RowOwningDevice() = default;
    // Marks own[row] for those rows (circuit rows, n values).
    virtual void MarkOwnRows(std::vector<char> *own) const = 0;
    // Adds to tol, for each row of the device's, what an update off by bound
    // (by circuit unknown, n + 1 values) moves its part of the row's
    // residual by: the sum of |entry| times the bound of its column.
    virtual void AddRowsRounding(const double *bound, double *tol) const = 0;
};

// A device whose Limit may hold Newton back from a range it has no meaning
// in, which a failure must mention.
class LimitNotingDevice {
  public:
    virtual ~LimitNotingDevice() = default;
    // What Limit held back since the last ForgetLimits ("a case temperature
    // below 0 K"), or empty.
    virtual std::string LimitNote() const = 0;
    virtual void ForgetLimits() = 0;
};

// A device that cannot go on (a request its model answered with a failure):
// the run stops. Not a std::runtime_error, so that no convergence aid
// mistakes it for a step to try again.
class DeviceError : public std::exception {
  public:
    explicit DeviceError(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

} // namespace sim
