/*
 * Recomputes a block triangular sparse LU factorisation for new matrix values without choosing
 * pivots again, and solves with the result. Take copies the factors into compact arrays and
 * records where every matrix entry lands. Refactor replays that record through the zeroed column
 * work_ and overwrites the factor values, which Solve then reads. The patterns stay fixed from one
 * Take to the next, so Refactor and Solve need a Take that returned true; neither tests ready_
 * itself.
 */
#include "host/sim/solve/fixed_order_lu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sim {

bool FixedOrderLu::Take(const Factors &f, const std::vector<int> &ap, const std::vector<int> &ai) {
    // Cleared first, so that every early return below leaves the object not ready although its
    // arrays may already be partly replaced.
    ready_ = false;
    const int n = f.n;
    if (static_cast<int>(ap.size()) != n + 1 || f.r.empty() || f.r.back() != n) return false;
    n_ = n;
    block_start_ = f.r;
    p_ = f.p;
    q_ = f.q;
    std::vector<int> pinv(static_cast<std::size_t>(n), -1);
    // Inverts the row order: with p = {2, 0, 1}, original row 2 is pivot row 0, so pinv = {1, 2,
    // 0}.
    for (int k = 0; k < n; ++k) pinv[static_cast<std::size_t>(p_[static_cast<std::size_t>(k)])] = k;

    // L without its unit diagonal (first in each column), U without its
    // diagonal (last), which goes to udiag_.
    lp_.assign(1, 0), li_.clear(), lx_.clear();
    up_.assign(1, 0), ui_.clear(), ux_.clear();
    udiag_.assign(static_cast<std::size_t>(n), 0.0);
    for (int k = 0; k < n; ++k) {
        const int l0 = f.lp[static_cast<std::size_t>(k)], l1 = f.lp[static_cast<std::size_t>(k) + 1];
        const int u0 = f.up[static_cast<std::size_t>(k)], u1 = f.up[static_cast<std::size_t>(k) + 1];
        // The copies below drop the diagonals by position alone, so a factor that keeps them
        // elsewhere has to be refused.
        if (l1 <= l0 || f.li[static_cast<std::size_t>(l0)] != k) return false;
        if (u1 <= u0 || f.ui[static_cast<std::size_t>(u1) - 1] != k) return false;
        for (int e = l0 + 1; e < l1; ++e) {
            li_.push_back(f.li[static_cast<std::size_t>(e)]);
            lx_.push_back(f.lx[static_cast<std::size_t>(e)]);
        }
        lp_.push_back(static_cast<int>(li_.size()));
        for (int e = u0; e < u1 - 1; ++e) {
            ui_.push_back(f.ui[static_cast<std::size_t>(e)]);
            ux_.push_back(f.ux[static_cast<std::size_t>(e)]);
        }
        up_.push_back(static_cast<int>(ui_.size()));
        udiag_[static_cast<std::size_t>(k)] = f.ux[static_cast<std::size_t>(u1) - 1];
    }
    fp_ = f.fp, fi_ = f.fi, fx_ = f.fx;

    // The matrix's entries as a refactorisation walks them: column by
    // column in pivot order, an entry above the column's block going to
    // the off-diagonal blocks in the order met.
    column_start_.assign(1, 0);
    scatter_.clear(), off_scatter_.clear();
    const std::size_t off_entries = fi_.size();
    for (std::size_t b = 0; b + 1 < block_start_.size(); ++b) {
        const int k1 = block_start_[b], k2 = block_start_[b + 1];
        for (int k = k1; k < k2; ++k) {
            // Refactor fills fx_ by a running count, so the entries met before column k must
            // number exactly fp_[k], where Solve begins reading that column.
            if (static_cast<int>(off_scatter_.size()) != fp_[static_cast<std::size_t>(k)]) return false;
            const int col = q_[static_cast<std::size_t>(k)];
            for (int pos = ap[static_cast<std::size_t>(col)]; pos < ap[static_cast<std::size_t>(col) + 1]; ++pos) {
                const int original = ai[static_cast<std::size_t>(pos)];
                const int row = pinv[static_cast<std::size_t>(original)];
                if (row < k1 && off_scatter_.size() < off_entries) {
                    if (fi_[off_scatter_.size()] != row) return false;
                    off_scatter_.push_back({pos, row, original});
                } else {
                    // A row at or past k2 would lie below the diagonal block, which the block
                    // upper triangular form that Solve relies on rules out.
                    if (row >= k2) return false;
                    scatter_.push_back({pos, row, original});
                }
            }
            column_start_.push_back(static_cast<int>(scatter_.size()));
        }
    }
    if (off_scatter_.size() != off_entries) return false;
    // Refactor adds no clearing pass of its own: it expects zeros here and puts zeros back as it
    // consumes each column.
    work_.assign(static_cast<std::size_t>(n), 0.0);
    solve_work_.assign(static_cast<std::size_t>(n), 0.0);
    ready_ = true;
    return true;
}

// Left-looking: column k is scattered into x, the earlier columns named by its U pattern are
// subtracted, and what remains is the pivot and, divided by it, column k of L. For the single
// block [4 2; 2 3] with unit scales, column 0 gives pivot 4 and multiplier 0.5, column 1 gives u =
// 2 and pivot 3 - 0.5 * 2 = 2, and the result is 2 / 4 = 0.5.
double FixedOrderLu::Refactor(const double *values, const double *inverse_row_scale) {
    // Locals: stores into the factors could otherwise alias every index
    // array read here.
    double *x = work_.data(), *lx = lx_.data(), *ux = ux_.data(), *udiag = udiag_.data();
    const int *lp = lp_.data(), *li = li_.data(), *up = up_.data(), *ui = ui_.data();
    const int *column_start = column_start_.data();
    const Scatter *scatter = scatter_.data();
    bool unusable = false;
    double smallest = 0.0, largest = 0.0;
    for (int k = 0; k < n_; ++k) {
        for (int e = column_start[k]; e < column_start[k + 1]; ++e)
            x[scatter[e].row] = values[scatter[e].slot] * inverse_row_scale[scatter[e].scale_row];
        // The order within U's column matters: x[j] must already hold the updates of every earlier
        // column that reaches row j when it is read.
        for (int u = up[k]; u < up[k + 1]; ++u) {
            const int j = ui[u];
            const double ujk = x[j];
            x[j] = 0.0;
            ux[u] = ujk;
            for (int l = lp[j]; l < lp[j + 1]; ++l) x[li[l]] -= lx[l] * ujk;
        }
        const double ukk = x[k];
        x[k] = 0.0;
        udiag[k] = ukk;
        const double size = std::fabs(ukk);
        // The loop runs on after an unusable pivot, so that work_ is still zeroed for the next
        // call.
        if (std::isnan(size) || size == 0.0) unusable = true;
        smallest = k == 0 ? size : std::min(smallest, size);
        largest = k == 0 ? size : std::max(largest, size);
        for (int l = lp[k]; l < lp[k + 1]; ++l) {
            lx[l] = x[li[l]] / ukk;
            x[li[l]] = 0.0;
        }
    }
    double *fx = fx_.data();
    // Entries above the diagonal blocks take no part in the elimination; they are only scaled, and
    // Solve applies them between blocks.
    for (std::size_t o = 0; o < off_scatter_.size(); ++o)
        fx[o] = values[off_scatter_[o].slot] * inverse_row_scale[off_scatter_[o].scale_row];
    const double rcond = unusable ? 0.0 : smallest / largest;
    // Infinite pivots, or a matrix without columns, can make the quotient NaN; it is reported as
    // 0, like a zero pivot.
    return std::isnan(rcond) ? 0.0 : rcond;
}

// Blocks from the last to the first: L, then U, of the block, then its
// columns' entries above it.
void FixedOrderLu::Solve(double *rhs) {
    double *x = solve_work_.data();
    const double *lx = lx_.data(), *ux = ux_.data(), *udiag = udiag_.data(), *fx = fx_.data();
    const int *lp = lp_.data(), *li = li_.data(), *up = up_.data(), *ui = ui_.data();
    const int *fp = fp_.data(), *fi = fi_.data();
    for (int k = 0; k < n_; ++k) x[k] = rhs[p_[static_cast<std::size_t>(k)]];
    // With block_start_ = {0, 2, 5}, b takes 1 and then 0: columns 2 to 4 are solved before
    // columns 0 and 1, which depend on them.
    for (std::size_t b = block_start_.size() - 1; b-- > 0;) {
        const int k1 = block_start_[b], k2 = block_start_[b + 1];
        // L's unit diagonal is not stored, so the forward pass needs no division.
        for (int k = k1; k < k2; ++k) {
            const double v = x[k];
            for (int l = lp[k]; l < lp[k + 1]; ++l) x[li[l]] -= lx[l] * v;
        }
        for (int k = k2 - 1; k >= k1; --k) {
            const double v = x[k] / udiag[k];
            x[k] = v;
            for (int u = up[k]; u < up[k + 1]; ++u) x[ui[u]] -= ux[u] * v;
        }
        // Has to wait until the whole block is solved, and to finish before an earlier block
        // starts, whose right-hand side it corrects.
        for (int k = k1; k < k2; ++k) {
            const double v = x[k];
            for (int o = fp[k]; o < fp[k + 1]; ++o) x[fi[o]] -= fx[o] * v;
        }
    }
    // Solutions go back by column order q_, whereas the right-hand side was read by row order p_;
    // the separate x keeps the two permutations from overwriting each other.
    for (int k = 0; k < n_; ++k) rhs[q_[static_cast<std::size_t>(k)]] = x[k];
}

} // namespace sim
