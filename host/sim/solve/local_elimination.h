// Gaussian elimination of a device's own unknowns inside the device.
//
// A device with many internal unknowns (nodes, branch currents, charges
// that nothing else in the circuit touches) holds its part of the Jacobian
// over its local unknowns, "private" (its own) and "public" (shared with
// the circuit). Eliminating the private ones with pivots among the private
// rows and columns leaves the Schur complement on the public unknowns,
// which is all the circuit's matrix receives:
//
//   [A_pp A_pq] [x_p]   [b_p]         (A_qq - A_qp A_pp^-1 A_pq) x_q
//   [A_qp A_qq] [x_q] = [b_q]   ->        = b_q - A_qp A_pp^-1 b_p
//
// and after the circuit's solve the private unknowns follow by back
// substitution. The pivot sequence and the positions it fills are found
// once (threshold pivoting on row-scaled values, fewest entries first) and
// kept while its pivots stay sound, as a sparse refactorisation keeps its
// order; each factorisation is then a fixed list of operations on a compact
// array of values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class LocalElimination {
  public:
    // Local unknowns and value indices are kept in 16 bits, which halves
    // what each factorisation and substitution reads: a device of up to this
    // many unknowns (at most 255^2 + 1 values) is eliminated.
    static constexpr int kMostUnknowns = 255;
    // size local unknowns (at most kMostUnknowns), is_private[k] for each,
    // and the positions (row, col) that can hold a value.
    void Setup(int size, const std::vector<bool> &is_private, const std::vector<std::pair<int, int>> &positions);
    int size() const { return size_; }

    // Index into values() of a position given to Setup, -1 for another.
    int Index(int row, int col) const { return index_[static_cast<std::size_t>(row * size_ + col)]; }
    // A value that nothing reads: where a device adds what has no position.
    static constexpr int kTrash = 0;
    // Clear zeroes every value; then the device adds its own.
    double *values() { return a_.data(); }
    const double *values() const { return a_.data(); }
    void Clear();

    // Eliminates the private unknowns in place: afterwards the public
    // positions hold the Schur complement. False when the private block is
    // singular, with the local unknown whose column had no usable pivot.
    // When the kept pivots no longer serve, the values are cleared, loaded
    // again by load(values()) and pivoted afresh.
    template <typename Load> bool Factor(int *singular, const Load &load) {
        *singular = -1;
        if (!steps_.empty() && Refactor()) return true;
        if (!steps_.empty()) {
            Clear();
            load(values());
        }
        return Pivot(singular) && Refactor();
    }
    // The next Factor chooses its pivots afresh.
    void Repivot() { steps_.clear(), eliminating_steps_.clear(); }

    // b: local right-hand side by row. Leaves the private rows' intermediate
    // values in b and adds to each public row what the elimination takes
    // from it.
    void Forward(double *b) const;
    // b as Forward left it, x with the public entries solved: computes the
    // private entries of x.
    void Backward(const double *b, double *x) const;

  private:
    using Small = uint16_t; // a local unknown or a value's index
    struct Step {
        Small row, col, pivot; // the pivot and its value's index
        int l_begin, l_end;    // the rows below it with an entry in its column
        int u_begin, u_end;    // the columns right of it with an entry in its row
        int updates_begin, updates_end; // its (l, u) updates
    };
    struct Update {
        Small target, l, u; // value indices: target -= l * u
    };
    struct Entry {
        Small index; // of the value
        Small line;  // its row (for L) or column (for U)
    };
    struct Multiplier {
        Small index, row;
    };
    // The steps with rows below them to eliminate, for Forward: about half
    // of a device's pivots have none.
    struct ForwardStep {
        int row, l_begin, l_end;
    };
    // Of each multiplier: its row's scale over the pivot row's, at pivoting
    // (0 for a public row); the multiplier times this stays below
    // 1 / kKeepThreshold while the pivot is sound.
    std::vector<double> growth_;
    std::vector<ForwardStep> eliminating_steps_;
    bool Pivot(int *singular);
    bool Refactor();
    int size_ = 0, given_ = 0; // local unknowns; values at given positions
    std::vector<bool> private_;
    std::vector<int> index_;   // dense position -> value index, -1 if none
    std::vector<double> a_, inverse_pivot_;
    std::vector<Step> steps_;  // empty until pivoted
    std::vector<Multiplier> l_;
    std::vector<Entry> u_;
    std::vector<Update> updates_;
};

} // namespace sim
