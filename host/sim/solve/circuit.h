// The circuit as the solver sees it: unknowns, devices that declare their
// matrix positions once and stamp values at every iteration, and the
// assembled residual and Jacobian.
//
// Residual form: F(x) = 0, each current-balance row summing the currents that
// leave the node into the devices; a Newton step solves J dx = -F.
// Reactive quantities ("states": capacitor charge, inductor flux, a
// device's time-derivative columns) enter through ds/dt = alpha (s - s_hat),
// where alpha and s_hat come from the integration method (alpha = 0 at DC).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/sim/solve/device.h"
#include "host/sim/solve/parameter_store.h"
#include "host/sim/solve/sparse.h"
#include "host/sim/solve/worker_pool.h"

namespace sim {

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
    // The devices with rows of their own and those whose limiting notes what
    // it held back, in circuit order: found when the circuit is finished.
    const std::vector<RowOwningDevice *> &row_owners() const { return row_owners_; }
    struct LimitNoter {
        const Device *device;
        LimitNotingDevice *notes;
    };
    const std::vector<LimitNoter> &limit_noters() const { return limit_noters_; }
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
    // A transient recorded the point at time: what the devices report there.
    void ReportAt(double time, EventSink &events);
    // The analysis is done: every device frees what it holds outside the
    // circuit (DeviceError from the first that fails).
    void Release();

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
    // The devices of the part that eliminate their own unknowns.
    const std::vector<EliminatingDevice *> &PartEliminating(int part) const {
        return part_eliminating_[static_cast<std::size_t>(part)];
    }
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

    // The values the devices refer to by name (.params, TEMP) and those
    // derived from them.
    ParameterStore &store() { return store_; }
    const ParameterStore &store() const { return store_; }
    // Degrees Celsius, the store's TEMP; the loads pass it to the devices.
    double temperature() const { return store_.temperature(); }

  private:
    ParameterStore store_;
    int n_ = 0;
    std::vector<UnknownInfo> unknowns_;
    std::vector<std::string> node_names_;
    std::vector<StateInfo> state_info_;
    std::vector<std::unique_ptr<Device>> devices_;
    Pattern pattern_;
    SparseLu lu_;
    void FindCapabilities();
    void SplitParts();
    void SolveShared(double *rhs);
    // What only some devices can do, found once when the circuit is
    // finished: by device of devices_, its concurrent evaluation or null.
    std::vector<ConcurrentDevice *> concurrent_of_;
    std::vector<RowOwningDevice *> row_owners_;
    std::vector<LimitNoter> limit_noters_;
    struct Eliminating {
        Device *device;
        EliminatingDevice *elimination;
    };
    std::vector<Eliminating> eliminating_;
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
    std::vector<std::vector<EliminatingDevice *>> part_eliminating_; // the eliminating ones of each part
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
    struct Concurrent {
        Device *device;
        ConcurrentDevice *evaluation;
    };
    std::vector<Concurrent> concurrent_;
    std::vector<Outcome> outcomes_;
    double gshunt_ = 0.0, gmin_ = 0.0;
};

} // namespace sim
