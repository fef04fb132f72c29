// Breakdown faults: latched on the values saved at the start of a time
// point, kept until the next initialise, each closing its bypass path.
#include <cmath>
#include <vector>

#include "model/layout.h"
#include "model/steps.h"
#include "tests/model_fixture.h"

namespace {

namespace unk = bjt::unk;
using namespace bjt::slot;

// The emitter unknown stays at 0, so the potentials written here are directly the VBE and VCE that
// the model compares with its thresholds. U_c and U_ci are set alike, so there is no drop between
// the collector terminal and the internal node.
std::vector<double> Point(int unknowns, double vbe, double vce, double base_current = 0.0,
                          double collector_current = 0.0) {
    std::vector<double> x(static_cast<std::size_t>(unknowns), 0.0);
    x[unk::U_bi] = vbe;
    x[unk::U_ci] = x[unk::U_c] = vce;
    x[unk::I_bb] = base_current;
    x[unk::I_cc] = collector_current;
    return x;
}

} // namespace

class ModelFaultsTest : public ModelTest {
  protected:
    // Reads the first of the path's four matrix entries, which is its conductance: 1e-12 while the
    // path is open, 1/RFAULT_BE once a base fault has closed it. EachFlagClosesItsPath checks the
    // other three.
    static double BasePath(host::PluginInstance &inst) { return inst.Values()[bjt::E_FLT_BE_BX_BX]; }
    static double CollectorPath(host::PluginInstance &inst) {
        return inst.Values()[bjt::E_FLT_CE_CI_CI];
    }
};

// Voltage thresholds are compared by magnitude and strictly: 0.7 against 0.7 does not latch, while
// 0.7000001 against -0.7 does, and so does -0.7000001 against 0.7.
TEST_F(ModelFaultsTest, VoltageFaultsLatchAtTheNextTimePoint) {
    struct Case {
        const char *name;
        int threshold_slot;
        double threshold, vbe, vce;
        bool be_fault, ce_fault;
    };
    const Case cases[] = {
        {"VBE at the threshold", VBREAK_BE, 0.7, 0.7, 1.0, false, false},
        {"VBE just above", VBREAK_BE, 0.7, 0.7000001, 1.0, true, false},
        {"negative threshold", VBREAK_BE, -0.7, 0.7000001, 1.0, true, false},
        {"negative VBE", VBREAK_BE, 0.7, -0.7000001, 1.0, true, false},
        {"VCE at the threshold", VBREAK_CE, 30, 0.6, 30, false, false},
        {"VCE above, negative threshold", VBREAK_CE, -30, 0.6, 30.001, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::PluginInstance &inst = Start(host::Family::Transient,
                                           {{c.threshold_slot, c.threshold}, {RFAULT_BE, 0.5},
                                            {RFAULT_CE, 0.25}});
        const bjt::InstanceBlock &b = Block(inst);
        const std::vector<double> stressed = Point(inst.UnknownCount(), c.vbe, c.vce);
        // Two evaluates at the same time stand for two Newton iterations of one point. The second
        // starts no new point, so the stressed voltages are not yet the saved ones that the fault
        // test reads.
        EvaluateAt(inst, stressed, 1e-6);
        EvaluateAt(inst, stressed, 1e-6);
        EXPECT_EQ(0, b.FAULT_VBE + b.FAULT_VCE) << "not within the point that reached it";
        EXPECT_EQ(1e-12, BasePath(inst));
        // The first evaluate of the next point latches and closes the path.
        EvaluateAt(inst, Point(inst.UnknownCount(), 0.1, 0.1), 2e-6);
        EXPECT_EQ(c.be_fault, b.FAULT_VBE);
        EXPECT_EQ(c.ce_fault, b.FAULT_VCE);
        // 1/0.5 and 1/0.25 are exact in binary, which is what allows an exact comparison with 2.0
        // and 4.0 here.
        EXPECT_EQ(c.be_fault ? 2.0 : 1e-12, BasePath(inst));
        EXPECT_EQ(c.ce_fault ? 4.0 : 1e-12, CollectorPath(inst));
        // The stress is gone; the fault stays.
        EvaluateAt(inst, Point(inst.UnknownCount(), 0.1, 0.1), 3e-6);
        EXPECT_EQ(c.be_fault, b.FAULT_VBE);
        EXPECT_EQ(c.ce_fault, b.FAULT_VCE);
    }
}

// With IBREAK_B at 1, a steady 2.1 A gives 1.05 at the sixth point and latches there. 1.9 A gives
// only 0.95 and latches one point later, when more of the history is filled. A current equal to
// its threshold never latches, so the filled history never yields more than the sample itself.
TEST_F(ModelFaultsTest, CurrentFaultsNeedTheHistory) {
    struct Case {
        const char *name;
        double base_current, collector_current;
        int latched_at; // time point at which the fault latches; 0: never
        bool base;
    };
    // IBREAK_B = 1, IBREAK_C = 10. The first test, at the sixth point, sees
    // half of the newest sample.
    const Case cases[] = {
        {"base current 2.1 A", 2.1, 0, 6, true},
        {"base current 1.9 A", 1.9, 0, 7, true},
        {"base current -1.9 A", -1.9, 0, 7, true},
        {"base current 1 A", 1.0, 0, 0, true},
        {"collector current 21 A", 0, 21, 6, false},
        {"collector current 10 A", 0, 10, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::PluginInstance &inst =
            Start(host::Family::Dc, {{IBREAK_B, 1}, {IBREAK_C, 10}, {RFAULT_BE, 0.5}, {RFAULT_CE, 0.25}});
        const bjt::InstanceBlock &b = Block(inst);
        for (int j = 1; j <= 9; ++j) {
            EvaluateAt(inst, Point(inst.UnknownCount(), 0.6, 1.0, c.base_current, c.collector_current),
                       j * 1e-6);
            // Once reached, the fault must hold for the remaining points. The test for 0 is needed
            // because j >= 0 would otherwise be true from the first point on.
            const bool expect = c.latched_at != 0 && j >= c.latched_at;
            EXPECT_EQ(expect && c.base, b.FAULT_IB) << "time point " << j;
            EXPECT_EQ(expect && !c.base, b.FAULT_IC) << "time point " << j;
            EXPECT_EQ(expect && c.base ? 2.0 : 1e-12, BasePath(inst)) << j;
            EXPECT_EQ(expect && !c.base ? 4.0 : 1e-12, CollectorPath(inst)) << j;
        }
    }
}

// Calls LatchFaults on a bare block so that single history samples can be set. 20 and -20 are each
// far above the 1e-6 threshold but sum to 0, so the samples must be combined with their signs
// before the magnitude is compared.
TEST(ModelFaultLatching, OppositeSamplesCancel) {
    bjt::InstanceBlock b{};
    bjt::ResetInstance(b);
    b.param[IBREAK_B].value = 1e-6;
    b.param[IBREAK_C].value = 1e-6;
    b.I_bb_hist[2] = 20.0;
    b.I_bb_hist[3] = -20.0;
    b.I_cc_hist[0] = -5.0;
    b.I_cc_hist[1] = 5.0;
    double values[bjt::kTransientEntries] = {};
    bjt::Stamp st;
    st.value = reinterpret_cast<unsigned char *>(values);
    bjt::LatchFaults(b, st);
    EXPECT_EQ(0, b.FAULT_IB);
    EXPECT_EQ(0, b.FAULT_IC);
    // The array starts at zero, so 1e-12 here also shows that LatchFaults wrote the open path's
    // conductance.
    EXPECT_EQ(1e-12, values[bjt::E_FLT_BE_E_E]);
}

// Unlike the voltage thresholds, TEMPBREAK is compared with its sign: a saved temperature of 0
// exceeds -5 and latches, which a comparison with 5 would not. At a first time of 0 no new point
// begins, so the saved value is still 0 and 19 is not exceeded.
TEST_F(ModelFaultsTest, TemperatureFault) {
    struct Case {
        double tempbreak, first_time;
        bool latched;
    };
    const Case cases[] = {
        {-5, 0.0, true},    // the saved junction temperature starts at 0
        {19, 1e-6, true},   // a first time above 0 saves the initial 20 at once
        {25, 1e-6, false},
        {19, 0.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempbreak << " at " << c.first_time);
        host::PluginInstance &inst = Start(host::Family::Dc, {{TEMPBREAK, c.tempbreak}});
        EvaluateAt(inst, Point(inst.UnknownCount(), 0.6, 1.0), c.first_time);
        EXPECT_EQ(c.latched, Block(inst).FAULT_TEMP);
        // RFAULT_CE is left unset, and the closed path then has the same 1e3 that an RFAULT of 0
        // gives.
        EXPECT_EQ(c.latched ? 1e3 : 1e-12, CollectorPath(inst));
        EXPECT_EQ(1e-12, BasePath(inst));
    }
}

TEST_F(ModelFaultsTest, EachFlagClosesItsPath) {
    struct Case {
        int16_t bjt::InstanceBlock::*flag;
        bool base, collector;
    };
    const Case cases[] = {
        {&bjt::InstanceBlock::FAULT_VBE, true, false},  {&bjt::InstanceBlock::FAULT_IB, true, false},
        {&bjt::InstanceBlock::FAULT_VCE, false, true},  {&bjt::InstanceBlock::FAULT_IC, false, true},
        {&bjt::InstanceBlock::FAULT_TEMP, false, true},
    };
    struct Resistances {
        double be, ce;
        double g_be, g_ce;
    };
    // RFAULT of 0 closes the path with the electrical short's conductance.
    const Resistances resistances[] = {{0.5, 0.25, 2.0, 4.0}, {0.0, 0.0, 1e3, 1e3}};
    for (const Resistances &r : resistances) {
        for (const Case &c : cases) {
            host::PluginInstance &inst =
                Start(host::Family::Transient, {{RFAULT_BE, r.be}, {RFAULT_CE, r.ce}});
            // Set after Start, because initialising clears the flags. The evaluate must then close
            // the path from the flag alone, with no stress present.
            Block(inst).*c.flag = 1;
            EvaluateAt(inst, Point(inst.UnknownCount(), 0.6, 1.0));
            const double g_be = c.base ? r.g_be : 1e-12, g_ce = c.collector ? r.g_ce : 1e-12;
            const double *v = inst.Values();
            // A conductance between two nodes adds g to both diagonal entries and -g to both cross
            // entries. The loop relies on the four collector entries directly following the four
            // base entries in the layout.
            const double expected[] = {g_be, -g_be, -g_be, g_be, g_ce, -g_ce, -g_ce, g_ce};
            for (int k = 0; k < 8; ++k) EXPECT_EQ(expected[k], v[bjt::E_FLT_BE_BX_BX + k]) << k;
        }
    }
    // Two flags of one path give the same entries as either alone.
    host::PluginInstance &both = Start(host::Family::Dc, {{RFAULT_BE, 0.5}});
    // The result must stay 2.0, not 4.0: the flags select the path's conductance and do not add
    // one each.
    Block(both).FAULT_VBE = Block(both).FAULT_IB = 1;
    EvaluateAt(both, Point(both.UnknownCount(), 0.6, 1.0));
    EXPECT_EQ(2.0, BasePath(both));
}

TEST_F(ModelFaultsTest, InitialiseClearsLatchedFaults) {
    host::PluginInstance &inst = Start(host::Family::Dc, {{TEMPBREAK, -5}});
    EvaluateAt(inst, Point(inst.UnknownCount(), 0.6, 1.0));
    // Without a latched fault to begin with, the checks below would pass without showing anything.
    ASSERT_EQ(1, Block(inst).FAULT_TEMP);
    ASSERT_EQ(0, inst.InitialiseWithoutList());
    ASSERT_EQ(0, inst.Setup());
    // Checked before the next evaluate, so the clearing is known to come from initialising and
    // setup.
    EXPECT_EQ(0, Block(inst).FAULT_TEMP);
    EvaluateAt(inst, Point(inst.UnknownCount(), 0.6, 1.0));
    EXPECT_EQ(0, Block(inst).FAULT_TEMP) << "TEMPBREAK is back at 150";
    EXPECT_EQ(1e-12, CollectorPath(inst));
}
