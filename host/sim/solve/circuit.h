// The circuit as the solver sees it: unknowns, devices that declare their
// matrix positions once and stamp values at every iteration, and the
// assembled residual and Jacobian.
//
// Residual form: F(x) = 0, each current-balance row summing the currents that
// leave the node into the devices; a Newton step solves J dx = -F.
// Reactive quantities ("states": capacitor charge, inductor flux, the
// plug-in's time-derivative columns) enter through ds/dt = alpha (s - s_hat),
// where alpha and s_hat come from the integration method (alpha = 0 at DC).
#pragma once

#include <complex>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/sim/solve/quantity.h"
#include "host/sim/solve/sparse.h"
#include "host/sim/solve/worker_pool.h"

namespace sim {

struct UnknownInfo {
    std::string name; // "v(out)", "i(V1)", "N1.I_be"
    Quantity kind = Quantity::Voltage;
    Quantity row_kind = Quantity::Current;
    bool node = false;    // a node: shunted by gshunt and by gmin stepping
    std::string instance; // plug-in instance owning it, if any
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
    // A device that may be evaluated on a worker thread loads in two halves:
    // Evaluate reads ctx.x and ctx.state_hat and writes only what is its own
    // (its states and their info, its instance); Stamp adds its part into
    // the shared matrix and rows. Load is the two in turn.
    virtual bool Concurrent() const { return false; }
    virtual bool Evaluate(const LoadContext & /*ctx*/, std::string * /*problem*/) { return true; }
    virtual void Stamp(LoadContext & /*ctx*/) {}
    virtual bool LoadAc(AcContext &ctx) = 0;
    // Unknowns only this device touches, which it then eliminates inside
    // itself before the circuit's matrix is factored: asked once, before
    // Declare. A device that returns some declares only what is left on its
    // other unknowns, and every solve passes through it: ForwardEliminate
    // before the circuit's matrix is solved (rhs of n + 1, by circuit
    // unknown: it reads its own entries and notes in its share what it takes
    // from the rows it shares, which the circuit adds to them),
    // BackSubstitute after (x: the shared unknowns solved; it fills in its
    // own). ForwardEliminate and BackSubstitute run on the device's thread.
    //
    // In the Newton iteration such a device writes its own rows of the
    // residual (f, f_scale, f_noise: set, not added) in Evaluate and
    // eliminates them from the step's right-hand side -f there; what is left
    // on its connectors goes into its share.
    virtual std::vector<int> EliminateOwnUnknowns() { return {}; }
    virtual void ForwardEliminate(const double * /*rhs*/) {}
    virtual void BackSubstitute(double * /*x*/) {}
    // What such a device leaves on its connectors, which the circuit
    // stamps and adds itself (its Stamp is not called): asked once after
    // Bind, the circuit rows of its connectors (n for ground) and the
    // matrix slots of the pairs left on them. The circuit then gives it
    // ShareValues(rows, slots) doubles, side by side with every other
    // device's, to keep up to date: each connector's row (residual, size of
    // its terms, rounding bound) as Evaluate leaves it, what the last
    // ForwardEliminate took from it, then the slots' values.
    struct ConnectorShare {
        std::vector<int> rows, slots;
    };
    static std::size_t ShareValues(std::size_t rows, std::size_t slots) { return 4 * rows + slots; }
    virtual ConnectorShare EliminatedShare() const { return {}; }
    virtual void PlaceShare(double * /*values*/) {}
    // Newton failed: the next load chooses its pivots afresh.
    virtual void Repivot() {}
    // Marks own[row] for the rows the device owns alone, which no other
    // element has terms in (circuit rows, n values).
    virtual void MarkOwnRows(std::vector<char> * /*own*/) const {}
    // Adds to tol, for each row of the device's, what an update off by bound
    // (by circuit unknown, n + 1 values) moves its part of the row's
    // residual by: the sum of |entry| times the bound of its column.
    virtual void AddRowsRounding(const double * /*bound*/, double * /*tol*/) const {}
    // Damps a Newton update of the device's own unknowns; true if it did.
    // A concurrent device changes only unknowns that no other element reads.
    virtual bool Limit(const double * /*x_old*/, double * /*x_new*/) { return false; }
    // Where Limit held back an update since the last ForgetLimits that a
    // failure must mention, a range the device has no meaning in ("a case
    // temperature below 0 K"), or empty.
    virtual std::string LimitNote() const { return {}; }
    virtual void ForgetLimits() {}
    // A device whose value a .dc sweep can set (an independent source):
    // true, with what the value measures. Sweep sets it; ReleaseSweep goes
    // back to the netlist's value.
    virtual bool Sweepable(Quantity * /*kind*/) const { return false; }
    virtual void Sweep(double /*value*/) {}
    virtual void ReleaseSweep() {}
    // Circuit unknown of a branch current that is reported as i(name), or -1.
    virtual int BranchUnknown() const { return -1; }
    // Output columns and their values at the present solution.
    virtual void OutputNames(std::vector<std::string> * /*names*/) const {}
    virtual void ReadOutputs(std::vector<double> * /*out*/) {}
    // Restricts OutputNames and ReadOutputs to the outputs that are wanted.
    virtual void SelectOutputs(const std::function<bool(const std::string &)> & /*wanted*/) {}
    // Transient setup: corners, largest step, initial states.
    virtual void PrepareTransient(double /*tstop*/, std::vector<double> * /*breakpoints*/, double * /*max_step*/) {}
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

  protected:
    // Ground is n: map -1 once the unknown count is known.
    static int G(int index, int n) { return index < 0 ? n : index; }

  private:
    std::string name_;
    int line_;
};

class Circuit {
  public:
    Circuit() = default;
    Circuit(const Circuit &) = delete;
    Circuit &operator=(const Circuit &) = delete;

    // After every device is added: numbers ground, builds the pattern and
    // analyses it.
    // gshunt ties every node to ground; gmin goes across every junction.
    // eliminate: devices that can eliminate their own unknowns do.
    void Finish(Builder &&builder, double gshunt, double gmin, bool eliminate = true);

    int size() const { return n_; }
    int node_count() const { return static_cast<int>(node_names_.size()); }
    const std::vector<UnknownInfo> &unknowns() const { return unknowns_; }
    const std::vector<std::string> &node_names() const { return node_names_; }
    std::vector<StateInfo> &state_info() { return state_info_; }
    int state_count() const { return static_cast<int>(state_info_.size()); }
    std::vector<std::unique_ptr<Device>> &devices() { return devices_; }
    Device *FindDevice(const std::string &name) const; // case-insensitive
    void Add(std::unique_ptr<Device> device) { devices_.push_back(std::move(device)); }

    // Newton's step from x_old to x_new that the devices have yet to limit.
    struct PendingLimit {
        const double *x_old;
        double *x_new; // ctx.x of the load
    };
    // Residual and Jacobian at x (size n + 1). extra_gmin is added to the
    // node shunt (gmin stepping). With a step to limit, every device limits
    // it first: the devices on the calling thread before the threads start,
    // each concurrent one on its thread just before it evaluates (so one
    // batch of the threads less per Newton iteration).
    bool Load(LoadContext &ctx, double extra_gmin, const PendingLimit *limit = nullptr);
    // The same limits without a load (a solve that stops with a step taken).
    void Limit(const PendingLimit &limit);
    // Evaluates the concurrent devices on this many threads (the caller's
    // included) when there are at least kThreadedDevices of them, with at
    // least kDevicesPerThread per thread; 1 or fewer: all on the caller.
    // The results are the same bit for bit: every device stamps in circuit
    // order. (Measured on the double-pulse and switching cells: 20
    // instances on 8 threads take 0.7 to 0.8 of one thread's time, 10 on 5
    // threads 1.0 to 1.3.)
    void UseThreads(int threads);
    static constexpr int kThreadedDevices = 16;
    static constexpr int kDevicesPerThread = 2;
    bool LoadAc(AcContext &ctx);
    // Tells every device that x was accepted.
    void Accept(const double *x);
    // The smallest of the devices' step limits after the accepted point.
    double StepLimit() const;

    std::vector<double> &f() { return f_; }
    std::vector<double> &f_scale() { return f_scale_; }
    std::vector<double> &f_noise() { return f_noise_; }
    std::vector<double> &f_stiffness() { return f_stiffness_; }
    std::vector<double> &a() { return a_; }
    std::vector<double> &a_complex() { return a_complex_; }
    SparseLu &lu() { return lu_; }
    const Pattern &pattern() const { return pattern_; }

    // The real matrix as last loaded; false when it is singular, with
    // singular_unknown() the circuit unknown of its column (or -1).
    bool Factor();
    int singular_unknown() const { return singular_unknown_; }
    // rhs (n + 1, by circuit unknown) becomes the solution of the factored
    // matrix, the unknowns eliminated inside devices included. On each
    // part's thread, fill(part) sets the part's rows of rhs before its
    // devices eliminate, and then(part) runs once the part's unknowns are
    // solved: inside the solve's two batches of the threads, not in
    // batches of their own.
    using PartTask = std::function<void(int)>;
    void Solve(double *rhs, const PartTask &fill = nullptr, const PartTask &then = nullptr);
    // The Newton step of the loaded and factored circuit on the unknowns
    // that no device eliminates: dx = J^-1 (-f) there. The others follow
    // from each eliminating device's BackSubstitute(dx).
    void SolveNewtonStep(double *dx);

    // The Newton iteration's work by unknown, split as the evaluations of
    // the devices are: part k < parts() - 1 holds the concurrent devices
    // evaluated on thread k and the unknowns they eliminate; the last part
    // every other device and unknown, on the calling thread.
    struct UnknownRange {
        int begin, end;
    };
    int parts() const { return static_cast<int>(part_devices_.size()); }
    const std::vector<Device *> &PartDevices(int part) const { return part_devices_[static_cast<std::size_t>(part)]; }
    const std::vector<UnknownRange> &PartUnknowns(int part) const {
        return part_unknowns_[static_cast<std::size_t>(part)];
    }
    // task(part) for every part: the threads' parts at once, the last on
    // the calling thread after its own (the parts touch disjoint data).
    void RunParts(const std::function<void(int)> &task);
    // task(share, begin, end) over contiguous shares of 0 .. count - 1, one
    // share per thread of the evaluations (the caller's first); returns when
    // all are done. Work by index that is not a device's: the states'.
    using ShareTask = std::function<void(int share, std::size_t begin, std::size_t end)>;
    int shares() const;
    void ForShares(std::size_t count, const ShareTask &task);
    // Newton failed: the next factorisations pivot afresh.
    void Repivot();

    // Parameter values the devices may refer to; stable addresses.
    std::map<std::string, double> params;
    // Values that are expressions of the parameters, each with what
    // recomputes it: ParamsChanged runs them all after a sweep or a step
    // has set params.
    std::deque<double> derived;
    std::vector<std::function<void()>> recompute;
    void ParamsChanged() {
        for (const auto &f : recompute) f();
    }
    // Degrees Celsius; the loads pass it to the devices.
    double temperature = 27.0;

  private:
    int n_ = 0;
    std::vector<UnknownInfo> unknowns_;
    std::vector<std::string> node_names_;
    std::vector<StateInfo> state_info_;
    std::vector<std::unique_ptr<Device>> devices_;
    Pattern pattern_;
    SparseLu lu_;
    void SplitParts();
    void SolveShared(double *rhs);
    std::vector<Device *> eliminating_;
    std::vector<std::vector<int>> eliminated_; // by device of eliminating_
    // The eliminating devices' connector shares, in circuit order, read in
    // one sweep by the calling thread: rows and slots by device, then the
    // values the devices write (ShareValues each).
    struct ShareAt {
        int rows, slots;
        std::size_t rows_at, slots_at, values_at;
    };
    std::vector<ShareAt> shares_;      // by device of eliminating_
    std::vector<int> share_of_device_; // by device of devices_: its share, or -1
    std::vector<int> share_rows_, share_slots_;
    std::vector<double> share_values_;
    void PlaceShares();
    void StampShare(const ShareAt &share, LoadContext &ctx) const;
    void AddEliminatedResiduals(double *rhs) const;
    std::vector<int> shared_rows_;             // unknowns no device eliminates, ascending
    std::vector<std::vector<Device *>> part_devices_;
    std::vector<std::vector<UnknownRange>> part_unknowns_;
    std::vector<int> matrix_unknown_; // matrix row -> circuit unknown, when devices eliminate
    std::vector<double> reduced_rhs_;
    int singular_unknown_ = -1;
    std::vector<double> f_, f_scale_, f_noise_, f_stiffness_, a_, a_complex_;
    std::vector<int> shunt_rows_, shunt_slots_;
    struct Outcome {
        bool ok = true;
        std::string problem;
        std::exception_ptr error;
    };
    std::unique_ptr<WorkerPool> pool_;
    std::vector<Device *> concurrent_;
    std::vector<Outcome> outcomes_;
    double gshunt_ = 0.0, gmin_ = 0.0;
};

} // namespace sim
