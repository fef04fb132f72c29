// Newton iteration on the assembled circuit, and the operating-point
// strategy around it (plain Newton, then gmin stepping, then source
// stepping).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/sim/input/options.h"
#include "host/sim/solve/circuit.h"

namespace sim {

struct NewtonResult {
    bool converged = false;
    int iterations = 0;
    int worst_unknown = -1; // the unknown whose update is farthest from settled, -1 if all settled
    int worst_row = -1;     // the row farthest from balanced, -1 if all balanced
    std::string problem;    // non-finite values, singular matrix
    std::string limit_notes; // "; " and what the devices' limiting held back, if it did
};

// "singular matrix at v(out): look for ..."; what is empty when the
// column is not known.
std::string SingularMatrixProblem(const std::string &what, bool thermal);

class Newton {
  public:
    Newton(Circuit &circuit, const Options &options);

    // Iterates from x (size n + 1, x[n] = 0) at the given context; on success
    // x holds the solution and the devices were last evaluated at it.
    NewtonResult Solve(std::vector<double> &x, LoadContext &ctx, int max_iterations, double extra_gmin = 0.0);

    // Operating point with the convergence aids; throws std::runtime_error
    // naming the unknown that would not converge.
    void OperatingPoint(std::vector<double> &x, LoadContext &ctx, const std::string &what);

    // "v(out)" or "N1.I_be (plug-in instance N1)".
    std::string Describe(int unknown) const;
    // "the current balance at node out", "the equation of N1.I_bb (...)".
    std::string DescribeRow(int row) const;
    std::string Failure(const NewtonResult &r) const;
    // "; Newton's steps headed for a case temperature below 0 K in N1, N2
    // and N3 and were held back", for what the devices' limiting held back
    // in this solve, or empty.
    std::string LimitNotes() const;
    // The last Solve converged only once its own rows were given the
    // rounding of the update: some unknowns are known to no better than that.
    bool RoundingLimited() const { return rounding_limited_; }

    // .nodeset: unknowns held near a value until a first solution is found.
    struct Nodeset {
        int unknown;
        double value;
        mutable int slot = -1;
    };
    std::vector<Nodeset> nodesets;
    // .ic without uic: unknowns held at a value through every iteration
    // (a stiff conductance, as SPICE holds them).
    std::vector<Nodeset> held;
    bool limiting = true;
    long total_iterations = 0;

  private:
    // The tests of one part of the unknowns.
    struct PartCheck {
        bool balanced = true, settled = true;
        bool shared_balanced = true; // every row not owned by one device alone
        int not_finite = -1; // the first unknown whose update is not finite
        int worst_row = -1, worst_unknown = -1;
        double worst_row_ratio = 0, worst_ratio = 0;
        void Merge(const PartCheck &other);
    };
    // Tests the rows and updates of unknowns begin..end - 1, and sets their
    // new values.
    void CheckRange(int begin, int end, const std::vector<double> &x, bool find_worst, PartCheck *check);
    // The residual tolerance of row k, whose unknown is x.
    double RowTolerance(std::size_t k, double x) const;
    std::vector<PartCheck> checks_;
    double Tolerance(Quantity kind) const;
    // Solves the update's rounding estimate for one sign pattern (the
    // first, or with alternating the second) and returns whether every
    // update is within its tolerance plus the estimates solved so far; the
    // worst unknown only when asked.
    bool RoundingSettled(bool alternating, const std::vector<double> &x, bool find_worst, int *worst);
    // The larger of the two estimates of unknown k (not finite where the
    // factors could not tell).
    double RoundingBound(std::size_t k) const {
        return second_solved_ ? std::max(std::fabs(rounding_[k]), std::fabs(second_[k])) : std::fabs(rounding_[k]);
    }
    // Whether every row balances to within its tolerance, the rows that a
    // device owns alone to within that plus what the update's rounding
    // estimate moves them by.
    bool RowsBalancedWithinRounding(const std::vector<double> &x);
    bool Oscillating() const;
    void ApplyNodesets(const std::vector<Nodeset> &values, double conductance, const double *x);
    // The convergence aids; each returns whether the operating point was
    // found and says how far it got (gmin: the smallest shunt of a
    // converged stage, 0 for none; sources: the fraction reached, -1 for
    // not even zero).
    bool GminStepping(std::vector<double> &x, LoadContext &ctx, double *reached);
    bool SourceStepping(std::vector<double> &x, LoadContext &ctx, double *reached);
    Circuit &c_;
    const Options &o_;
    std::vector<double> dx_, x_new_, previous_dx_;
    std::vector<double> rounding_, second_; // the update's rounding estimate
    bool second_solved_ = false;
    std::vector<double> rounding_bound_, row_rounding_;
    bool rounding_limited_ = false;
    bool hold_nodesets_ = false;

    // Absolute tolerances by unknown and by row, from their kinds (the
    // circuit is finished before its Newton is made).
    std::vector<double> unknown_tolerance_, row_tolerance_;
    std::vector<char> own_row_; // a row that one device owns alone
};

} // namespace sim
