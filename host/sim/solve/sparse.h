// Sparse matrix pattern in compressed columns and its LU factorisation by
// KLU, real and complex. The pattern is analysed once; every Newton
// iteration refactors with the same pivot order unless the pivots degrade
// or Newton asks for pivoting after a failure. Real refactorisations and
// solves in a kept order run as KLU's operations without its calls
// (FixedOrderLu), with KLU's results bit for bit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/sim/solve/fixed_order_lu.h"

namespace sim {

// Unknowns are 0..n-1; index n is ground: positions on it go to a trash slot.
// Only declared positions enter the pattern: a diagonal that no device
// declares (the branch row of a voltage source, a constraint row of the
// plug-in) stays out, so that the block triangular form can match that row
// with an entry that carries a value.
//
// Unknowns that a device eliminates inside itself have no row or column
// here: the pattern is then over the remaining unknowns, numbered by
// `reduced` (circuit unknown -> row of the matrix, -1 for an eliminated
// one), while positions are still named by circuit unknowns.
class Pattern {
  public:
    explicit Pattern(int n = 0) : n_(n), dimension_(n) {}
    Pattern(int n, std::vector<int> reduced, int dimension)
        : n_(n), dimension_(dimension), reduced_(std::move(reduced)) {}
    void Add(int row, int col) {
        if (row < n_ && col < n_ && row >= 0 && col >= 0) pairs_.emplace_back(Reduced(col), Reduced(row));
    }
    // Builds the compressed columns.
    void Finish();
    // Position of (row, col) in the value array; Trash() when on ground.
    int Slot(int row, int col) const;
    int Trash() const { return static_cast<int>(ai_.size()); }
    // Circuit unknowns (ground is size()).
    int size() const { return n_; }
    // Rows and columns of the matrix.
    int dimension() const { return dimension_; }
    // Matrix row of a circuit unknown, -1 if eliminated.
    int Reduced(int unknown) const { return reduced_.empty() ? unknown : reduced_[static_cast<std::size_t>(unknown)]; }
    bool reduced() const { return !reduced_.empty(); }
    int nonzeros() const { return static_cast<int>(ai_.size()); }
    const std::vector<int> &ap() const { return ap_; }
    const std::vector<int> &ai() const { return ai_; }

  private:
    int n_, dimension_;
    std::vector<int> reduced_;
    std::vector<std::pair<int, int>> pairs_; // (col, row) until Finish
    std::vector<int> ap_, ai_;
};

// What the factorisation of one circuit's matrix cost, for --stats.
struct LuStatistics {
    bool complex_values = false;
    int unknowns = 0;          // rows of the matrix
    int eliminated = 0;        // unknowns eliminated inside their devices
    int nonzeros = 0;          // nnz(A)
    int blocks = 0;            // diagonal blocks of the block triangular form
    int largest_block = 0;
    long factor_nonzeros = 0;  // nnz(L+U), diagonal once, with the off-diagonal blocks; largest seen
    int off_diagonal_pivots = 0; // of the full factorisation that had the most
    long full_factorisations = 0;
    long refactorisations = 0;   // with the pivot order kept
    long refused_refactorisations = 0; // pivots degraded: factorised again with pivoting
};

class SparseLu {
  public:
    SparseLu();
    ~SparseLu();
    SparseLu(const SparseLu &) = delete;
    SparseLu &operator=(const SparseLu &) = delete;

    void Analyze(const Pattern &pattern);
    // Real values (one per slot); false when the matrix is singular.
    bool Factor(const double *values);
    void Solve(double *rhs);
    // Complex values, real and imaginary part interleaved.
    bool FactorComplex(const double *values);
    void SolveComplex(double *rhs);
    // The next factorisation pivots anew: Newton failed with the old order.
    void Repivot() { repivot_ = true; }
    // Matrix column found singular by the last failed Factor, or -1.
    int singular_column() const { return singular_column_; }
    const LuStatistics &statistics() const { return stats_; }
    // Whether real refactorisations and solves run in the kept order
    // without KLU's calls (after a real full factorisation).
    bool kept_order() const { return fixed_.ready(); }

  private:
    struct Klu; // the solver's own records
    void FreeNumeric();
    bool Refactored(bool complex_values);
    bool Pivoted(bool complex_values);
    // Smallest over largest pivot of the present factors; 0 on failure.
    double ConditionEstimate(bool complex_values);
    // Every row's largest magnitude and its reciprocal.
    void RowScales(const double *values, bool complex_values);
    // Divides every row by its largest magnitude into scaled_: RowScales,
    // then ScaleValues with those scales.
    void Scale(const double *values, bool complex_values);
    void ScaleValues(const double *values, bool complex_values);
    // Takes the pivot order of the real factors just computed.
    void TakeOrder();
    bool Accepted(double rcond);
    const Pattern *pattern_ = nullptr;
    std::vector<double> row_scale_, inverse_scale_, scaled_;
    Klu *klu_;
    FixedOrderLu fixed_; // the real refactorisations and solves
    bool numeric_complex_ = false;
    double rcond_at_pivoting_ = 0.0;
    bool repivot_ = false;
    int singular_column_ = -1;
    LuStatistics stats_;
};

// Statistics of every factorisation that has ended, in the order the
// circuits were released; kept only once Enable() was called (hostsim
// --stats), so that a long-running process does not collect them.
class LuLog {
  public:
    static void Enable(bool on = true);
    static std::vector<LuStatistics> Take();
};

} // namespace sim
