// Refactorisation and solves of a real sparse matrix in the pivot order of
// its last full factorisation. The operations are those of KLU's refactor
// and solve, in the same order, so that the factors and solutions are
// KLU's bit for bit; what is left out is KLU's work per call and per block
// (the pattern walked through its permutations, one call per block), most
// of the time for the small matrices that remain once devices eliminate
// their own unknowns.
#pragma once

#include <vector>

namespace sim {

class FixedOrderLu {
  public:
    // The factors of a full factorisation, as klu_extract gives them: L
    // with its unit diagonal first in every column, U with its diagonal
    // last, F the off-diagonal blocks; rows and columns in pivot order.
    struct Factors {
        int n = 0;
        std::vector<int> lp, li, up, ui, fp, fi, p, q, r;
        std::vector<double> lx, ux, fx;
    };

    // Takes the order and the present values of a full factorisation of
    // the matrix with columns ap, rows ai (compressed columns). False when
    // the factors do not match the pattern as a refactorisation walks it;
    // the order is then not used.
    bool Take(const Factors &f, const std::vector<int> &ap, const std::vector<int> &ai);
    void Forget() { ready_ = false; }
    bool ready() const { return ready_; }

    // New values in the same order, each row multiplied by its factor in
    // inverse_row_scale. Returns the smallest over the largest pivot
    // magnitude, 0 for a zero or NaN pivot (the factors are then not
    // usable).
    double Refactor(const double *values, const double *inverse_row_scale);
    // Solves in place, rhs in the matrix's row order, already scaled.
    void Solve(double *rhs);

  private:
    struct Scatter {
        int slot, row, scale_row; // matrix value, row in pivot order, row of its scale factor
    };
    bool ready_ = false;
    int n_ = 0;
    std::vector<int> block_start_; // blocks' first columns, then n
    std::vector<int> p_, q_;
    // Column k's entries of its diagonal block: scatter_[column_start_[k] ..].
    std::vector<int> column_start_;
    std::vector<Scatter> scatter_;
    // Entries of the off-diagonal blocks, in the order they are filled.
    std::vector<Scatter> off_scatter_;
    std::vector<int> lp_, li_, up_, ui_, fp_, fi_;
    std::vector<double> lx_, ux_, fx_, udiag_;
    std::vector<double> work_, solve_work_;
};

} // namespace sim
