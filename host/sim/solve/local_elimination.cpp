/*
 * Eliminates the private unknowns of a small matrix whose values sit in one compact array, by
 * replaying a recorded list of operations. Pivot works on a dense scratch copy and records steps,
 * multipliers, pivot row entries and updates as indices into a_. Refactor runs that record on a_
 * itself, overwriting the loaded values, so they must be cleared and loaded again before another
 * factorisation. Forward and Backward then use the multipliers, pivot rows and inverse pivots it
 * left behind, with the solve for the public unknowns between them.
 */
#include "host/sim/solve/local_elimination.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {
// A pivot is chosen among the candidates of its column within this
// fraction of the largest (values divided by their row's largest entry),
// the one in the row with the fewest entries; it is kept through later
// factorisations while it stays above the smaller fraction.
constexpr double kChooseThreshold = 0.1;
// Choosing bounds a scaled multiplier by 1 / 0.1 = 10, while keeping allows 1 / 1e-3 = 1000, so
// values may drift a hundredfold beyond that bound before the order is dropped.
constexpr double kKeepThreshold = 1e-3;
} // namespace

void LocalElimination::Setup(int size, const std::vector<bool> &is_private,
                             const std::vector<std::pair<int, int>> &positions) {
    if (size > kMostUnknowns) throw std::logic_error("local elimination of more unknowns than its indices hold");
    size_ = size;
    private_ = is_private;
    index_.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), -1);
    // Index 0 is kTrash, so real positions count from 1.
    given_ = kTrash + 1;
    for (const auto &[row, col] : positions) {
        int &index = index_[static_cast<std::size_t>(row * size + col)];
        // A position listed twice keeps its first index, so both mentions share one value. With
        // size 3, position (1, 2) is found at 1 * 3 + 2 = 5 in index_.
        if (index < 0) index = given_++;
    }
    a_.assign(static_cast<std::size_t>(given_), 0.0);
    // Empty steps_ is what tells Factor that no pivot order exists yet.
    steps_.clear(), eliminating_steps_.clear();
}

// Covers the fill positions after the given ones too; Refactor would otherwise start from what the
// previous elimination left in them.
void LocalElimination::Clear() { std::fill(a_.begin(), a_.end(), 0.0); }

// Elimination on a dense copy, choosing each pivot as it goes: the column
// with the fewest candidates, in it the sound candidate whose row has the
// fewest entries. The positions it fills get values after the given ones.
bool LocalElimination::Pivot(int *singular) {
    // Apart from dropping old fill and appending zeros for new fill, a_ keeps its loaded values:
    // the elimination here happens in w, and Factor calls Refactor afterwards to do it in a_.
    const int n = size_;
    const auto at = [n](int row, int col) { return static_cast<std::size_t>(row * n + col); };
    // Fill from an earlier pivoting is forgotten.
    for (int &index : index_)
        if (index >= given_) index = -1;
    a_.resize(static_cast<std::size_t>(given_));
    steps_.clear(), l_.clear(), u_.clear(), updates_.clear(), eliminating_steps_.clear(), growth_.clear();
    std::vector<double> w(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    // Tracks which positions can hold a value, apart from whether they are zero now: the recorded
    // operations must also serve later values.
    std::vector<char> filled(w.size(), 0);
    for (std::size_t p = 0; p < w.size(); ++p)
        if (index_[p] >= 0) w[p] = a_[static_cast<std::size_t>(index_[p])], filled[p] = 1;
    // Each row's 1 / largest entry, for the pivot test; 0 for a public row,
    // whose entries are no candidates.
    std::vector<double> test_scale_(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        if (!private_[static_cast<std::size_t>(i)]) continue;
        double largest = 0.0;
        for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(w[at(i, j)]));
        test_scale_[static_cast<std::size_t>(i)] = largest > 0 && std::isfinite(largest) ? 1.0 / largest : 1.0;
    }
    std::vector<char> row_done(static_cast<std::size_t>(n), 0), col_done(static_cast<std::size_t>(n), 0);
    const auto candidate = [&](int i, int c) {
        return private_[static_cast<std::size_t>(i)] && !row_done[static_cast<std::size_t>(i)] && filled[at(i, c)];
    };
    const auto scaled = [&](int i, int c) { return std::fabs(w[at(i, c)]) * test_scale_[static_cast<std::size_t>(i)]; };
    // Gives a position its value index, appending a zero to a_ when fill reaches it for the first
    // time.
    const auto index_of = [&](int i, int j) {
        int &index = index_[at(i, j)];
        if (index < 0) index = static_cast<int>(a_.size()), a_.push_back(0.0);
        return index;
    };
    for (;;) {
        int col = -1, col_count = 0, first_open = -1;
        double col_largest = 0.0;
        for (int c = 0; c < n; ++c) {
            if (!private_[static_cast<std::size_t>(c)] || col_done[static_cast<std::size_t>(c)]) continue;
            // Remembers an open private column whether or not it has a usable pivot, which
            // separates being finished from being singular below.
            if (first_open < 0) first_open = c;
            int count = 0;
            double largest = 0.0;
            for (int i = 0; i < n; ++i)
                if (candidate(i, c)) ++count, largest = std::max(largest, scaled(i, c));
            // A column without a finite nonzero candidate is passed over, not given up: updates
            // from other pivots may still make it usable.
            if (!(largest > 0) || !std::isfinite(largest)) continue;
            if (col < 0 || count < col_count) col = c, col_count = count, col_largest = largest;
        }
        if (first_open < 0) break;
        if (col < 0) {
            *singular = first_open;
            // Without steps the next Factor pivots again instead of replaying half an order.
            steps_.clear(), eliminating_steps_.clear();
            return false;
        }
        int row = -1, row_count = 0;
        double row_size = 0.0;
        for (int i = 0; i < n; ++i) {
            // With a largest scaled candidate of 0.8 the limit is 0.08: 0.1 stays eligible and
            // 0.05 does not.
            if (!candidate(i, col) || !(scaled(i, col) >= kChooseThreshold * col_largest)) continue;
            int count = 0;
            // Public columns are never done, so their entries count as well; each of them costs an
            // update for every row eliminated.
            for (int j = 0; j < n; ++j) count += !col_done[static_cast<std::size_t>(j)] && filled[at(i, j)];
            if (row < 0 || count < row_count || (count == row_count && scaled(i, col) > row_size))
                row = i, row_count = count, row_size = scaled(i, col);
        }
        Step step{static_cast<Small>(row), static_cast<Small>(col), static_cast<Small>(index_of(row, col)),
                  static_cast<int>(l_.size()), 0, static_cast<int>(u_.size()), 0, static_cast<int>(updates_.size()), 0};
        // Public rows are never marked done, so they are eliminated at every step that reaches
        // them; that is how they collect the Schur complement.
        for (int i = 0; i < n; ++i)
            if (i != row && !row_done[static_cast<std::size_t>(i)] && filled[at(i, col)]) {
                l_.push_back({static_cast<Small>(index_of(i, col)), static_cast<Small>(i)});
                // Turns a raw multiplier into a ratio of scaled entries: with row scales 0.5 here
                // and 2 in the pivot row the factor is 0.25, so a multiplier of 8 counts as 2.
                growth_.push_back(test_scale_[static_cast<std::size_t>(i)] / test_scale_[static_cast<std::size_t>(row)]);
            }
        for (int j = 0; j < n; ++j)
            if (j != col && !col_done[static_cast<std::size_t>(j)] && filled[at(row, j)])
                u_.push_back({static_cast<Small>(index_of(row, j)), static_cast<Small>(j)});
        step.l_end = static_cast<int>(l_.size());
        step.u_end = static_cast<int>(u_.size());
        const double pivot = w[at(row, col)];
        // Every multiplier meets every entry of the pivot row, so 2 multipliers and 3 entries
        // record 6 updates, including those whose product is zero at present.
        for (int k = step.l_begin; k < step.l_end; ++k) {
            const int i = l_[static_cast<std::size_t>(k)].row;
            const double l = w[at(i, col)] / pivot;
            w[at(i, col)] = l;
            for (int m = step.u_begin; m < step.u_end; ++m) {
                const int j = u_[static_cast<std::size_t>(m)].line;
                w[at(i, j)] -= l * w[at(row, j)];
                // The target may be new fill; marking it makes it count in later column and row
                // choices.
                filled[at(i, j)] = 1;
                updates_.push_back({static_cast<Small>(index_of(i, j)), l_[static_cast<std::size_t>(k)].index,
                                    u_[static_cast<std::size_t>(m)].index});
            }
        }
        step.updates_end = static_cast<int>(updates_.size());
        row_done[static_cast<std::size_t>(row)] = 1;
        col_done[static_cast<std::size_t>(col)] = 1;
        steps_.push_back(step);
        if (step.l_end > step.l_begin) eliminating_steps_.push_back({row, step.l_begin, step.l_end});
    }
    return true;
}

// The pivots are sound while no multiplier outgrows what pivoting allowed
// for its row by more than 1 / kKeepThreshold; a pivot that is zero or not
// finite makes them infinite or NaN.
bool LocalElimination::Refactor() {
    double *a = a_.data();
    const Multiplier *l = l_.data();
    const double *growth_of = growth_.data();
    const Update *update = updates_.data();
    inverse_pivot_.resize(steps_.size());
    double growth = 0.0;
    for (std::size_t k = 0; k < steps_.size(); ++k) {
        const Step &s = steps_[k];
        const double inverse = 1.0 / a[s.pivot];
        inverse_pivot_[k] = inverse;
        // Multipliers replace the entries they came from and must all be stored before the
        // updates, which read them from a_.
        for (int i = s.l_begin; i < s.l_end; ++i) {
            const double m = a[l[i].index] * inverse;
            a[l[i].index] = m;
            const double g = std::fabs(m) * growth_of[i];
            if (!(g <= growth)) growth = g; // NaN too
        }
        for (int u = s.updates_begin; u < s.updates_end; ++u) a[update[u].target] -= a[update[u].l] * a[update[u].u];
        // A step without multipliers adds nothing to growth, so its pivot is tested directly. The
        // return leaves a_ partly eliminated, which Factor answers by clearing and reloading when
        // it was replaying a kept order.
        if (s.l_begin == s.l_end && !std::isfinite(inverse)) return false;
    }
    // A growth of 500 gives 0.5 and keeps the order; 2000 gives 2 and rejects it.
    return growth * kKeepThreshold <= 1.0;
}

// Steps run in pivot order, so b[s.row] is final when read: later steps change only rows that have
// not been pivots yet.
void LocalElimination::Forward(double *b) const {
    const double *a = a_.data();
    const Multiplier *l = l_.data();
    for (const ForwardStep &s : eliminating_steps_) {
        const double pivot_b = b[s.row];
        for (int k = s.l_begin; k < s.l_end; ++k) b[l[k].row] -= a[l[k].index] * pivot_b;
    }
}

// Runs the steps backwards, so each pivot row needs only public entries of x, supplied by the
// caller, and private ones already computed.
void LocalElimination::Backward(const double *b, double *x) const {
    const double *a = a_.data();
    const Entry *u = u_.data();
    for (std::size_t k = steps_.size(); k-- > 0;) {
        const Step &s = steps_[k];
        double sum = b[s.row];
        for (int m = s.u_begin; m < s.u_end; ++m) sum -= a[u[m].index] * x[u[m].line];
        // The result is stored by the pivot's column while b is read by its row, since a pivot
        // need not lie on the diagonal.
        x[s.col] = sum * inverse_pivot_[k];
    }
}

} // namespace sim
