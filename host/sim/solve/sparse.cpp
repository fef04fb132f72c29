#include "host/sim/solve/sparse.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <klu.h>

namespace sim {

namespace {
// A refactorisation keeps the pivot order when its condition estimate is no
// worse than this fraction of what pivoting found.
constexpr double kDegradation = 1e-3;

bool log_enabled = false;
std::vector<LuStatistics> &Log() {
    static std::vector<LuStatistics> log;
    return log;
}
} // namespace

void LuLog::Enable(bool on) { log_enabled = on; }

std::vector<LuStatistics> LuLog::Take() {
    std::vector<LuStatistics> out;
    out.swap(Log());
    return out;
}

void Pattern::Finish() {
    std::sort(pairs_.begin(), pairs_.end());
    pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
    ap_.assign(static_cast<std::size_t>(dimension_) + 1, 0);
    ai_.clear();
    ai_.reserve(pairs_.size());
    for (const auto &[col, row] : pairs_) {
        if (col < 0 || row < 0) throw std::logic_error("matrix position on an eliminated unknown");
        ++ap_[static_cast<std::size_t>(col) + 1];
        ai_.push_back(row);
    }
    for (int c = 0; c < dimension_; ++c) ap_[c + 1] += ap_[c];
    pairs_.clear();
    pairs_.shrink_to_fit();
}

int Pattern::Slot(int row, int col) const {
    if (row < 0 || col < 0 || row >= n_ || col >= n_) return Trash();
    row = Reduced(row), col = Reduced(col);
    if (row < 0 || col < 0) throw std::logic_error("matrix position on an eliminated unknown");
    const auto begin = ai_.begin() + ap_[col], end = ai_.begin() + ap_[col + 1];
    const auto it = std::lower_bound(begin, end, row);
    if (it == end || *it != row) throw std::logic_error("matrix position was not declared");
    return static_cast<int>(it - ai_.begin());
}

struct SparseLu::Klu {
    klu_common common;
    klu_symbolic *symbolic = nullptr;
    klu_numeric *numeric = nullptr;
};

// KLU's defaults, written out because the results depend on them: block
// triangular form after a maximum transversal (zero-free diagonal without
// the structural zeros of branch and constraint rows), AMD on each block,
// and partial pivoting that keeps the diagonal unless it is below a
// thousandth of the largest candidate in its column. The rows are scaled
// by their largest entry before that test, as KLU's scale = 2 does, but
// here (Scale): KLU's own pass checks the pattern again at every
// refactorisation and cost more than the refactorisation's arithmetic.
SparseLu::SparseLu() : klu_(new Klu) {
    klu_defaults(&klu_->common);
    klu_->common.btf = 1;
    klu_->common.ordering = 0;
    klu_->common.scale = -1; // the values come scaled
    klu_->common.tol = 1e-3;
}

SparseLu::~SparseLu() {
    if (log_enabled && (stats_.full_factorisations > 0 || stats_.refactorisations > 0)) Log().push_back(stats_);
    FreeNumeric();
    if (klu_->symbolic) klu_free_symbolic(&klu_->symbolic, &klu_->common);
    delete klu_;
}

void SparseLu::FreeNumeric() {
    fixed_.Forget();
    if (!klu_->numeric) return;
    if (numeric_complex_) klu_z_free_numeric(&klu_->numeric, &klu_->common);
    else klu_free_numeric(&klu_->numeric, &klu_->common);
}

void SparseLu::Analyze(const Pattern &pattern) {
    FreeNumeric();
    if (klu_->symbolic) klu_free_symbolic(&klu_->symbolic, &klu_->common);
    pattern_ = &pattern;
    klu_->symbolic = klu_analyze(pattern.dimension(), const_cast<int *>(pattern.ap().data()),
                                 const_cast<int *>(pattern.ai().data()), &klu_->common);
    if (!klu_->symbolic) throw std::runtime_error("sparse analysis failed");
    stats_ = LuStatistics();
    stats_.unknowns = pattern.dimension();
    stats_.eliminated = pattern.size() - pattern.dimension();
    stats_.nonzeros = pattern.nonzeros();
    stats_.blocks = klu_->symbolic->nblocks;
    stats_.largest_block = klu_->symbolic->maxblock;
}

void SparseLu::RowScales(const double *values, bool complex_values) {
    const int n = pattern_->dimension();
    const int *ai = pattern_->ai().data();
    const std::size_t nz = static_cast<std::size_t>(pattern_->nonzeros());
    row_scale_.assign(static_cast<std::size_t>(n), 0.0);
    inverse_scale_.resize(static_cast<std::size_t>(n));
    double *rs = row_scale_.data();
    if (complex_values) {
        for (std::size_t p = 0; p < nz; ++p)
            rs[ai[p]] = std::max(rs[ai[p]], std::hypot(values[2 * p], values[2 * p + 1]));
    } else {
        for (std::size_t p = 0; p < nz; ++p) rs[ai[p]] = std::max(rs[ai[p]], std::fabs(values[p]));
    }
    // Multiplying by a reciprocal rounds differently from dividing, which
    // does not matter: the right-hand side is scaled by the same factors.
    double *inverse = inverse_scale_.data();
    for (int i = 0; i < n; ++i) {
        if (rs[i] == 0.0) rs[i] = 1.0; // an empty row stays as it is, as in KLU
        inverse[i] = 1.0 / rs[i];
    }
}

void SparseLu::Scale(const double *values, bool complex_values) {
    RowScales(values, complex_values);
    ScaleValues(values, complex_values);
}

void SparseLu::ScaleValues(const double *values, bool complex_values) {
    const int *ai = pattern_->ai().data();
    const double *inverse = inverse_scale_.data();
    const std::size_t nz = static_cast<std::size_t>(pattern_->nonzeros());
    scaled_.resize(complex_values ? 2 * nz : nz);
    if (complex_values) {
        for (std::size_t p = 0; p < nz; ++p) {
            scaled_[2 * p] = values[2 * p] * inverse[ai[p]];
            scaled_[2 * p + 1] = values[2 * p + 1] * inverse[ai[p]];
        }
    } else {
        for (std::size_t p = 0; p < nz; ++p) scaled_[p] = values[p] * inverse[ai[p]];
    }
}

double SparseLu::ConditionEstimate(bool complex_values) {
    klu_common *c = &klu_->common;
    const int ok = complex_values ? klu_z_rcond(klu_->symbolic, klu_->numeric, c)
                                  : klu_rcond(klu_->symbolic, klu_->numeric, c);
    return ok ? c->rcond : 0.0;
}

// A refactorisation keeps the pivot order of the last full factorisation;
// when a pivot has become small against the others (the condition
// estimate, the ratio of the smallest to the largest pivot) well beyond
// what pivoting found, or when Newton asked for it, pivot again. A
// refactorisation that is merely less accurate slows Newton down but
// cannot falsify its result: convergence is judged on the residuals.
bool SparseLu::Refactored(bool complex_values) {
    if (!klu_->numeric || numeric_complex_ != complex_values || repivot_) return false;
    int *ap = const_cast<int *>(pattern_->ap().data());
    int *ai = const_cast<int *>(pattern_->ai().data());
    double *ax = scaled_.data();
    klu_common *c = &klu_->common;
    const int ok = complex_values ? klu_z_refactor(ap, ai, ax, klu_->symbolic, klu_->numeric, c)
                                  : klu_refactor(ap, ai, ax, klu_->symbolic, klu_->numeric, c);
    return Accepted(ok && c->status == KLU_OK ? ConditionEstimate(complex_values) : 0.0);
}

bool SparseLu::Accepted(double rcond) {
    const bool good = rcond > 0 && rcond > kDegradation * rcond_at_pivoting_;
    if (good) ++stats_.refactorisations;
    else ++stats_.refused_refactorisations;
    return good;
}

// The order, as klu_extract gives it; the values are those of the factors.
void SparseLu::TakeOrder() {
    const klu_numeric *num = klu_->numeric;
    FixedOrderLu::Factors f;
    const int n = pattern_->dimension();
    const std::size_t n1 = static_cast<std::size_t>(n) + 1;
    f.n = n;
    f.lp.resize(n1), f.up.resize(n1), f.fp.resize(n1);
    f.li.resize(static_cast<std::size_t>(num->lnz)), f.lx.resize(static_cast<std::size_t>(num->lnz));
    f.ui.resize(static_cast<std::size_t>(num->unz)), f.ux.resize(static_cast<std::size_t>(num->unz));
    f.fi.resize(static_cast<std::size_t>(num->nzoff) + 1), f.fx.resize(static_cast<std::size_t>(num->nzoff) + 1);
    f.p.resize(static_cast<std::size_t>(n)), f.q.resize(static_cast<std::size_t>(n));
    f.r.resize(static_cast<std::size_t>(klu_->symbolic->nblocks) + 1);
    const bool ok = klu_extract(klu_->numeric, klu_->symbolic, f.lp.data(), f.li.data(), f.lx.data(), f.up.data(),
                                f.ui.data(), f.ux.data(), f.fp.data(), f.fi.data(), f.fx.data(), f.p.data(),
                                f.q.data(), nullptr, f.r.data(), &klu_->common);
    f.fi.resize(static_cast<std::size_t>(num->nzoff)), f.fx.resize(static_cast<std::size_t>(num->nzoff));
    if (!ok || !fixed_.Take(f, pattern_->ap(), pattern_->ai())) fixed_.Forget();
}

bool SparseLu::Pivoted(bool complex_values) {
    int *ap = const_cast<int *>(pattern_->ap().data());
    int *ai = const_cast<int *>(pattern_->ai().data());
    double *ax = scaled_.data();
    klu_common *c = &klu_->common;
    FreeNumeric();
    numeric_complex_ = complex_values;
    stats_.complex_values = complex_values;
    ++stats_.full_factorisations;
    klu_->numeric = complex_values ? klu_z_factor(ap, ai, ax, klu_->symbolic, c)
                                   : klu_factor(ap, ai, ax, klu_->symbolic, c);
    if (!klu_->numeric || c->status == KLU_SINGULAR) {
        singular_column_ = c->singular_col >= 0 && c->singular_col < pattern_->dimension()
                               ? static_cast<int>(c->singular_col) : -1;
        FreeNumeric();
        return false;
    }
    const klu_numeric *num = klu_->numeric;
    stats_.factor_nonzeros = std::max(stats_.factor_nonzeros, static_cast<long>(num->lnz) + num->unz -
                                                                  pattern_->dimension() + num->nzoff);
    stats_.off_diagonal_pivots = std::max(stats_.off_diagonal_pivots, c->noffdiag);
    rcond_at_pivoting_ = ConditionEstimate(complex_values);
    repivot_ = false;
    if (!complex_values) TakeOrder();
    return true;
}

bool SparseLu::Factor(const double *values) {
    singular_column_ = -1;
    if (fixed_.ready() && !repivot_) {
        RowScales(values, false);
        if (Accepted(fixed_.Refactor(values, inverse_scale_.data()))) return true;
        ScaleValues(values, false);
        return Pivoted(false);
    }
    Scale(values, false);
    return Refactored(false) || Pivoted(false);
}

bool SparseLu::FactorComplex(const double *values) {
    singular_column_ = -1;
    Scale(values, true);
    return Refactored(true) || Pivoted(true);
}

// The rows were divided by their scale: so is the right-hand side.
void SparseLu::Solve(double *rhs) {
    for (std::size_t i = 0; i < inverse_scale_.size(); ++i) rhs[i] *= inverse_scale_[i];
    if (fixed_.ready()) {
        fixed_.Solve(rhs);
        return;
    }
    klu_solve(klu_->symbolic, klu_->numeric, pattern_->dimension(), 1, rhs, &klu_->common);
}

void SparseLu::SolveComplex(double *rhs) {
    for (std::size_t i = 0; i < inverse_scale_.size(); ++i)
        rhs[2 * i] *= inverse_scale_[i], rhs[2 * i + 1] *= inverse_scale_[i];
    klu_z_solve(klu_->symbolic, klu_->numeric, pattern_->dimension(), 1, rhs, &klu_->common);
}

} // namespace sim
