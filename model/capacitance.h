// Voltage-dependent depletion capacitance of one junction block.
#pragma once

namespace bjt {

struct DepletionPoint {
    double Q;        // charge at the voltage
    double C;        // capacitance at the voltage
    bool negligible; // C0 below 1e-15: the block is left out
};

// C0 reference capacitance, VD diffusion potential, alpha exponent,
// delta constant part, V the block voltage.
DepletionPoint DepletionCharge(double C0, double VD, double alpha, double delta, double V);

} // namespace bjt
