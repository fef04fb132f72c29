// What a device keeps of the points a transient accepted, for the step
// after them (Meyer's gate charges, the excess phase), found by time: a
// step that the step control takes back at a corner is accepted, and then
// a shorter one is solved after the point before it, which is then the
// newest point before the new step's time.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

template <class T> class AcceptedPoints {
  public:
    struct Point {
        double time;
        T value;
    };
    // A point accepted at `time`: any kept at or after it was taken back.
    void Accept(double time, const T &value) {
        while (!points_.empty() && !(points_.back().time < time)) points_.pop_back();
        points_.push_back({time, value});
        if (points_.size() > kKept) points_.erase(points_.begin());
    }
    // How many of the kept points lie before `time`; they are the first ones.
    std::size_t Before(double time) const {
        std::size_t n = points_.size();
        while (n > 0 && !(points_[n - 1].time < time)) --n;
        return n;
    }
    const Point &operator[](std::size_t k) const { return points_[k]; }

  private:
    // The two before a step, and the one that a redone step goes back past.
    static constexpr std::size_t kKept = 3;
    std::vector<Point> points_;
};

} // namespace sim
