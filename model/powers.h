// Integer powers by multiplication: they run at every evaluate, where a
// general power function costs several times more.
#pragma once

namespace bjt {

inline double Cube(double x) { return x * x * x; }

inline double FourthPower(double x) {
    const double square = x * x;
    return square * square;
}

} // namespace bjt
