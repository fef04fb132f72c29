// The Newton side of every row against finite differences of its residual.
//
// Row convention: a row states (plain entries)·x = r; entries flagged 0x80
// hold minus dr/dx. So at every position of the pattern
//   - the 0x80 entries add up to -dr/dx, and
//   - the plain and 0x80 entries add up to dF/dx, F = (plain entries)·x - r,
//     where the model is linear in that unknown.
// Time-derivative (0x01) entries belong to the host's integration and are
// left out.
//
// Deliberately not in the matrix, and kept out of the comparison:
//   - the gains' dependence on the voltage across the transistor: VEARLY is
//     huge here, so it vanishes (with a small VEARLY no operating point has
//     both gains constant, since B_N follows VCE > 0 and B_I follows VCE < 0),
//   - the diode leakage Is_fd*tanh(U_fd) in rows 1 and 5 (below 1e-14 S),
//   - the power PEL in row 13 and VBE in row 9 (no position in the pattern),
//   - with the thermal network off, the radiation slope (entry 51), which
//     is written in either mode while the radiated power is then zero.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "model/layout.h"
#include "tests/model_fixture.h"

namespace {

namespace unk = bjt::unk;

struct Snapshot {
    std::vector<double> r;
    std::vector<double> values;
};

// Sums of one position's entries.
struct Position {
    double newton = 0.0, plain = 0.0;
    bool has_newton = false, has_plain = false;
};

struct Variant {
    host::Family family;
    double type_bjt, type_fwd, type_therm;
};

std::string Describe(const Variant &v, int rotation) {
    return std::string(v.family == host::Family::Transient ? "transient" : "DC") +
           (v.type_bjt > 0 ? " npn" : " pnp") + (v.type_fwd > 0 ? " diode" : " no-diode") +
           " therm=" + std::to_string(static_cast<int>(v.type_therm)) +
           " rotation=" + std::to_string(rotation);
}

// Junction currents that put a junction in regime 0, 1 or 2 (below the
// crossover currents of about 1.7e-10 and 3.6e-10 A for regime 1).
constexpr double kRegimeCurrent[3] = {-1e-4, 1e-10, 1e-3};

// Operating point in the device frame, turned into node potentials with P.
std::vector<double> OperatingPoint(int rotation, double P, int unknowns) {
    // Collector node per rotation: forward active, saturated, inverse.
    const double U_ci[3] = {2.9, 0.3, -0.2};
    std::vector<double> x(static_cast<std::size_t>(unknowns), 0.0);
    const double node[6] = {0.8, 0.05, 3.0, 0.7, 0.75, U_ci[rotation]};
    for (int k = 0; k < 6; ++k) x[k] = P * node[k];
    x[unk::I_be] = kRegimeCurrent[rotation % 3];
    x[unk::I_bc] = kRegimeCurrent[(rotation + 1) % 3];
    x[unk::I_fd] = kRegimeCurrent[(rotation + 2) % 3];
    x[unk::U_be] = 0.6;
    x[unk::I_bb] = P * 2e-4;
    x[unk::I_cc] = P * 0.05;
    x[unk::P_rad] = 0.02;
    x[unk::dT_j] = 1.2;
    x[unk::dT_i] = 0.9;
    x[unk::dT_c] = 0.4;
    for (int k = 16; k < unknowns; ++k) x[k] = 1e-12 * (k - 15);
    return x;
}

} // namespace

class ModelJacobianTest : public ModelTest {
  protected:
    Snapshot EvaluateAt(host::PluginInstance &inst, const std::vector<double> &x) {
        SetUnknowns(inst, x);
        EXPECT_EQ(0, inst.Evaluate(0.0, 1e3));
        return {std::vector<double>(inst.Residuals(), inst.Residuals() + inst.UnknownCount()),
                std::vector<double>(inst.Values(), inst.Values() + inst.EntryCount())};
    }

    static double RowValue(host::PluginInstance &inst, const Snapshot &s,
                           const std::vector<double> &x, int row, double *scale) {
        double F = -s.r[row];
        *scale = std::fabs(s.r[row]);
        for (int k = 0; k < inst.EntryCount(); ++k) {
            if (inst.Rows()[k] != row || inst.Flags()[k] != 0) continue;
            const double term = s.values[k] * x[inst.Columns()[k]];
            F += term;
            *scale += std::fabs(term);
        }
        return F;
    }

    void CheckAllPositions(host::PluginInstance &inst, const std::vector<double> &x, bool therm_on) {
        const Snapshot base = EvaluateAt(inst, x);
        std::map<std::pair<int, int>, Position> positions;
        for (int k = 0; k < inst.EntryCount(); ++k) {
            const uint8_t f = inst.Flags()[k];
            if (f & 0x01) continue;
            Position &p = positions[{inst.Rows()[k], inst.Columns()[k]}];
            if (f & 0x80) {
                p.newton += base.values[k];
                p.has_newton = true;
            } else {
                p.plain += base.values[k];
                p.has_plain = true;
            }
        }
        for (const auto &[where, p] : positions) {
            const auto [row, column] = where;
            if (!therm_on && row == unk::P_rad && column == unk::dT_c) continue;
            const double xc = x[column];
            const double h = xc != 0.0 ? 1e-4 * std::fabs(xc) : 1e-6;
            std::vector<double> up = x, down = x;
            up[column] += h;
            down[column] -= h;
            const Snapshot plus = EvaluateAt(inst, up), minus = EvaluateAt(inst, down);
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);

            const double dr = (plus.r[row] - minus.r[row]) / (2 * h);
            if (p.has_newton) {
                const double noise = 1e-13 * (std::fabs(plus.r[row]) + std::fabs(minus.r[row])) / h;
                EXPECT_NEAR(p.newton, -dr, 1e-6 * (std::fabs(p.newton) + std::fabs(dr)) + noise);
            }
            if (p.has_plain) {
                double scale_up = 0.0, scale_down = 0.0;
                const double F_up = RowValue(inst, plus, up, row, &scale_up);
                const double F_down = RowValue(inst, minus, down, row, &scale_down);
                const double dF = (F_up - F_down) / (2 * h);
                const double expected = p.plain + p.newton;
                const double noise = 1e-13 * (scale_up + scale_down) / h + 1e-13;
                EXPECT_NEAR(expected, dF, 1e-6 * (std::fabs(expected) + std::fabs(dF)) + noise);
            }
        }
    }
};

TEST_F(ModelJacobianTest, EveryPositionMatchesFiniteDifferences) {
    std::vector<Variant> variants;
    for (host::Family family : {host::Family::Transient, host::Family::Dc})
        for (double type_bjt : {1.0, -1.0})
            for (double type_fwd : {1.0, 0.0})
                for (double type_therm : {0.0, 1.0, 2.0})
                    variants.push_back({family, type_bjt, type_fwd, type_therm});
    for (const Variant &v : variants) {
        for (int rotation = 0; rotation < 3; ++rotation) {
            SCOPED_TRACE(Describe(v, rotation));
            using namespace bjt::slot;
            std::vector<ParamSetting> params = {
                {TYPE_BJT, v.type_bjt}, {TYPE_FWD, v.type_fwd}, {TYPE_THERM, v.type_therm},
                {TYPE_DYN, 1},          {VEARLY, 1e30},         {RFAULT_BE, 1.0},
                {RFAULT_CE, 2.0},       {TEMP0, 35.0},
            };
            // Every charge law on one point or another (BC reverse on rotation
            // 0, CE reverse on 0 and 1): the exponent above 1 and at 1, a zero
            // exponent in forward bias, the constant capacitance.
            if (rotation == 0) params.push_back({ALPHA_BC, 1.5});
            if (rotation == 1)
                params.insert(params.end(), {{ALPHA_CE, 1.0}, {ALPHA_BE, 0.0}, {DELTA_BC, 0.0}});
            if (rotation == 2) params.insert(params.end(), {{ALPHA_CE, 0.0}, {DELTA_BE, 1.0}});
            host::PluginInstance &inst = Start(v.family, params);
            // Latched faults make the bypass paths large enough to resolve.
            if (rotation == 2) Block(inst).FAULT_VBE = Block(inst).FAULT_TEMP = 1;
            CheckAllPositions(inst, OperatingPoint(rotation, v.type_bjt, inst.UnknownCount()),
                              v.type_therm > 0.5);
        }
    }
}

// Two omissions of the matrix, measured at points where the host's Newton
// fails; each is a property of the model's equations, not of the host.
//   - Early effect: B_N = BN0 (1 + VCE/VEARLY) multiplies I_be in the
//     internal collector's balance, but the matrix keeps only B_N, not
//     I_be dB_N/dU_ci. With BN0 = 1e5, VEARLY = 1 and 1 uA of base current
//     that is 0.1 S missing, ten times the conductance of a 100 ohm load:
//     Newton on this matrix is an iteration that amplifies its error.
//   - Heat row: the electrical power (U_c - U_e) I_cc enters the junction's
//     heat row without entries, so any change of I_cc reappears there as an
//     imbalance of |U_c - U_e| times that change. At a 1 kV collector with
//     the base held by a forward junction of 1e-7 S behind RBASE's 1e3 S,
//     the base rows' rounding alone moves the base by millivolts and I_cc
//     with it.
TEST_F(ModelJacobianTest, EntriesLeftOutOfTheMatrixAtNewtonFailures) {
    using namespace bjt::slot;
    struct Omission {
        const char *what;
        std::vector<ParamSetting> params;
        double U_b, U_c, I_be, I_bc, I_bb, I_cc; // emitter at 0, internal nodes at their terminals
        int row, column;
        double missing; // dF/dx that the matrix leaves out
    };
    const Omission cases[] = {
        {"Early effect", {{TYPE_THERM, 0}, {BN0, 1e5}, {VEARLY, 1}}, 0.75, 8.0, 1e-6, -1e-4, 1e-6, 0.8,
         unk::U_ci, unk::U_ci, 1e5 * 1e-6 / 1.0},
        {"heat row", {{TYPE_THERM, 0}, {BN0, 250}, {BI0, 2}, {VEARLY, 100}, {RBASE, 0}},
         -999.7566, -999.99999, -9.9976e-7, 3.03e-9, 1e-9, -7.06e-8, unk::dT_j, unk::I_cc, 999.99999}, // -(U_c - U_e)
    };
    const auto point = [](host::PluginInstance &inst, const Omission &o) {
        std::vector<double> x = Zeros(inst);
        x[unk::U_b] = x[unk::U_bx] = x[unk::U_bi] = o.U_b;
        x[unk::U_c] = x[unk::U_ci] = o.U_c;
        x[unk::I_be] = o.I_be, x[unk::I_bc] = o.I_bc, x[unk::I_bb] = o.I_bb, x[unk::I_cc] = o.I_cc;
        return x;
    };
    for (const Omission &o : cases) {
        SCOPED_TRACE(o.what);
        host::PluginInstance &inst = Start(host::Family::Dc, o.params);
        const std::vector<double> x = point(inst, o);
        const Snapshot base = EvaluateAt(inst, x);
        double matrix = 0.0;
        for (int k = 0; k < inst.EntryCount(); ++k)
            if (inst.Rows()[k] == o.row && inst.Columns()[k] == o.column && !(inst.Flags()[k] & 0x01))
                matrix += base.values[k];
        const double h = 1e-6 * std::fabs(x[o.column]);
        std::vector<double> up = x, down = x;
        up[o.column] += h, down[o.column] -= h;
        double unused;
        const Snapshot plus = EvaluateAt(inst, up), minus = EvaluateAt(inst, down);
        const double dF = (RowValue(inst, plus, up, o.row, &unused) - RowValue(inst, minus, down, o.row, &unused)) / (2 * h);
        EXPECT_NEAR(dF - matrix, o.missing, 1e-3 * std::fabs(o.missing)) << "matrix " << matrix << ", difference " << dF;
        EXPECT_LT(std::fabs(matrix), 1e-3 * std::fabs(o.missing));
    }

    // The heat row's point: the base rows sum products of 1e3 S and 1 kV,
    // while the base-collector junction ties the base with only about 1e-7 S;
    // their rounding, 8 ulps of the terms, then leaves the base uncertain by
    // far more than vntol (1 uV).
    host::PluginInstance &inst = Start(host::Family::Dc, cases[1].params);
    const std::vector<double> x = point(inst, cases[1]);
    const Snapshot s = EvaluateAt(inst, x);
    double base_terms = 0.0;
    for (int k = 0; k < inst.EntryCount(); ++k)
        if (inst.Rows()[k] == unk::U_bi && !(inst.Flags()[k] & 0x81)) base_terms += std::fabs(s.values[k] * x[inst.Columns()[k]]);
    double junction_resistance = 0.0;
    for (int k = 0; k < inst.EntryCount(); ++k)
        if (inst.Rows()[k] == unk::I_bc && inst.Columns()[k] == unk::I_bc) junction_resistance -= s.values[k];
    const double base_rounding = 8 * 2.2e-16 * base_terms * junction_resistance;
    EXPECT_GT(base_terms, 1e6);
    EXPECT_GT(base_rounding, 1e-4) << "base terms " << base_terms << " A, junction " << junction_resistance << " ohm";
}
