// Newton iteration on the assembled circuit, and the operating-point
// strategy around it (plain Newton, then gmin stepping, then source
// stepping).
#pragma once

#include <string>
#include <vector>

#include "host/sim/circuit.h"

namespace sim {

struct NewtonResult {
    bool converged = false;
    int iterations = 0;
    int worst_unknown = -1; // the unknown farthest from convergence
    std::string problem;    // non-finite values, singular matrix
};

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
    std::string Failure(const NewtonResult &r) const;

    bool limiting = true;
    long total_iterations = 0;

  private:
    double Tolerance(Quantity kind) const;
    Circuit &c_;
    const Options &o_;
    std::vector<double> dx_, x_new_;
    // Absolute tolerances by unknown and by row, from their kinds (the
    // circuit is finished before its Newton is made).
    std::vector<double> unknown_tolerance_, row_tolerance_;
};

} // namespace sim
