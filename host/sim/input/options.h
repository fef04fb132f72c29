// The solver's options as .options lines set them.
#pragma once

namespace sim {

struct Options {
    double reltol = 1e-3, abstol = 1e-12, vntol = 1e-6, chgtol = 1e-14;
    // gmin across every junction; gshunt from every node to ground (none
    // unless asked for).
    double gmin = 1e-12, gshunt = 0.0, trtol = 7.0;
    int itl1 = 100, itl2 = 50, itl4 = 10;
    // DampedTrap: the trapezoidal rule with an L-stable step wherever a
    // state's derivative starts to ring.
    enum Method { DampedTrap, Trap, Gear2, Euler } method = DampedTrap;
};

} // namespace sim
