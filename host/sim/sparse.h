// Sparse matrix pattern in compressed columns and its LU factorisation by
// KLU, real and complex. The pattern is analysed once; every Newton
// iteration refactors with the same pivot order unless the pivots degrade.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>


namespace sim {

// Unknowns are 0..n-1; index n is ground: positions on it go to a trash slot.
class Pattern {
  public:
    explicit Pattern(int n = 0) : n_(n) {}
    void Add(int row, int col) {
        if (row < n_ && col < n_ && row >= 0 && col >= 0) pairs_.emplace_back(col, row);
    }
    // Builds the compressed columns (every diagonal included).
    void Finish();
    // Position of (row, col) in the value array; Trash() when on ground.
    int Slot(int row, int col) const;
    int Trash() const { return static_cast<int>(ai_.size()); }
    int size() const { return n_; }
    int nonzeros() const { return static_cast<int>(ai_.size()); }
    const std::vector<int> &ap() const { return ap_; }
    const std::vector<int> &ai() const { return ai_; }

  private:
    int n_;
    std::vector<std::pair<int, int>> pairs_; // (col, row) until Finish
    std::vector<int> ap_, ai_;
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
    // Column of the unknown found singular by the last failed Factor, or -1.
    int singular_column() const { return singular_column_; }

  private:
    struct Klu; // the solver's own records
    void FreeNumeric();
    bool Refactored(const double *values, bool complex_values);
    bool Pivoted(const double *values, bool complex_values);
    const Pattern *pattern_ = nullptr;
    Klu *klu_;
    bool numeric_complex_ = false;
    double rcond_at_pivoting_ = 0.0;
    int singular_column_ = -1;
};

} // namespace sim
