/*
 * Maps a numeric id to a fixed warning text by searching a constant table from the front. The
 * table is built at compile time and never changes, so lookups share no mutable state and need no
 * set-up. The ranges are plain words inside the texts: a bound changed in a check has to be
 * changed here by hand.
 */
#include "resources/strings.h"

namespace bjt {
namespace {

// One row of the table. The id is stored with its text because the numbering has gaps, so a row's
// position does not give its id: id 22 is the 21st row.
struct StringEntry {
    int id;
    const char *text;
};

// Ids 21, 23, 35 and 36 have no text; no check sends them.
constexpr StringEntry kStringTable[] = {
    {1, "typ_bjt out of range -1, 1"},
    {2, "typ_fwd out of range 0, 1"},
    {3, "typ_therm out of range 0, 2"},
    {4, "typ_dyn out of range 0, 1"},
    {5, "Bn0 out of range 1, 1e5"},
    {6, "Bni out of range 0, 100"},
    {7, "m_bjt out of range 0.1, 10"},
    {8, "Is0_bjt out of range 1e-18, 1e-6"},
    {9, "Rbb_bjt out of range 0, 100"},
    {10, "m_fd out of range 0.1, 10"},
    {11, "Is0_fd out of range 1e-18, 1e-6"},
    {12, "Rbb_fd out of range 0, 100"},
    {13, "Tc out of range -273.15, 448.15"},
    {14, "Tc0 out of range -273.15, 448.15"},
    {15, "Ugap out of range 0.1, 10"},
    {16, "Uce_br out of range 1m, ..."},
    {17, "Ube_br out of range 1m, ..."},
    {18, "Ib_br out of range 1e-6, ..."},
    {19, "Ic_br out of range 1e-6, ..."},
    {20, "Tj_br out of range 0, 1000"},
    {22, "Rce_br out of range 1m, ..."},
    {24, "Rbe_br out of range 1m, ..."},
    {25, "C_th_j out of range 0, ..."},
    {26, "R_th_i out of range 1e-6, ..."},
    {27, "C_th_i out of range 0, ..."},
    {28, "R_th_c out of range 1e-6, ..."},
    {29, "C_th_a out of range 0, ..."},
    {30, "alpha out of range 1e-3, 1e3"},
    {31, "A_k out of range 0, ..."},
    {32, "sigma out of range 5.7e-12, 1e-6"},
    {33, "A_s out of range 0, ..."},
    {34, "G_leit out of range 0, 1e9"},
    {37, "C0_be out of range 0, 1e-6"},
    {38, "Ud_be out of range 0.1, 10"},
    {39, "alpha_be out of range 0, 2"},
    {40, "delta_be out of range 0, 1"},
    {41, "C0_bc out of range 0, 1e-6"},
    {42, "Ud_bc out of range 0.1, 10"},
    {43, "alpha_bc out of range 0, 2"},
    {44, "delta_bc out of range 0, 1"},
    {45, "C0_ce out of range 0, 1e-6"},
    {46, "Ud_ce out of range 0.1, 10"},
    {47, "alpha_ce out of range 0, 2"},
    {48, "delta_ce out of range 0, 1"},
    {49, "Tau_be out of range 0, 1"},
    {50, "Tau_bc out of range 0, 1"},
};

} // namespace

// The pointer refers to a string literal, so it stays valid while the module is loaded and the
// caller must not free it.
const char *RangeMessageText(int id) {
    for (const StringEntry &entry : kStringTable)
        if (entry.id == id) return entry.text;
    // Ids in a gap, such as 21, and ids outside 1 to 50 end here; the result is never null.
    return "";
}

} // namespace bjt
