// The solver's options as .options lines set them.
#pragma once

namespace sim {

struct Options {
    double reltol = 1e-3, abstol = 1e-12, vntol = 1e-6, chgtol = 1e-14;
    // gmin across every junction; gshunt from every node to ground (none
    // unless asked for).
    double gmin = 1e-12, gshunt = 0.0, trtol = 7.0;
    int itl1 = 100, itl2 = 50, itl4 = 10;
    // Energy resolution of a transient (0: off): no step may book more than
    // energytol times the energy a plug-in instance has booked so far, or
    // than energytol times energyabs while that is smaller. The plug-in books
    // each step's energy at its first evaluate, a rejected step's too, so
    // accurate losses need short steps where the power is high.
    double energytol = 0.0, energyabs = 1e-6;
    // DampedTrap: the trapezoidal rule with an L-stable step wherever a
    // state's derivative starts to ring.
    enum Method { DampedTrap, Trap, Gear2, Euler } method = DampedTrap;
    // Where the temperature coefficients of R, C, L and a diode card's
    // parameters are measured unless they say otherwise (degrees Celsius).
    double tnom = 27.0;
};

} // namespace sim
