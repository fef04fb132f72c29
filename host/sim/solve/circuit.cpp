/*
 * Numbers a circuit's unknowns, has its devices stamp one matrix and residual, and factors and
 * solves the result. A Builder hands its numbering to Finish, which fixes the sparsity pattern and
 * must run before any load; then Load fills the arrays, Factor works on them and a solve follows.
 * Devices that eliminate their own unknowns keep them out of the common matrix and add only a
 * share to the rows and slots of their connectors. With a worker pool the evaluation runs on
 * threads, while the sums into shared rows are still made on the calling thread in circuit order.
 */
#include "host/sim/solve/circuit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/sim/input/letter_case.h"

namespace sim {

// Gives the unknown's index for a node, creating it on first use. Ground ("0" or "gnd" in any
// letter case) has no unknown and yields -1, which callers must expect. Lookup ignores case but
// the first spelling is kept for output: "Out" and then "OUT" give one index, named v(Out).
int Builder::Node(const std::string &name) {
    const std::string key = Lower(name);
    if (key == "0" || key == "gnd") return -1;
    auto it = node_index.find(key);
    if (it != node_index.end()) return it->second;
    UnknownInfo info;
    info.name = "v(" + name + ")";
    info.kind = Quantity::Voltage;
    info.row_kind = Quantity::Current;
    info.node = true;
    const int index = NewUnknown(info);
    node_index.emplace(key, index);
    node_names.push_back(name);
    return index;
}

// The index is the position in the list, so entries must not be removed or reordered once an index
// has been handed out.
int Builder::NewUnknown(const UnknownInfo &info) {
    unknowns.push_back(info);
    return static_cast<int>(unknowns.size()) - 1;
}

// States are numbered apart from unknowns: state 0 and unknown 0 have nothing to do with each
// other.
int Builder::NewState(Quantity kind, const std::string &name) {
    StateInfo s;
    s.kind = kind;
    s.name = name;
    states.push_back(s);
    return static_cast<int>(states.size()) - 1;
}

// Linear search that ignores letter case; the first match in circuit order wins, null when there
// is none. The circuit keeps ownership of the device.
Device *Circuit::FindDevice(const std::string &name) const {
    const std::string key = Lower(name);
    for (const auto &d : devices_)
        if (Lower(d->name()) == key) return d.get();
    return nullptr;
}

// Turns the collected devices into a solvable system. The order is fixed: unknowns are counted
// before devices connect, eliminated ones are known before the pattern is made, entries are
// declared before the pattern is finished, and slots are bound after it. Called once the devices
// are in place, as the lists built here are appended to, not cleared.
void Circuit::Finish(Builder &&builder, double gshunt, double gmin, bool eliminate) {
    unknowns_ = std::move(builder.unknowns);
    node_names_ = std::move(builder.node_names);
    state_info_ = std::move(builder.states);
    n_ = static_cast<int>(unknowns_.size());
    gshunt_ = gshunt;
    gmin_ = gmin;
    for (const auto &d : devices_) d->Connect(*this);
    FindCapabilities();
    std::vector<int> reduced;
    if (eliminate) {
        std::vector<char> own(static_cast<std::size_t>(n_), 0);
        for (const auto &d : devices_) {
            EliminatingDevice *elimination = dynamic_cast<EliminatingDevice *>(d.get());
            if (!elimination) continue;
            const std::vector<int> unknowns = elimination->EliminateOwnUnknowns();
            // An empty answer means the device keeps its unknowns in the common matrix and is
            // treated like one that cannot eliminate.
            if (unknowns.empty()) continue;
            // Its own rows are set in its evaluate, which may run on a thread.
            if (!dynamic_cast<ConcurrentDevice *>(d.get()))
                throw std::logic_error(d->name() + " eliminates its unknowns but has no concurrent evaluation");
            // These two lists run in parallel: entry e of eliminated_ holds the unknowns of entry
            // e of eliminating_. SplitParts relies on the shared index.
            eliminating_.push_back({d.get(), elimination});
            eliminated_.push_back(unknowns);
            for (int u : unknowns) own[static_cast<std::size_t>(u)] = 1;
        }
        if (!eliminating_.empty()) {
            // Maps circuit unknowns to matrix unknowns, -1 for eliminated ones, with
            // matrix_unknown_ as the way back. With five unknowns of which a device eliminates 1
            // and 3, reduced is {0, -1, 1, -1, 2} and matrix_unknown_ is {0, 2, 4}.
            reduced.assign(static_cast<std::size_t>(n_), -1);
            for (int i = 0; i < n_; ++i) {
                if (own[static_cast<std::size_t>(i)]) continue;
                reduced[static_cast<std::size_t>(i)] = static_cast<int>(matrix_unknown_.size());
                matrix_unknown_.push_back(i);
            }
            reduced_rhs_.assign(matrix_unknown_.size(), 0.0);
        }
    }
    // An empty map means that nothing was eliminated, so the matrix covers all n_ unknowns and
    // needs no translation.
    pattern_ = reduced.empty() ? Pattern(n_) : Pattern(n_, reduced, static_cast<int>(matrix_unknown_.size()));
    for (const auto &d : devices_) d->Declare(pattern_);
    // The node shunt's place on every node (gshunt, gmin stepping); other
    // diagonals only as declared. A device's own nodes get theirs inside it.
    for (int i = 0; i < n_; ++i)
        if (unknowns_[static_cast<std::size_t>(i)].node && pattern_.Reduced(i) >= 0) {
            // Declared here even if both shunts are zero now, since a later gmin step needs the
            // slot and the pattern cannot grow after Finish.
            pattern_.Add(i, i);
            shunt_rows_.push_back(i);
        }
    pattern_.Finish();
    for (const auto &d : devices_) d->Bind(pattern_);
    // Must follow Bind, because the shares list the matrix slots of the connectors.
    PlaceShares();
    for (int i : shunt_rows_) shunt_slots_.push_back(pattern_.Slot(i, i));
    const std::size_t slots = static_cast<std::size_t>(pattern_.nonzeros()) + 1;
    a_.assign(slots, 0.0);
    a_complex_.assign(2 * slots, 0.0);
    // One element more than there are unknowns: index n_ stands for ground, so devices can stamp a
    // grounded terminal without a test.
    f_.assign(static_cast<std::size_t>(n_) + 1, 0.0);
    f_scale_.assign(static_cast<std::size_t>(n_) + 1, 0.0);
    f_noise_.assign(static_cast<std::size_t>(n_) + 1, 0.0);
    f_stiffness_.assign(static_cast<std::size_t>(n_) + 1, 0.0);
    if (pattern_.dimension() > 0) lu_.Analyze(pattern_);
    {
        std::vector<char> own(static_cast<std::size_t>(n_), 0);
        for (const std::vector<int> &unknowns : eliminated_)
            for (int u : unknowns) own[static_cast<std::size_t>(u)] = 1;
        // Ascending list of the rows that no device eliminates; without elimination that is every
        // row.
        for (int i = 0; i < n_; ++i) {
            if (own[static_cast<std::size_t>(i)]) continue;
            shared_rows_.push_back(i);
        }
    }
    SplitParts();
}

void Circuit::FindCapabilities() {
    // The casts are made once here, not in each load. concurrent_of_ has one entry per device,
    // null where the device lacks the capability, so that it can be indexed like devices_; the
    // other two lists hold only the devices that qualify.
    concurrent_of_.clear(), row_owners_.clear(), limit_noters_.clear();
    for (const auto &d : devices_) {
        concurrent_of_.push_back(dynamic_cast<ConcurrentDevice *>(d.get()));
        if (auto *rows = dynamic_cast<RowOwningDevice *>(d.get())) row_owners_.push_back(rows);
        if (auto *notes = dynamic_cast<LimitNotingDevice *>(d.get())) limit_noters_.push_back({d.get(), notes});
    }
}

// eliminating_ is in circuit order, and so are the shares.
void Circuit::PlaceShares() {
    shares_.clear(), share_rows_.clear(), share_slots_.clear();
    share_of_device_.assign(devices_.size(), -1);
    std::size_t values = 0, e = 0;
    // Walks both lists in step: e advances only when the device at k is the next eliminating one.
    // Devices without a share keep -1.
    for (std::size_t k = 0; k < devices_.size() && e < eliminating_.size(); ++k) {
        if (devices_[k].get() != eliminating_[e].device) continue;
        const EliminatingDevice::ConnectorShare c = eliminating_[e].elimination->EliminatedShare();
        share_of_device_[k] = static_cast<int>(e++);
        shares_.push_back({static_cast<int>(c.rows.size()), static_cast<int>(c.slots.size()), share_rows_.size(),
                           share_slots_.size(), values});
        share_rows_.insert(share_rows_.end(), c.rows.begin(), c.rows.end());
        share_slots_.insert(share_slots_.end(), c.slots.begin(), c.slots.end());
        values += EliminatingDevice::ShareValues(c.rows.size(), c.slots.size());
    }
    share_values_.assign(values, 0.0);
    // A second pass, because the devices get pointers into share_values_: it must have its final
    // size first and must not be resized afterwards.
    for (std::size_t i = 0; i < shares_.size(); ++i)
        eliminating_[i].elimination->PlaceShare(share_values_.data() + shares_[i].values_at);
}

// An eliminating device's part of the matrix and of its connectors' rows.
inline void Circuit::StampShare(const ShareAt &share, LoadContext &ctx) const {
    // With c rows, a share holds c values each for f, f_scale, f_noise and the elimination's take,
    // then one per matrix slot. For c = 2 and 4 slots, f is v[0..1], f_scale v[2..3], f_noise
    // v[4..5], the take v[6..7] and the matrix v[8..11]. The take is left out here;
    // AddEliminatedResiduals adds it.
    const int c = share.rows;
    const int *rows = share_rows_.data() + share.rows_at, *slots = share_slots_.data() + share.slots_at;
    const double *v = share_values_.data() + share.values_at;
    for (int m = 0; m < share.slots; ++m) ctx.a[slots[m]] += v[4 * c + m];
    for (int k = 0; k < c; ++k) {
        const int row = rows[k];
        ctx.f[row] += v[k];
        ctx.f_scale[row] += v[c + k];
        ctx.f_noise[row] += v[2 * c + k];
    }
}

// What the eliminating devices' last forward eliminations took from the
// rows they share, in circuit order; ground takes nothing.
void Circuit::AddEliminatedResiduals(double *rhs) const {
    for (const ShareAt &share : shares_) {
        const int c = share.rows;
        const int *rows = share_rows_.data() + share.rows_at;
        const double *taken = share_values_.data() + share.values_at + 3 * c;
        for (int k = 0; k < c; ++k)
            if (rows[k] < n_) rhs[rows[k]] += taken[k];
    }
}

namespace {
// Appends the unknowns as half-open ranges, joining neighbours: {5, 3, 4, 9} becomes [3, 6) and
// [9, 10). The unknowns must be distinct, as a repeated one would start an overlapping range.
void AddRanges(const std::vector<int> &unknowns, std::vector<Circuit::UnknownRange> *ranges) {
    std::vector<int> sorted = unknowns;
    std::sort(sorted.begin(), sorted.end());
    for (int u : sorted) {
        if (ranges->empty() || ranges->back().end != u) ranges->push_back({u, u + 1});
        else ++ranges->back().end;
    }
}
} // namespace

// Part k gets the k-th share of the concurrent devices, the share the pool
// gives thread k in Load.
void Circuit::SplitParts() {
    concurrent_.clear();
    for (std::size_t k = 0; k < devices_.size(); ++k)
        if (concurrent_of_[k]) concurrent_.push_back({devices_[k].get(), concurrent_of_[k]});
    // Without a pool there is still one thread part plus the last part, so callers see the same
    // layout either way.
    const std::size_t threads = pool_ ? static_cast<std::size_t>(pool_->threads()) : 1;
    const std::size_t count = concurrent_.size();
    part_devices_.assign(threads + 1, {});
    part_unknowns_.assign(threads + 1, {});
    // Integer bounds cover each device exactly once, with sizes that differ by at most one: 10
    // devices on 4 threads split at 0, 2, 5, 7 and 10.
    for (std::size_t t = 0; t < threads; ++t)
        for (std::size_t i = count * t / threads; i < count * (t + 1) / threads; ++i)
            part_devices_[t].push_back(concurrent_[i].device);
    for (std::size_t k = 0; k < devices_.size(); ++k)
        if (!concurrent_of_[k]) part_devices_[threads].push_back(devices_[k].get());
    // Looked up by device, since the parts hold devices in another order than eliminating_.
    // Eliminating devices are concurrent, as Finish insists, so the last part has none.
    std::map<const Device *, std::size_t> own;
    for (std::size_t e = 0; e < eliminating_.size(); ++e) own[eliminating_[e].device] = e;
    part_eliminating_.assign(threads + 1, {});
    for (std::size_t t = 0; t <= threads; ++t) {
        std::vector<int> unknowns;
        for (Device *d : part_devices_[t]) {
            const auto it = own.find(d);
            if (it == own.end()) continue;
            part_eliminating_[t].push_back(eliminating_[it->second].elimination);
            unknowns.insert(unknowns.end(), eliminated_[it->second].begin(), eliminated_[it->second].end());
        }
        if (t == threads) {
            unknowns.insert(unknowns.end(), shared_rows_.begin(), shared_rows_.end());
        }
        AddRanges(unknowns, &part_unknowns_[t]);
    }
}

// The last part (the shared unknowns, the devices on the calling thread)
// shares nothing with the threads' parts: it runs while they finish.
void Circuit::RunParts(const std::function<void(int)> &task) {
    const int last = parts() - 1;
    if (pool_) pool_->RunEach(task, [&] { task(last); });
    else task(0), task(last);
}

int Circuit::shares() const { return pool_ ? pool_->threads() : 1; }

// Splits 0..count as SplitParts does. With fewer items than shares some ranges are empty, and the
// task is still called for them: 2 items in 4 shares give [0,0), [0,1), [1,1) and [1,2).
void Circuit::ForShares(std::size_t count, const ShareTask &task) {
    const std::size_t n = static_cast<std::size_t>(shares());
    const auto share = [&](int k) {
        const std::size_t i = static_cast<std::size_t>(k);
        task(k, count * i / n, count * (i + 1) / n);
    };
    if (pool_) pool_->RunEach(share);
    else share(0);
}

// Solves for the step from the negated residual, on the shared unknowns only; a device's
// eliminated entries of dx are not written here. The shares must still hold the take that belongs
// to this f_, so no Solve with another right-hand side may come between.
void Circuit::SolveNewtonStep(double *dx) {
    for (int i : shared_rows_) dx[i] = -f_[static_cast<std::size_t>(i)];
    AddEliminatedResiduals(dx);
    SolveShared(dx);
}

// The circuit's matrix on the unknowns no device eliminates, in place.
void Circuit::SolveShared(double *rhs) {
    if (!pattern_.reduced()) {
        if (n_ > 0) lu_.Solve(rhs);
        return;
    }
    const std::size_t m = matrix_unknown_.size();
    // Gathers the shared entries into matrix order and scatters the solution back; entries of
    // eliminated unknowns stay as they are.
    for (std::size_t r = 0; r < m; ++r) reduced_rhs_[r] = rhs[matrix_unknown_[r]];
    if (m > 0) lu_.Solve(reduced_rhs_.data());
    for (std::size_t r = 0; r < m; ++r) rhs[matrix_unknown_[r]] = reduced_rhs_[r];
}

// Factors the matrix of the last Load. On failure singular_unknown_ names the unknown at fault, or
// stays -1 if the factorisation gives no column. An empty matrix counts as factored.
bool Circuit::Factor() {
    singular_unknown_ = -1;
    if (pattern_.dimension() == 0) return true;
    if (lu_.Factor(a_.data())) return true;
    const int col = lu_.singular_column();
    // The column is in matrix numbering: with matrix_unknown_ {0, 2, 4}, column 1 is unknown 2.
    if (col >= 0) singular_unknown_ = pattern_.reduced() ? matrix_unknown_[static_cast<std::size_t>(col)] : col;
    return false;
}

// Replaces rhs by the solution. The optional fill runs per part before the forward elimination,
// the optional then after the back substitution.
void Circuit::Solve(double *rhs, const PartTask &fill, const PartTask &then) {
    // Each device on the thread that holds its factors; what they take from
    // the shared rows is added here, in circuit order. A device's forward
    // elimination reads only its own rows, its back substitution writes
    // only its own unknowns: a part's fill and test need no other part.
    RunParts([&](int part) {
        if (fill) fill(part);
        for (EliminatingDevice *d : part_eliminating_[static_cast<std::size_t>(part)]) d->ForwardEliminate(rhs);
    });
    // Runs between the two parallel phases: all parts must have finished eliminating before their
    // takes are summed, and the shared unknowns must be solved before the devices work back to
    // their own.
    AddEliminatedResiduals(rhs);
    SolveShared(rhs);
    RunParts([&](int part) {
        for (EliminatingDevice *d : part_eliminating_[static_cast<std::size_t>(part)]) d->BackSubstitute(rhs);
        if (then) then(part);
    });
}

void Circuit::Repivot() {
    // Goes to the common matrix and to each eliminating device, as both hold factors.
    lu_.Repivot();
    for (const Eliminating &e : eliminating_) e.elimination->Repivot();
}

// Fills matrix and residual at ctx.x, which the caller sets. With a limit given, each device is
// limited before it is evaluated. On false or an exception the arrays hold only a partial sum and
// must not be used.
bool Circuit::Load(LoadContext &ctx, double extra_gmin, const PendingLimit *limit) {
    std::fill(a_.begin(), a_.end(), 0.0);
    // The rows a device eliminates it sets itself, on its own thread. The
    // shared rows lie in short runs between the devices' own: cleared by
    // index (a loop over runs becomes a memset per run and array).
    for (int i : shared_rows_) {
        const std::size_t k = static_cast<std::size_t>(i);
        f_[k] = f_scale_[k] = f_noise_[k] = f_stiffness_[k] = 0.0;
    }
    f_[static_cast<std::size_t>(n_)] = f_scale_[static_cast<std::size_t>(n_)] = f_noise_[static_cast<std::size_t>(n_)] = 0.0;
    ctx.f = f_.data();
    ctx.f_scale = f_scale_.data();
    ctx.f_noise = f_noise_.data();
    ctx.f_stiffness = f_stiffness_.data();
    ctx.a = a_.data();
    ctx.state_info = state_info_.data();
    ctx.gmin = gmin_;
    // Handed to the devices for the nodes they eliminate, which shunt_rows_ leaves out.
    ctx.node_shunt = gshunt_ + extra_gmin;
    ctx.temperature = store_.temperature();
    // With a pool, concurrent devices are skipped here and limited on their own thread just before
    // evaluation; limiting them here too would do it twice.
    if (limit)
        for (std::size_t k = 0; k < devices_.size(); ++k)
            if (!pool_ || !concurrent_of_[k]) devices_[k]->Limit(limit->x_old, limit->x_new);
    if (pool_) {
        // Each task writes its own outcome only. Exceptions are stored, not let out of the worker,
        // and rethrown below on the calling thread.
        pool_->Run(static_cast<int>(concurrent_.size()), [&](int i) {
            Outcome &o = outcomes_[static_cast<std::size_t>(i)];
            const Concurrent &d = concurrent_[static_cast<std::size_t>(i)];
            o.problem.clear();
            o.error = nullptr;
            try {
                if (limit) d.device->Limit(limit->x_old, limit->x_new);
                o.ok = d.evaluation->Evaluate(ctx, &o.problem);
            } catch (...) {
                o.ok = false;
                o.error = std::current_exception();
            }
        });
    }
    // In circuit order, so that the first failure is the one a serial load
    // would meet and the sums are those of a serial load.
    std::size_t next = 0;
    for (std::size_t k = 0; k < devices_.size(); ++k) {
        const auto &d = devices_[k];
        ConcurrentDevice *evaluation = concurrent_of_[k];
        const int share = share_of_device_[k];
        if (pool_ && evaluation) {
            Outcome &o = outcomes_[next++];
            if (o.error) std::rethrow_exception(o.error);
            if (!o.ok) {
                ctx.problem = o.problem;
                return false;
            }
            if (share >= 0) StampShare(shares_[static_cast<std::size_t>(share)], ctx);
            else evaluation->Stamp(ctx);
        } else if (share >= 0) {
            // evaluation cannot be null here: Finish rejects an eliminating device without
            // concurrent evaluation.
            if (!evaluation->Evaluate(ctx, &ctx.problem)) return false;
            StampShare(shares_[static_cast<std::size_t>(share)], ctx);
        } else if (!d->Load(ctx)) {
            return false;
        }
    }
    // A conductance from each shared node to ground. With g = 1e-9 and x = -5 the diagonal gains
    // 1e-9, the residual -5e-9 and f_noise 5e-9, its magnitude.
    const double g = gshunt_ + extra_gmin;
    if (g > 0) {
        for (std::size_t k = 0; k < shunt_rows_.size(); ++k) {
            const int i = shunt_rows_[k];
            a_[static_cast<std::size_t>(shunt_slots_[k])] += g;
            f_[static_cast<std::size_t>(i)] += g * ctx.x[i];
            f_noise_[static_cast<std::size_t>(i)] += g * std::fabs(ctx.x[i]);
        }
    }
    return true;
}

// Limits without loading. Each device is in exactly one part, so it is limited once.
void Circuit::Limit(const PendingLimit &limit) {
    RunParts([&](int part) {
        for (Device *d : PartDevices(part)) d->Limit(limit.x_old, limit.x_new);
    });
}

// Uses at most the requested number of threads and no more than the concurrent devices justify: a
// request for 8 with work for 3 gives 3, and with work for 1 no pool at all. Call it after Finish,
// which finds the concurrent devices.
void Circuit::UseThreads(int threads) {
    pool_.reset();
    int concurrent = 0;
    for (ConcurrentDevice *evaluation : concurrent_of_) concurrent += evaluation != nullptr;
    const int useful = concurrent >= kThreadedDevices ? concurrent / kDevicesPerThread : 1;
    if (std::min(threads, useful) >= 2) {
        outcomes_.assign(static_cast<std::size_t>(concurrent), Outcome());
        pool_ = std::make_unique<WorkerPool>(std::min(threads, useful));
    }
    // Needed with or without a pool, since the parts depend on the thread count.
    SplitParts();
}

void Circuit::Accept(const double *x) {
    for (const auto &d : devices_) d->Accept(x);
}

// The smallest limit of any device; infinity when none sets one.
double Circuit::StepLimit() const {
    double limit = std::numeric_limits<double>::infinity();
    for (const auto &d : devices_) limit = std::min(limit, d->StepLimit());
    return limit;
}

void Circuit::ReportAt(double time, EventSink &events) {
    for (const auto &d : devices_) d->ReportAt(time, events);
}

void Circuit::Release() {
    for (const auto &d : devices_) d->Release();
}

// Fills the complex matrix for small-signal analysis, serially. False as soon as a device fails,
// which leaves the matrix incomplete.
bool Circuit::LoadAc(AcContext &ctx) {
    std::fill(a_complex_.begin(), a_complex_.end(), 0.0);
    ctx.a = a_complex_.data();
    ctx.gmin = gmin_;
    ctx.temperature = store_.temperature();
    for (const auto &d : devices_)
        if (!d->LoadAc(ctx)) return false;
    // Complex entries take two doubles, the real part first, so slot 3 is at index 6. Only gshunt_
    // applies here; the extra gmin of Load has no counterpart.
    if (gshunt_ > 0)
        for (int slot : shunt_slots_) a_complex_[2 * static_cast<std::size_t>(slot)] += gshunt_;
    return true;
}

} // namespace sim
