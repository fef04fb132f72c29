#include "osdi/device.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace osdi {

namespace {

constexpr uint8_t kNewtonOnly = 0x80;
constexpr uint8_t kTimeDerivative = 0x01;

// Nodes on either side of the base-emitter and base-collector junctions
// (internal base to emitter and to internal collector; the AC family has
// the collector in place of the internal collector).
constexpr std::pair<int, int> kLargeSignalJunctions[] = {{3, 1}, {3, 5}};
constexpr std::pair<int, int> kSmallSignalJunctions[] = {{3, 1}, {3, 2}};

RetryPolicy retry_policy = RetryPolicy::Restore;

void AddPair(JacobianPattern &p, int row, int col) {
    int &slot = p.index[static_cast<std::size_t>(row * p.kept + col)];
    if (slot >= 0) return;
    slot = static_cast<int>(p.pairs.size());
    p.pairs.emplace_back(row, col);
}

void AddConductancePairs(JacobianPattern &p, int a, int c) {
    AddPair(p, a, a), AddPair(p, a, c), AddPair(p, c, a), AddPair(p, c, c);
}

std::string RequestFailure(const std::string &name, const char *what, int result) {
    return name + ": the plug-in's " + what + " request failed with result " + std::to_string(result);
}

} // namespace

JacobianPattern MakeJacobianPattern(const PluginLayout &l) {
    JacobianPattern p;
    p.kept = l.kept;
    p.index.assign(static_cast<std::size_t>(l.kept * l.kept), -1);
    p.reactive_row.assign(static_cast<std::size_t>(l.kept), 0);
    for (std::size_t e = 0; e < l.row.size(); ++e) {
        const int r = l.row[e], c = l.col[e];
        if (r >= l.kept) continue;
        if (c < l.kept) {
            AddPair(p, r, c);
            continue;
        }
        // A storage unknown in a node row: the row depends on whatever the
        // storage unknown's own row names.
        p.reactive_row[static_cast<std::size_t>(r)] = 1;
        for (std::size_t e2 = 0; e2 < l.row.size(); ++e2)
            if (l.row[e2] == c && l.col[e2] < l.kept) AddPair(p, r, l.col[e2]);
    }
    for (std::size_t e = 0; e < l.ac_row.size(); ++e) AddPair(p, l.ac_row[e], l.ac_col[e]);
    // Nodes the AC family does not have stay at 0 in AC: a unit diagonal.
    for (int k = l.small_signal_unknowns; k < l.kept; ++k) AddPair(p, k, k);
    if (l.kept > 5)
        for (const auto &j : kLargeSignalJunctions) AddConductancePairs(p, j.first, j.second);
    if (l.small_signal_unknowns > 3)
        for (const auto &j : kSmallSignalJunctions) AddConductancePairs(p, j.first, j.second);
    return p;
}

void Device::SetRetryPolicy(RetryPolicy policy) { retry_policy = policy; }

Device::Device(const PluginHost &host, const JacobianPattern &pattern, std::string name)
    : host_(host), pattern_(pattern), name_(std::move(name)) {
    const PluginLayout &l = host.layout();
    kept_ = l.kept;
    stored_count_ = l.unknowns - l.kept;
    x_.assign(static_cast<std::size_t>(kept_), 0.0);
    stored_.assign(static_cast<std::size_t>(stored_count_), 0.0);
    f_.assign(static_cast<std::size_t>(kept_), 0.0);
    q_.assign(static_cast<std::size_t>(kept_), 0.0);
    jr_.assign(pattern.pairs.size(), 0.0);
    jq_.assign(pattern.pairs.size(), 0.0);
    y_slope_.assign(static_cast<std::size_t>(stored_count_ * kept_), 0.0);
    slope_cols_.resize(static_cast<std::size_t>(stored_count_));
    for (std::size_t e = 0; e < l.row.size(); ++e)
        if (l.row[e] >= kept_ && l.col[e] < kept_) {
            auto &cols = slope_cols_[static_cast<std::size_t>(l.row[e] - kept_)];
            if (std::find(cols.begin(), cols.end(), l.col[e]) == cols.end()) cols.push_back(l.col[e]);
        }
    g_.assign(static_cast<std::size_t>(stored_count_), 0.0);
    d_.assign(static_cast<std::size_t>(stored_count_), 0.0);
}

Device::~Device() { Stop(); }

void Device::Stop() {
    if (large_) large_->Release();
    if (small_) small_->Release();
    large_.reset();
    small_.reset();
}

bool Device::Start(const std::string &parameter_list, std::string *error) {
    Stop();
    const host::PluginLibrary &lib = host_.library();
    large_ = std::make_unique<host::PluginInstance>(lib, host::Family::Transient, name_);
    small_ = std::make_unique<host::PluginInstance>(lib, host::Family::Ac, name_);
    int result = large_->Initialise(parameter_list);
    if (result == 0) result = large_->Setup();
    if (result == 0) result = small_->Initialise(parameter_list);
    if (result != 0) {
        *error = RequestFailure(name_, "initialise or setup", result);
        Stop();
        return false;
    }
    std::fill(stored_.begin(), stored_.end(), 0.0);
    last_time_ = 0.0;
    have_snapshot_ = false;
    return true;
}

// The plug-in books a time point at its first evaluate and has no undo: a
// retry at an earlier time (the simulator rejected the step) first puts back
// the instance as the rejected point found it, unless told to keep it.
void Device::FollowTime(double time) {
    const std::size_t bytes = host::PluginInstance::kInstanceBlockBytes;
    uint8_t *block = large_->InstanceBytes();
    if (time > last_time_) {
        snapshot_.assign(block, block + bytes);
        stored_snapshot_ = stored_;
        have_snapshot_ = true;
    } else if (time < last_time_ && have_snapshot_ && retry_policy == RetryPolicy::Restore) {
        std::memcpy(block, snapshot_.data(), bytes);
        stored_ = stored_snapshot_;
    }
    last_time_ = time;
}

bool Device::Evaluate(const double *x, double time, bool transient, bool small_signal, double gmin,
                      std::string *error) {
    if (!large_) {
        *error = name_ + ": evaluated before its setup";
        return false;
    }
    std::copy(x, x + kept_, x_.begin());
    if (transient) FollowTime(time);
    if (!EvaluateLargeSignal(time, gmin, error)) return false;
    return !small_signal || PrepareSmallSignal(gmin, error);
}

void Device::AddGmin(int a, int c, double g) {
    jr_[static_cast<std::size_t>(pattern_.At(a, a))] += g;
    jr_[static_cast<std::size_t>(pattern_.At(a, c))] -= g;
    jr_[static_cast<std::size_t>(pattern_.At(c, a))] -= g;
    jr_[static_cast<std::size_t>(pattern_.At(c, c))] += g;
    const double i = g * (x_[static_cast<std::size_t>(a)] - x_[static_cast<std::size_t>(c)]);
    f_[static_cast<std::size_t>(a)] += i;
    f_[static_cast<std::size_t>(c)] -= i;
}

// Rows follow the plug-in's convention: plain entries times unknowns equal
// the residual r; Newton-only entries hold -dr/dx; time-derivative entries
// (evaluated with the integration coefficient 1) are the coefficients of
// dx/dt. So a row reads f = sum(plain * x) - r, with Jacobian the sum of
// plain and Newton-only entries, and q = sum(time-derivative * x).
bool Device::EvaluateLargeSignal(double time, double gmin, std::string *error) {
    const PluginLayout &l = host_.layout();
    double *u = large_->Unknowns();
    std::copy(x_.begin(), x_.end(), u);
    std::copy(stored_.begin(), stored_.end(), u + kept_);
    const int result = large_->Evaluate(time, 1.0);
    if (result != 0) {
        *error = RequestFailure(name_, "evaluate", result);
        return false;
    }
    const double *v = large_->Values(), *r = large_->Residuals();
    const uint8_t *flags = large_->Flags();
    const std::size_t entries = l.row.size();

    // Each storage unknown from its own row G = sum(plain * u) - r = 0, one
    // Newton step from where it stood: exact, since its row is linear in it.
    std::vector<double> &g = g_, &d = d_;
    std::fill(y_slope_.begin(), y_slope_.end(), 0.0);
    std::fill(d.begin(), d.end(), 0.0);
    for (int k = 0; k < stored_count_; ++k) g[static_cast<std::size_t>(k)] = -r[kept_ + k];
    for (std::size_t e = 0; e < entries; ++e) {
        const int row = l.row[e], col = l.col[e];
        if (row < kept_) continue;
        if (flags[e] & kTimeDerivative) {
            *error = name_ + ": a time derivative in the row of a storage unknown";
            return false;
        }
        const std::size_t k = static_cast<std::size_t>(row - kept_);
        if (!(flags[e] & kNewtonOnly)) g[k] += v[e] * u[col];
        if (col == row)
            d[k] += v[e];
        else
            y_slope_[k * static_cast<std::size_t>(kept_) + static_cast<std::size_t>(col)] -= v[e];
    }
    for (int k = 0; k < stored_count_; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        double *slope = &y_slope_[kk * static_cast<std::size_t>(kept_)];
        if (d[kk] == 0.0) {
            std::fill(slope, slope + kept_, 0.0);
            continue;
        }
        stored_[kk] = u[kept_ + k] - g[kk] / d[kk];
        for (int j : slope_cols_[kk]) slope[j] /= d[kk];
    }

    std::fill(jr_.begin(), jr_.end(), 0.0);
    std::fill(jq_.begin(), jq_.end(), 0.0);
    std::fill(q_.begin(), q_.end(), 0.0);
    for (int i = 0; i < kept_; ++i) f_[static_cast<std::size_t>(i)] = -r[i];
    for (std::size_t e = 0; e < entries; ++e) {
        const int row = l.row[e], col = l.col[e];
        if (row >= kept_) continue;
        const double value = v[e];
        const bool rate = flags[e] & kTimeDerivative, plain = !(flags[e] & kNewtonOnly) && !rate;
        if (rate && !pattern_.reactive_row[static_cast<std::size_t>(row)]) {
            *error = name_ + ": a time derivative in row " + std::to_string(row) + ", which stores nothing";
            return false;
        }
        std::vector<double> &jacobian = rate ? jq_ : jr_;
        double &residual = rate ? q_[static_cast<std::size_t>(row)] : f_[static_cast<std::size_t>(row)];
        if (col < kept_) {
            jacobian[static_cast<std::size_t>(pattern_.At(row, col))] += value;
            if (plain || rate) residual += value * x_[static_cast<std::size_t>(col)];
            continue;
        }
        const std::size_t k = static_cast<std::size_t>(col - kept_);
        if (plain || rate) residual += value * stored_[k];
        const double *slope = &y_slope_[k * static_cast<std::size_t>(kept_)];
        for (int j : slope_cols_[k]) jacobian[static_cast<std::size_t>(pattern_.At(row, j))] += value * slope[j];
    }
    if (gmin > 0 && kept_ > 5)
        for (const auto &j : kLargeSignalJunctions) AddGmin(j.first, j.second, gmin);
    return true;
}

// The AC family reads the operating point back from the file the
// large-signal instance writes, as in hostsim. Its imaginary parts grow
// with the plug-in's own omega; taken at the frequency whose omega
// ngspice's 2*pi*f makes 1, they are the reactive Jacobian ngspice scales.
bool Device::PrepareSmallSignal(double gmin, std::string *error) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bjtmodel-op-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        *error = name_ + ": cannot create a file for the operating point in " + path;
        return false;
    }
    close(fd);
    int result = large_->WriteOperatingPoint(path);
    if (result == 0) result = small_->Setup(path);
    unlink(path.c_str());
    if (result != 0) {
        *error = RequestFailure(name_, "operating-point", result);
        return false;
    }
    constexpr double kTwoPi = 6.283185307179586;
    result = small_->Evaluate(1.0 / kTwoPi);
    if (result != 0) {
        *error = RequestFailure(name_, "AC evaluate", result);
        return false;
    }
    const PluginLayout &l = host_.layout();
    const double *v = small_->Values();
    std::fill(jr_.begin(), jr_.end(), 0.0);
    std::fill(jq_.begin(), jq_.end(), 0.0);
    std::fill(f_.begin(), f_.end(), 0.0);
    std::fill(q_.begin(), q_.end(), 0.0);
    for (std::size_t e = 0; e < l.ac_row.size(); ++e) {
        const std::size_t p = static_cast<std::size_t>(pattern_.At(l.ac_row[e], l.ac_col[e]));
        jr_[p] += v[2 * e];
        jq_[p] += v[2 * e + 1];
    }
    for (int k = l.small_signal_unknowns; k < kept_; ++k) jr_[static_cast<std::size_t>(pattern_.At(k, k))] = 1.0;
    if (gmin > 0 && l.small_signal_unknowns > 3)
        for (const auto &j : kSmallSignalJunctions) AddGmin(j.first, j.second, gmin);
    std::fill(f_.begin(), f_.end(), 0.0); // the AC matrix has no residual
    return true;
}

bool Device::ReadOutput(int index, double *value) {
    return large_ && large_->ReadOutput(static_cast<double>(index), value) == 0;
}

} // namespace osdi
