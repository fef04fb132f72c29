// What the host makes of the device model's unknowns (names, kinds, which
// are nodes and junction currents, where each junction's slope sits) from
// the model's own layout: each family's count, and the traits that Newton
// and the limiting depend on.
#include <gtest/gtest.h>

#include <string>

#include "host/sim/plugin/layout_traits.h"
#include "model/layout.h"
#include "plugin/records.h"

namespace {

using host::Family;
using sim::PluginUnknownTraits;

TEST(PluginLayout, UnknownNamesAndCountsFollowTheModelsLayout) {
    namespace u = bjt::unk;
    const struct {
        int unknown;
        const char *name;
    } model[] = {
        {u::U_b, "U_b"},       {u::U_e, "U_e"},       {u::U_c, "U_c"},       {u::U_bi, "U_bi"},
        {u::U_bx, "U_bx"},     {u::U_ci, "U_ci"},     {u::I_be, "I_be"},     {u::I_bc, "I_bc"},
        {u::I_fd, "I_fd"},     {u::U_be, "U_be"},     {u::I_bb, "I_bb"},     {u::I_cc, "I_cc"},
        {u::P_rad, "P_rad"},   {u::dT_j, "dT_j"},     {u::dT_i, "dT_i"},     {u::dT_c, "dT_c"},
        {u::Q_th_j, "Q_th_j"}, {u::Q_th_i, "Q_th_i"}, {u::Q_th_a, "Q_th_a"}, {u::Q_be, "Q_be"},
        {u::Q_bc, "Q_bc"},     {u::Q_ce, "Q_ce"},     {u::Q_tbe, "Q_tbe"},   {u::Q_tbc, "Q_tbc"},
    };
    ASSERT_EQ(sizeof model / sizeof model[0], static_cast<std::size_t>(bjt::kTransientUnknowns));
    for (const auto &m : model) {
        EXPECT_EQ(std::string(PluginUnknownTraits(Family::Transient, m.unknown).name), m.name);
        if (m.unknown < bjt::kDcUnknowns) {
            EXPECT_EQ(std::string(PluginUnknownTraits(Family::Dc, m.unknown).name), m.name);
        }
    }
    // Past each family's count the host knows nothing.
    const struct {
        Family family;
        int count;
    } families[] = {
        {Family::Transient, 3 + bjt::kTransientCounts.internal_count},
        {Family::Dc, 3 + bjt::kDcCounts.internal_count},
        {Family::Ac, 3 + bjt::kAcCounts.internal_count},
    };
    for (const auto &f : families) {
        EXPECT_STRNE(PluginUnknownTraits(f.family, f.count - 1).name, "");
        EXPECT_STREQ(PluginUnknownTraits(f.family, f.count).name, "");
    }
    // Connectors and internal nodes are nodes; the junction currents are the
    // limited unknowns, each with its slope entry.
    for (int k = 0; k < bjt::kTransientUnknowns; ++k) {
        const bool node = k <= u::U_ci, junction = k == u::I_be || k == u::I_bc || k == u::I_fd;
        EXPECT_EQ(PluginUnknownTraits(Family::Transient, k).node, node) << k;
        EXPECT_EQ(PluginUnknownTraits(Family::Transient, k).junction, junction) << k;
    }
    // The thermal rows the host treats by number.
    EXPECT_EQ(sim::kPluginRadiatedHeat, u::P_rad);
    EXPECT_EQ(sim::kPluginJunctionRise, u::dT_j);
    EXPECT_EQ(sim::kPluginInternalRise, u::dT_i);
    EXPECT_EQ(sim::kPluginCaseRise, u::dT_c);
    EXPECT_EQ(sim::PluginJunctionSlopeEntry(u::I_be), bjt::E_BE_ROW_SLOPE);
    EXPECT_EQ(sim::PluginJunctionSlopeEntry(u::I_bc), bjt::E_BC_ROW_SLOPE);
    EXPECT_EQ(sim::PluginJunctionSlopeEntry(u::I_fd), bjt::E_FD_ROW_SLOPE);
    EXPECT_EQ(sim::PluginJunctionSlopeEntry(u::U_b), -1);
    const sim::JunctionNodes *large = sim::PluginJunctionNodes(Family::Transient);
    EXPECT_EQ(large[0].anode, u::U_bi);
    EXPECT_EQ(large[0].cathode, u::U_e);
    EXPECT_EQ(large[1].cathode, u::U_ci);
}

} // namespace
