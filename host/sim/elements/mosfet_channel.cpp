// The drain current of levels 1 and 3 and Meyer's gate capacitances. The
// current is written once, on numbers that carry their derivatives by vgs,
// vds and vbs along, so that gm, gds and gmbs are the current's own.
#include <algorithm>
#include <cmath>

#include "host/sim/elements/mosfet_model.h"

namespace sim {

namespace {

// A value and its derivatives by vgs, vds and vbs.
struct Dual {
    double v = 0, g = 0, d = 0, b = 0;
    Dual() = default;
    Dual(double value) : v(value) {} // NOLINT: a constant
    Dual(double value, double dg, double dd, double db) : v(value), g(dg), d(dd), b(db) {}
};
Dual operator+(Dual x, Dual y) { return {x.v + y.v, x.g + y.g, x.d + y.d, x.b + y.b}; }
Dual operator-(Dual x, Dual y) { return {x.v - y.v, x.g - y.g, x.d - y.d, x.b - y.b}; }
Dual operator*(Dual x, Dual y) {
    return {x.v * y.v, x.g * y.v + x.v * y.g, x.d * y.v + x.v * y.d, x.b * y.v + x.v * y.b};
}
Dual operator/(Dual x, Dual y) {
    const double q = x.v / y.v;
    return {q, (x.g - q * y.g) / y.v, (x.d - q * y.d) / y.v, (x.b - q * y.b) / y.v};
}
// f(x) with f' at x.
Dual Chain(Dual x, double f, double df) { return {f, df * x.g, df * x.d, df * x.b}; }
Dual Sqrt(Dual x) {
    const double r = std::sqrt(x.v);
    return Chain(x, r, 0.5 / r);
}
Dual Exp(Dual x) {
    const double e = std::exp(x.v);
    return Chain(x, e, e);
}
Dual Max(Dual x, Dual y) { return x.v >= y.v ? x : y; }
Dual Min(Dual x, Dual y) { return x.v <= y.v ? x : y; }

Channel Result(const Dual &id, double von, double vdsat) { return {id.v, id.g, id.d, id.b, von, vdsat}; }

// Shichman-Hodges: square law above the threshold, the threshold raised by
// the bulk through GAMMA, the drain current by LAMBDA.
Channel LevelOne(Dual vgs, Dual vds, Dual vbs, const MosTemperature &t) {
    Dual root;
    if (vbs.v <= 0) {
        root = Sqrt(t.phi - vbs);
    } else {
        // Forward bias: the root's tangent at vbs = 0, not below 0.
        const double at_zero = std::sqrt(t.phi);
        root = Max(at_zero - vbs / (2 * at_zero), 0.0);
    }
    const Dual von = t.vbi + t.gamma * root;
    const Dual vgst = vgs - von;
    const double vdsat = std::max(vgst.v, 0.0);
    if (vgst.v <= 0) return Result(0.0, von.v, vdsat);
    const Dual beta = t.beta * (1 + t.lambda * vds);
    const Dual id = vgst.v <= vds.v ? beta * vgst * vgst * 0.5 : beta * vds * (vgst - 0.5 * vds);
    return Result(id, von.v, vdsat);
}

// The semi-empirical level 3: threshold by short- and narrow-channel
// effects and drain-induced barrier lowering, mobility by the gate field,
// velocity saturation, channel shortening past saturation, and weak
// inversion with NFS.
Channel LevelThree(Dual vgs, Dual vds, Dual vbs, const MosTemperature &t) {
    constexpr double kCoeff0 = 0.0631353, kCoeff1 = 0.8013292, kCoeff2 = -0.01110777;
    const double leff = t.leff;
    Dual root, phibs;
    if (vbs.v <= 0) {
        phibs = t.phi - vbs;
        root = Sqrt(phibs);
    } else {
        const double at_zero = std::sqrt(t.phi);
        root = at_zero / (1 + vbs / (2 * t.phi));
        phibs = root * root;
    }
    // Short-channel factor from the junction depth.
    Dual fshort = 1.0;
    if (t.xj != 0 && t.depletion_width != 0) {
        const Dual wps = t.depletion_width * root;
        const Dual wponxj = wps / t.xj;
        const double djonxj = t.ld / t.xj;
        const Dual wconxj = kCoeff0 + kCoeff1 * wponxj + kCoeff2 * wponxj * wponxj;
        const Dual arga = wconxj + djonxj;
        const Dual argc = wponxj / (1 + wponxj);
        const Dual argb = Sqrt(1 - argc * argc);
        fshort = 1 - t.xj / leff * (arga * argb - djonxj);
    }
    // Body effect and the threshold.
    const Dual gammas = t.gamma * fshort;
    const Dual fbodys = 0.5 * gammas / (2 * root);
    const Dual fbody = fbodys + t.narrow / t.weff;
    const Dual qbonco = gammas * root + t.narrow * phibs / t.weff;
    const Dual vth = t.vbi - t.eta * vds + qbonco;
    Dual von = vth, xn = 1.0;
    if (t.nfs != 0) {
        xn = 1 + t.fast_states + qbonco / (2 * phibs);
        von = vth + t.vt * xn;
    } else if (vgs.v <= von.v) {
        return Result(0.0, von.v, 0.0);
    }
    const Dual vgsx = Max(vgs, von);
    // Mobility falls with the gate field.
    const Dual fgate = 1 / (1 + t.theta * (vgsx - vth));
    const Dual mobility = t.surface_mobility * 1e-4 * fgate;
    // Saturation voltage, with velocity saturation.
    Dual vdsat = (vgsx - vth) / (1 + fbody);
    Dual inv_vdsc = 0.0;
    if (t.vmax > 0) {
        const Dual vdsc = leff * t.vmax / mobility;
        inv_vdsc = 1 / vdsc;
        const Dual arga = (vgsx - vth) / (1 + fbody);
        const Dual argb = Sqrt(arga * arga + vdsc * vdsc);
        vdsat = arga + vdsc - argb;
    }
    const Dual vdsx = Min(vds, vdsat);
    Dual beta = t.beta * fgate;
    if (vdsx.v == 0) {
        // vds = 0: no current, its conductance.
        Dual gds = beta * (vgsx - vth);
        double factor = 1;
        if (t.nfs != 0 && vgs.v < von.v) factor = std::exp((vgs.v - von.v) / (t.vt * xn.v));
        Channel c;
        c.gds = gds.v * factor;
        c.von = von.v;
        c.vdsat = vdsat.v;
        return c;
    }
    Dual id = beta * (vgsx - vth - 0.5 * (1 + fbody) * vdsx) * vdsx;
    Dual fdrain = 1.0;
    if (t.vmax > 0) {
        fdrain = 1 / (1 + vdsx * inv_vdsc);
        id = id * fdrain;
    }
    // Channel-length modulation.
    bool shortened = false;
    Dual delxl;
    if (vds.v <= vdsat.v) {
        if (t.vmax <= 0 && t.alpha != 0) {
            const Dual ratio = vds / vdsat;
            const Dual r2 = ratio * ratio;
            delxl = Sqrt(t.kappa * t.alpha * vdsat / 8) * r2 * r2;
            shortened = true;
        }
    } else if (t.vmax <= 0) {
        if (t.alpha != 0) {
            delxl = Sqrt(t.kappa * t.alpha * (vds - vdsat + vdsat / 8));
            shortened = true;
        }
    } else if (t.alpha != 0) {
        const Dual gdsat = Max(id * (1 - fdrain) * inv_vdsc, 1e-12);
        const Dual emax = t.kappa * id / leff / gdsat;
        const Dual arga = 0.5 * emax * t.alpha;
        const Dual argb = Sqrt(arga * arga + t.kappa * t.alpha * (vds - vdsat));
        delxl = argb - arga;
        shortened = true;
    }
    if (shortened) {
        // Punch-through: the shortening approaches the whole length.
        if (delxl.v > 0.5 * leff) delxl = leff - leff * leff / (4 * delxl);
        id = id / (1 - delxl / leff);
    }
    // Weak inversion below von.
    if (t.nfs != 0 && vgs.v < von.v) id = id * Exp((vgs - von) / (t.vt * xn));
    return Result(id, von.v, vdsat.v);
}

} // namespace

Channel ChannelCurrent(double vgs, double vds, double vbs, const MosTemperature &t) {
    const Dual g(vgs, 1, 0, 0), d(vds, 0, 1, 0), b(vbs, 0, 0, 1);
    return t.level == 3 ? LevelThree(g, d, b, t) : LevelOne(g, d, b, t);
}

MeyerHalves MeyerCapacitances(double vgs, double vgd, double von, double vdsat, const MosTemperature &t) {
    constexpr double kLeastVdsat = 0.025;
    const double cox = t.oxide_cap, phi = t.phi;
    const double vgst = vgs - von, vds = vgs - vgd;
    vdsat = std::max(vdsat, kLeastVdsat);
    MeyerHalves h;
    // Below saturation the channel's share moves from the source to the drain.
    auto split = [&](double total, double *gs, double *gd) {
        if (vds >= vdsat) {
            *gs = total, *gd = 0;
            return;
        }
        const double vddif = 2 * vdsat - vds, vddif1 = vdsat - vds, vddif2 = vddif * vddif;
        *gd = total * (1 - vdsat * vdsat / vddif2);
        *gs = total * (1 - vddif1 * vddif1 / vddif2);
    };
    if (vgst <= -phi) {
        h.gb = cox / 2;
    } else if (vgst <= -phi / 2) {
        h.gb = -vgst * cox / (2 * phi);
    } else if (vgst <= 0) {
        h.gb = -vgst * cox / (2 * phi);
        split(vgst * cox / (1.5 * phi) + cox / 3, &h.gs, &h.gd);
    } else {
        split(cox / 3, &h.gs, &h.gd);
    }
    return h;
}

} // namespace sim
