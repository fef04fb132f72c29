#include "host/sim/elements/table_lookup.h"

#include <algorithm>

#include "host/sim/input/number_text.h"

namespace sim {

namespace {

constexpr double kRounding = 0.1; // of the shorter segment at a corner

} // namespace

TableLookup TableLookup::Make(const std::vector<std::pair<double, double>> &points, std::string *problem) {
    TableLookup t;
    for (std::size_t k = 1; k < points.size(); ++k)
        if (!(points[k].first > points[k - 1].first)) {
            *problem = "the x values must ascend, and " + ExactText(points[k].first) + " follows " +
                       ExactText(points[k - 1].first);
            return t;
        }
    if (points.empty()) return t;
    if (points.size() == 1) { // one point: its y throughout
        t.x_ = {points[0].first};
        t.y_ = {points[0].second};
        return t;
    }
    const std::size_t n = points.size();
    t.x_.push_back(2 * points[0].first - points[1].first);
    t.y_.push_back(points[0].second);
    for (const auto &p : points) t.x_.push_back(p.first), t.y_.push_back(p.second);
    t.x_.push_back(2 * points[n - 1].first - points[n - 2].first);
    t.y_.push_back(points[n - 1].second);
    return t;
}

double TableLookup::At(double x, double *slope) const {
    const std::size_t size = x_.size();
    *slope = 0.0;
    if (size == 1) return y_[0];
    if (x <= (x_[0] + x_[1]) / 2) return y_[0];
    if (x >= (x_[size - 2] + x_[size - 1]) / 2) return y_[size - 1];
    // The corner i whose half-segments hold x.
    std::size_t i = 1;
    while (i + 1 < size - 1 && !(x < (x_[i] + x_[i + 1]) / 2)) ++i;
    const double lower = x_[i] - x_[i - 1], upper = x_[i + 1] - x_[i];
    const double s0 = (y_[i] - y_[i - 1]) / lower, s1 = (y_[i + 1] - y_[i]) / upper;
    const double d = kRounding * std::min(lower, upper);
    if (x < x_[i] - d) return *slope = s0, y_[i] + s0 * (x - x_[i]);
    if (x >= x_[i] + d) return *slope = s1, y_[i] + s1 * (x - x_[i]);
    // The parabola that leaves the lower line at x_i - d and meets the
    // upper one at x_i + d, each with its slope.
    const double u = x - (x_[i] - d);
    *slope = s0 + (s1 - s0) * u / (2 * d);
    return y_[i] - s0 * d + s0 * u + (s1 - s0) * u * u / (4 * d);
}

} // namespace sim
