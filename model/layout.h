// The equation layout of the transient and DC families: unknown and row
// numbers, matrix entry numbers and the one pattern table that setup
// declares. The DC layout is the first 16 unknowns and first 53 entries of
// the transient one.
#pragma once

#include <cstdint>

#include "plugin/records.h"

namespace bjt {

// What an unknown is (unknowns.def).
enum class Nature : uint8_t {
    kNodePotential, kJunctionCurrent, kBranchCurrent, kVoltageCopy, kHeatFlow, kTemperatureRise, kHeat, kCharge,
};

// Unknown k has its equation in row k, so one number serves both.
namespace unk {
enum : int {
#define BJT_UNKNOWN(name, nature) name,
#include "model/unknowns.def"
#undef BJT_UNKNOWN
    COUNT
};
} // namespace unk

struct UnknownDescription {
    const char *name;
    Nature nature;
};
inline constexpr UnknownDescription kUnknowns[] = {
#define BJT_UNKNOWN(name, nature) {#name, Nature::nature},
#include "model/unknowns.def"
#undef BJT_UNKNOWN
};

constexpr int kTransientUnknowns = 24;
constexpr int kDcUnknowns = 16;
constexpr int kTransientEntries = 85;
constexpr int kDcEntries = 53;
static_assert(kTransientUnknowns == unk::COUNT, "every unknown described");
static_assert(kTransientUnknowns == 3 + kTransientCounts.internal_count, "counts");
static_assert(kDcUnknowns == 3 + kDcCounts.internal_count, "counts");
static_assert(kTransientEntries == kTransientCounts.entry_count, "counts");
static_assert(kDcEntries == kDcCounts.entry_count, "counts");

// Matrix entries. KCL_<node> is the current balance of that node; ROW_<x> an
// entry in the equation of junction, diode or charge x.
enum Entry : int {
    // Base-collector junction: transport into the current balances, then its row.
    E_BC_KCL_BI, E_BC_KCL_CI, E_BC_KCL_E,
    E_BC_ROW_UBI, E_BC_ROW_UCI, E_BC_ROW_SLOPE, E_BC_ROW_OFF,
    // Base-emitter junction.
    E_BE_KCL_BI, E_BE_KCL_E, E_BE_KCL_CI,
    E_BE_ROW_UBI, E_BE_ROW_UE, E_BE_ROW_SLOPE, E_BE_ROW_OFF,
    // Free-wheeling diode.
    E_FD_KCL_E, E_FD_KCL_CI,
    E_FD_ROW_UE, E_FD_ROW_UCI, E_FD_ROW_SLOPE, E_FD_ROW_OFF,
    // Constants written at setup: the U_be copy and the two current meters.
    E_UBE_COPY,
    E_IBB_KCL_B, E_IBB_KCL_BX, E_BMETER_UB, E_BMETER_UBX,
    E_ICC_KCL_C, E_ICC_KCL_CI, E_CMETER_UC, E_CMETER_UCI,
    // 0.9 of RBASE between U_bx and U_bi.
    E_RB_BX_BX, E_RB_BX_BI, E_RB_BI_BX, E_RB_BI_BI,
    // Fault paths U_bx-U_e and U_ci-U_e.
    E_FLT_BE_BX_BX, E_FLT_BE_BX_E, E_FLT_BE_E_BX, E_FLT_BE_E_E,
    E_FLT_CE_CI_CI, E_FLT_CE_CI_E, E_FLT_CE_E_CI, E_FLT_CE_E_E,
    // Thermal network: junction-intrinsic, intrinsic-case, case-ambient, radiation.
    E_GI_J_J, E_GI_J_I, E_GI_I_J, E_GI_I_I,
    E_GC_I_I, E_GC_I_C, E_GC_C_I, E_GC_C_C,
    E_GA_C_C, E_PRAD_HEAT_C, E_PRAD_ROW_DTC, E_PRAD_ROW_PRAD,
    // Heat storage (transient): d/dt of the heat into the heat balance, heat row.
    E_HEAT_J_DQ, E_STORE_J_DT, E_STORE_J_Q,
    E_HEAT_I_DQ, E_STORE_I_DT, E_STORE_I_Q,
    E_HEAT_C_DQ, E_STORE_C_DT, E_STORE_C_Q,
    // Depletion charges (transient): d/dt into both nodes, then the charge row.
    E_QBE_KCL_BI, E_QBE_KCL_E, E_QBE_ROW_UBI, E_QBE_ROW_UE, E_QBE_ROW_Q,
    E_QBC_KCL_BI, E_QBC_KCL_CI, E_QBC_ROW_UBI, E_QBC_ROW_UCI, E_QBC_ROW_Q,
    E_QCE_KCL_E, E_QCE_KCL_CI, E_QCE_ROW_UE, E_QCE_ROW_UCI, E_QCE_ROW_Q,
    // Transit-time charges (transient).
    E_QTBE_KCL_BI, E_QTBE_KCL_E, E_QTBE_ROW_IBE, E_QTBE_ROW_Q,
    E_QTBC_KCL_BI, E_QTBC_KCL_CI, E_QTBC_ROW_IBC, E_QTBC_ROW_Q,
    E_COUNT
};
static_assert(E_COUNT == kTransientEntries, "85 entries");
static_assert(E_QCE_ROW_Q == 76 && E_PRAD_ROW_PRAD == kDcEntries - 1, "numbering");

// A junction's row: the junction voltage is P times (pos - neg), the row
// states that it equals the junction law's voltage of its current unknown;
// its entries for the two nodes, the law's slope and the line below the
// crossover.
struct JunctionLayout {
    int pos, neg, current;
    int e_pos, e_neg, e_slope, e_off;
};
constexpr JunctionLayout kBcJunction{unk::U_bi, unk::U_ci, unk::I_bc,
                                     E_BC_ROW_UBI, E_BC_ROW_UCI, E_BC_ROW_SLOPE, E_BC_ROW_OFF};
constexpr JunctionLayout kBeJunction{unk::U_bi, unk::U_e, unk::I_be,
                                     E_BE_ROW_UBI, E_BE_ROW_UE, E_BE_ROW_SLOPE, E_BE_ROW_OFF};
constexpr JunctionLayout kFdJunction{unk::U_e, unk::U_ci, unk::I_fd,
                                     E_FD_ROW_UE, E_FD_ROW_UCI, E_FD_ROW_SLOPE, E_FD_ROW_OFF};
inline constexpr JunctionLayout kJunctions[] = {kBeJunction, kBcJunction, kFdJunction};

// One entry of the pattern. `constant` marks the entries whose value setup
// writes once; evaluate writes all others.
struct PatternEntry {
    int entry;
    int row;
    int column;
    uint8_t flags;
    bool constant;
    double value;
};

constexpr uint8_t kNone = 0;
constexpr uint8_t kNewton = kFlagNewtonOnly;
constexpr uint8_t kDdt = kFlagTimeDerivative;

// The pattern. Entries 77, 78, 81 and 82 get their 0x01 bit from evaluate.
inline constexpr PatternEntry kPattern[kTransientEntries] = {
    {E_BC_KCL_BI, unk::U_bi, unk::I_bc, kNone, false, 0},
    {E_BC_KCL_CI, unk::U_ci, unk::I_bc, kNone, false, 0},
    {E_BC_KCL_E, unk::U_e, unk::I_bc, kNone, false, 0},
    {E_BC_ROW_UBI, unk::I_bc, unk::U_bi, kNewton, false, 0},
    {E_BC_ROW_UCI, unk::I_bc, unk::U_ci, kNewton, false, 0},
    {E_BC_ROW_SLOPE, unk::I_bc, unk::I_bc, kNewton, false, 0},
    {E_BC_ROW_OFF, unk::I_bc, unk::I_bc, kNone, false, 0},
    {E_BE_KCL_BI, unk::U_bi, unk::I_be, kNone, false, 0},
    {E_BE_KCL_E, unk::U_e, unk::I_be, kNone, false, 0},
    {E_BE_KCL_CI, unk::U_ci, unk::I_be, kNone, false, 0},
    {E_BE_ROW_UBI, unk::I_be, unk::U_bi, kNewton, false, 0},
    {E_BE_ROW_UE, unk::I_be, unk::U_e, kNewton, false, 0},
    {E_BE_ROW_SLOPE, unk::I_be, unk::I_be, kNewton, false, 0},
    {E_BE_ROW_OFF, unk::I_be, unk::I_be, kNone, false, 0},
    {E_FD_KCL_E, unk::U_e, unk::I_fd, kNone, false, 0},
    {E_FD_KCL_CI, unk::U_ci, unk::I_fd, kNone, false, 0},
    {E_FD_ROW_UE, unk::I_fd, unk::U_e, kNewton, false, 0},
    {E_FD_ROW_UCI, unk::I_fd, unk::U_ci, kNewton, false, 0},
    {E_FD_ROW_SLOPE, unk::I_fd, unk::I_fd, kNewton, false, 0},
    {E_FD_ROW_OFF, unk::I_fd, unk::I_fd, kNone, false, 0},
    {E_UBE_COPY, unk::U_be, unk::U_be, kNone, true, 1},
    {E_IBB_KCL_B, unk::U_b, unk::I_bb, kNone, true, 1},
    {E_IBB_KCL_BX, unk::U_bx, unk::I_bb, kNone, true, -1},
    {E_BMETER_UB, unk::I_bb, unk::U_b, kNone, true, 1},
    {E_BMETER_UBX, unk::I_bb, unk::U_bx, kNone, true, -1},
    {E_ICC_KCL_C, unk::U_c, unk::I_cc, kNone, true, 1},
    {E_ICC_KCL_CI, unk::U_ci, unk::I_cc, kNone, true, -1},
    {E_CMETER_UC, unk::I_cc, unk::U_c, kNone, true, 1},
    {E_CMETER_UCI, unk::I_cc, unk::U_ci, kNone, true, -1},
    {E_RB_BX_BX, unk::U_bx, unk::U_bx, kNone, false, 0},
    {E_RB_BX_BI, unk::U_bx, unk::U_bi, kNone, false, 0},
    {E_RB_BI_BX, unk::U_bi, unk::U_bx, kNone, false, 0},
    {E_RB_BI_BI, unk::U_bi, unk::U_bi, kNone, false, 0},
    {E_FLT_BE_BX_BX, unk::U_bx, unk::U_bx, kNone, false, 0},
    {E_FLT_BE_BX_E, unk::U_bx, unk::U_e, kNone, false, 0},
    {E_FLT_BE_E_BX, unk::U_e, unk::U_bx, kNone, false, 0},
    {E_FLT_BE_E_E, unk::U_e, unk::U_e, kNone, false, 0},
    {E_FLT_CE_CI_CI, unk::U_ci, unk::U_ci, kNone, false, 0},
    {E_FLT_CE_CI_E, unk::U_ci, unk::U_e, kNone, false, 0},
    {E_FLT_CE_E_CI, unk::U_e, unk::U_ci, kNone, false, 0},
    {E_FLT_CE_E_E, unk::U_e, unk::U_e, kNone, false, 0},
    {E_GI_J_J, unk::dT_j, unk::dT_j, kNone, false, 0},
    {E_GI_J_I, unk::dT_j, unk::dT_i, kNone, false, 0},
    {E_GI_I_J, unk::dT_i, unk::dT_j, kNone, false, 0},
    {E_GI_I_I, unk::dT_i, unk::dT_i, kNone, false, 0},
    {E_GC_I_I, unk::dT_i, unk::dT_i, kNone, false, 0},
    {E_GC_I_C, unk::dT_i, unk::dT_c, kNone, false, 0},
    {E_GC_C_I, unk::dT_c, unk::dT_i, kNone, false, 0},
    {E_GC_C_C, unk::dT_c, unk::dT_c, kNone, false, 0},
    {E_GA_C_C, unk::dT_c, unk::dT_c, kNone, false, 0},
    {E_PRAD_HEAT_C, unk::dT_c, unk::P_rad, kNone, false, 0},
    {E_PRAD_ROW_DTC, unk::P_rad, unk::dT_c, kNewton, false, 0},
    {E_PRAD_ROW_PRAD, unk::P_rad, unk::P_rad, kNewton, false, 0},
    {E_HEAT_J_DQ, unk::dT_j, unk::Q_th_j, kDdt, false, 0},
    {E_STORE_J_DT, unk::Q_th_j, unk::dT_j, kNone, false, 0},
    {E_STORE_J_Q, unk::Q_th_j, unk::Q_th_j, kNone, false, 0},
    {E_HEAT_I_DQ, unk::dT_i, unk::Q_th_i, kDdt, false, 0},
    {E_STORE_I_DT, unk::Q_th_i, unk::dT_i, kNone, false, 0},
    {E_STORE_I_Q, unk::Q_th_i, unk::Q_th_i, kNone, false, 0},
    {E_HEAT_C_DQ, unk::dT_c, unk::Q_th_a, kDdt, false, 0},
    {E_STORE_C_DT, unk::Q_th_a, unk::dT_c, kNone, false, 0},
    {E_STORE_C_Q, unk::Q_th_a, unk::Q_th_a, kNone, false, 0},
    {E_QBE_KCL_BI, unk::U_bi, unk::Q_be, kDdt, false, 0},
    {E_QBE_KCL_E, unk::U_e, unk::Q_be, kDdt, false, 0},
    {E_QBE_ROW_UBI, unk::Q_be, unk::U_bi, kNewton, false, 0},
    {E_QBE_ROW_UE, unk::Q_be, unk::U_e, kNewton, false, 0},
    {E_QBE_ROW_Q, unk::Q_be, unk::Q_be, kNewton, false, 0},
    {E_QBC_KCL_BI, unk::U_bi, unk::Q_bc, kDdt, false, 0},
    {E_QBC_KCL_CI, unk::U_ci, unk::Q_bc, kDdt, false, 0},
    {E_QBC_ROW_UBI, unk::Q_bc, unk::U_bi, kNewton, false, 0},
    {E_QBC_ROW_UCI, unk::Q_bc, unk::U_ci, kNewton, false, 0},
    {E_QBC_ROW_Q, unk::Q_bc, unk::Q_bc, kNewton, false, 0},
    {E_QCE_KCL_E, unk::U_e, unk::Q_ce, kDdt, false, 0},
    {E_QCE_KCL_CI, unk::U_ci, unk::Q_ce, kDdt, false, 0},
    {E_QCE_ROW_UE, unk::Q_ce, unk::U_e, kNewton, false, 0},
    {E_QCE_ROW_UCI, unk::Q_ce, unk::U_ci, kNewton, false, 0},
    {E_QCE_ROW_Q, unk::Q_ce, unk::Q_ce, kNewton, false, 0},
    {E_QTBE_KCL_BI, unk::U_bi, unk::Q_tbe, kNone, false, 0},
    {E_QTBE_KCL_E, unk::U_e, unk::Q_tbe, kNone, false, 0},
    {E_QTBE_ROW_IBE, unk::Q_tbe, unk::I_be, kNone, false, 0},
    {E_QTBE_ROW_Q, unk::Q_tbe, unk::Q_tbe, kNone, false, 0},
    {E_QTBC_KCL_BI, unk::U_bi, unk::Q_tbc, kNone, false, 0},
    {E_QTBC_KCL_CI, unk::U_ci, unk::Q_tbc, kNone, false, 0},
    {E_QTBC_ROW_IBC, unk::Q_tbc, unk::I_bc, kNone, false, 0},
    {E_QTBC_ROW_Q, unk::Q_tbc, unk::Q_tbc, kNone, false, 0},
};

constexpr bool PatternNumberedInOrder() {
    for (int k = 0; k < kTransientEntries; ++k)
        if (kPattern[k].entry != k) return false;
    return true;
}
static_assert(PatternNumberedInOrder(), "pattern rows stand at their entry numbers");

constexpr bool DcPrefixClosed() {
    for (int k = 0; k < kDcEntries; ++k)
        if (kPattern[k].row >= kDcUnknowns || kPattern[k].column >= kDcUnknowns) return false;
    return true;
}
static_assert(DcPrefixClosed(), "the DC entries use only the DC unknowns");

} // namespace bjt
