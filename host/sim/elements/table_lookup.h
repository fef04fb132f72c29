// The TABLE of an E or G source, as ngspice looks it up: linear between its
// points and flat beyond the first and the last, each corner rounded by a
// parabola that spans 10 % of the shorter of the two segments on either
// side of it (so that the slope, which Newton follows, has no jumps).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

class TableLookup {
  public:
    TableLookup() = default;
    // The (x, y) points, x ascending; empty when they are not (what is
    // wrong then in *problem).
    static TableLookup Make(const std::vector<std::pair<double, double>> &points, std::string *problem);

    bool empty() const { return x_.empty(); }
    // y at x, and its slope.
    double At(double x, double *slope) const;

  private:
    // The points with one more before the first and after the last, at the
    // first's and the last's y: the flat ends are segments of their own.
    std::vector<double> x_, y_;
};

} // namespace sim
