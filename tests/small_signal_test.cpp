// The AC family: pattern at setup, complex entries at every evaluate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "params/instance.h"
#include "tests/boundary_fixture.h"
#include "tests/newton_solver.h"

namespace {

// A hand-written operating point. The values are chosen so that summing in
// any other order than the entry table's changes the result in the last bit.
const char kOperatingPoint[] =
    "QP of BJT-Model by Prof. Velmarund:\n"
    "Ube, Ubc, Uce [V]:\n"
    "0.71\n-4.3\n5\n"
    "I_cc[A], I_bb[A] :\n"
    "0.002\n8e-06\n"
    "Bn, Bi, S_bjt[S] :\n"
    "250\n2\n0.07\n"
    "g_be, g_bc, g_ce, g_fwd [S]:\n"
    "0.26\n2.1\n0.009\n5.8\n"
    "C_be, C_bc, C_ce[F]:\n"
    "3e-09\n5.5e-10\n6.2e-09\n";

// The operating-point quantities that the matrix entries depend on. S follows the conductances
// here, whereas in the file text it comes before them.
struct Operating {
    double g_be, g_bc, g_ce, g_fwd, S, C_be, C_bc, C_ce;
};
// Must repeat the numbers in kOperatingPoint, because ExpectedEntries computes from these while
// the plugin reads the file.
constexpr Operating kFileValues{0.26, 2.1, 0.009, 5.8, 0.07, 3e-09, 5.5e-10, 6.2e-09};

// One complex matrix entry, as EntryOf reads it from two neighbouring doubles.
struct Entry {
    double re, im;
};

// The entry table, operation by operation.
void ExpectedEntries(const Operating &o, double R_b, double frequency, Entry (&e)[13]) {
    // The comparisons are exact, so the same rounded constant is needed here; a more precise 2 pi
    // would change the digits of the imaginary parts.
    const double w = 6.283185308 * frequency;
    // Guard conductance between unknowns 3 and 1 and between 1 and 2. It therefore appears once on
    // the diagonals of 3 and 2 and twice on that of 1, but not between 3 and 2.
    const double g = 1e-12;
    // The parentheses are part of the expectation, since floating-point addition is not
    // associative. Entries 0-2, 3-5 and 6-8 are the rows of unknowns 3, 1 and 2, and the real and
    // imaginary parts of each of these rows sum to zero apart from rounding. That is a quick check
    // after changing a term. Entries 9-12 place 1/R_b between unknowns 0 and 3.
    const Entry table[13] = {
        {(o.g_be + g) + o.g_bc, (o.C_be + o.C_bc) * w},
        {-g - o.g_be, -(w * o.C_be)},
        {-o.g_bc, -(w * o.C_bc)},
        {(-o.S - g) - o.g_be, -(w * o.C_be)},
        {(((o.S + g) + g) + o.g_be) + (o.g_ce + o.g_fwd), (o.C_ce + o.C_be) * w},
        {-g - (o.g_ce + o.g_fwd), -(w * o.C_ce)},
        {o.S - o.g_bc, -(w * o.C_bc)},
        {(-o.S - g) - (o.g_ce + o.g_fwd), -(w * o.C_ce)},
        {(o.g_bc + g) + (o.g_ce + o.g_fwd), (o.C_ce + o.C_bc) * w},
        {1 / R_b, 0.0},
        {-1 / R_b, 0.0},
        {-1 / R_b, 0.0},
        {1 / R_b, 0.0},
    };
    std::memcpy(e, table, sizeof table);
}

// Gives each test an operating-point file of its own and keeps the instances it creates until
// TearDown.
class SmallSignalTest : public BoundaryTest {
  protected:
    void SetUp() override {
        BoundaryTest::SetUp();
        path = ::testing::TempDir() + "ac_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test body can read it. Binary mode keeps the newlines as written.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kOperatingPoint;
    }
    void TearDown() override {
        // Instances are released and destroyed while the base fixture is still up, the reverse of
        // the order in SetUp.
        for (auto &inst : instances) inst->Release();
        instances.clear();
        std::remove(path.c_str());
        BoundaryTest::TearDown();
    }
    // An AC instance after initialise with the list and setup with the path.
    host::PluginInstance &Ac(const std::string &list, const std::string &setup_path) {
        // Names come from the count so far: Q0, Q1 and so on.
        instances.push_back(MakeInstance(host::Family::Ac, "Q" + std::to_string(instances.size())));
        host::PluginInstance &inst = *instances.back();
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
        EXPECT_EQ(0, inst.Initialise(list));
        EXPECT_EQ(0, inst.Setup(setup_path));
        // The reference stays valid when later calls grow the vector, because the vector holds
        // pointers and the instances themselves do not move.
        return inst;
    }
    // Real and imaginary parts alternate: entry 6 is doubles 12 and 13.
    static Entry EntryOf(host::PluginInstance &inst, int k) {
        return {inst.Values()[2 * k], inst.Values()[2 * k + 1]};
    }
    // Equality is exact, without a tolerance, but 0.0 and -0.0 count as equal. At 0 Hz that
    // matters, since -(w * C) gives -0.0.
    static void ExpectEntries(host::PluginInstance &inst, const Entry (&expected)[13], const char *what) {
        for (int k = 0; k < 13; ++k) {
            EXPECT_EQ(expected[k].re, EntryOf(inst, k).re) << what << ", entry " << k;
            EXPECT_EQ(expected[k].im, EntryOf(inst, k).im) << what << ", entry " << k;
        }
    }

    std::string path;
    std::vector<std::unique_ptr<host::PluginInstance>> instances;
};

TEST_F(SmallSignalTest, SetupDeclaresThePatternAndWritesNothingElse) {
    instances.push_back(MakeInstance(host::Family::Ac));
    host::PluginInstance &inst = *instances.back();
    ASSERT_EQ(0, inst.InitialiseWithoutList());
    ASSERT_EQ(4, inst.UnknownCount());
    ASSERT_EQ(13, inst.EntryCount());
    // Marks the 26 value doubles, and then the 13 flags, with recognisable contents, so that a
    // write by Setup would show.
    for (int k = 0; k < 26; ++k) inst.Values()[k] = -3.0;
    std::memset(inst.Flags(), 0x24, 13);
    ASSERT_EQ(0, inst.Setup(path));

    // Entries 0 and 12 share position (3, 3): the pattern lists both, and their contributions have
    // to be added.
    const int32_t rows[13] = {3, 3, 3, 1, 1, 1, 2, 2, 2, 0, 0, 3, 3};
    const int32_t columns[13] = {3, 1, 2, 3, 1, 2, 3, 1, 2, 0, 3, 0, 3};
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(rows[k], inst.Rows()[k]) << k;
        EXPECT_EQ(columns[k], inst.Columns()[k]) << k;
        EXPECT_EQ(0x24, inst.Flags()[k]) << k;
    }
    for (int k = 0; k < 26; ++k) EXPECT_EQ(-3.0, inst.Values()[k]) << k;

    // Evaluate fills the values but must leave the flags alone too.
    ASSERT_EQ(0, inst.Evaluate(1e3));
    for (int k = 0; k < 13; ++k) EXPECT_EQ(0x24, inst.Flags()[k]) << k;
}

TEST_F(SmallSignalTest, EntriesFollowTheSavedOperatingPointForNpnAndPnp) {
    host::PluginInstance &npn = Ac("1", path);
    host::PluginInstance &pnp = Ac("-1", path);
    for (double frequency : {0.0, 1e6}) {
        Entry expected[13];
        ExpectedEntries(kFileValues, 1e-3, frequency, expected);
        ASSERT_EQ(0, npn.Evaluate(frequency));
        ASSERT_EQ(0, pnp.Evaluate(frequency));
        ExpectEntries(npn, expected, frequency == 0.0 ? "npn at 0 Hz" : "npn at 1 MHz");
        // The byte comparison is stricter than ExpectEntries: even the sign of a zero must agree
        // between the two polarities.
        EXPECT_EQ(0, std::memcmp(npn.Values(), pnp.Values(), 26 * sizeof(double))) << frequency;
        for (int k = 0; k < 13 && frequency == 0.0; ++k) EXPECT_EQ(0.0, EntryOf(npn, k).im) << k;
    }
    // At 1 MHz: entry 6 is the transconductance less g_bc, with the
    // collector-base capacitance at 6.283185308 rad per cycle.
    EXPECT_EQ(0.07 - 2.1, EntryOf(npn, 6).re);
    // The values are still those of the last pass of the loop, 1 MHz; this comes to about
    // -3.456e-3.
    EXPECT_EQ(-(6.283185308 * 1e6 * 5.5e-10), EntryOf(npn, 6).im);
}

TEST_F(SmallSignalTest, WithoutAFileOnlyTheGuardsAndTheBaseResistanceRemain) {
    struct Case {
        const char *list;
        double G_b; // 1/RBASE; a base resistance of 0 is a short circuit
    };
    // The last list item is the base resistance. An empty list leaves it at 1e-3, so 1000 S; 50
    // gives 0.02 S; 0 must give the finite 1e9 S instead of a division by zero.
    const Case cases[] = {{"", 1 / 1e-3}, {"1,0,0,0,250,2,1e6,1.35,1e-14,50", 1 / 50.0},
                          {"1,0,0,0,250,2,1e6,1.35,1e-14,0", 1e9}};
    for (const Case &c : cases) {
        // No such file is created, and Ac still expects Setup to return 0.
        host::PluginInstance &inst = Ac(c.list, path + ".missing");
        ASSERT_EQ(0, inst.Evaluate(1e6));
        // Without a file the conductances and capacitances count as zero, so even at 1 MHz no
        // imaginary part remains. Entry 4 keeps two guards, hence 2e-12.
        const Entry expected[13] = {{1e-12, 0}, {-1e-12, 0}, {0, 0},     {-1e-12, 0},   {2e-12, 0},
                                    {-1e-12, 0}, {0, 0},     {-1e-12, 0}, {1e-12, 0},   {c.G_b, 0},
                                    {-c.G_b, 0}, {-c.G_b, 0}, {c.G_b, 0}};
        ExpectEntries(inst, expected, c.list);
    }
}

// The model has no independent source: the residual is zero. Only the first
// two doubles are the model's; whatever the host keeps behind them stays.
TEST_F(SmallSignalTest, EvaluateClearsTheFirstTwoResidualDoublesOnly) {
    host::PluginInstance &inst = Ac("", path);
    const double kept[8] = {7.0, -7.5, 3.25, -1e300, 42.0, 0.5, -6.0, 9e-9};
    for (double frequency : {0.0, 50.0, 1e6}) {
        // Restored before each Evaluate, because the previous one cleared the first two doubles
        // and a later failure to clear them would go unnoticed.
        std::memcpy(inst.Residuals(), kept, sizeof kept);
        ASSERT_EQ(0, inst.Evaluate(frequency));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(k < 2 ? 0.0 : kept[k], inst.Residuals()[k])
                << "double " << k << " at " << frequency << " Hz";
    }
}

TEST_F(SmallSignalTest, BaseResistanceBoundToAHostQuantityFollowsIt) {
    // The quantity is set before the list that names it is read.
    Services().SetQuantity("RB_HOST", 2.0);
    host::PluginInstance &inst = Ac("1,0,0,0,250,2,1e6,1.35,1e-14,RB_HOST", path);
    Entry expected[13];
    ExpectedEntries(kFileValues, 2.0, 1e3, expected);
    ASSERT_EQ(0, inst.Evaluate(1e3));
    ExpectEntries(inst, expected, "RBASE 2");

    // No new Initialise or Setup follows, so Evaluate itself must fetch the changed quantity. The
    // entries move from 0.5 S to 8 S.
    Services().SetQuantity("RB_HOST", 0.125);
    ExpectedEntries(kFileValues, 0.125, 1e3, expected);
    ASSERT_EQ(0, inst.Evaluate(1e3));
    ExpectEntries(inst, expected, "RBASE 0.125");
}

} // namespace

// From a solved DC bias through the operating-point file to the AC entries:
// a base current source, a collector voltage source and a grounded emitter.
TEST_F(SmallSignalTest, AcEntriesCarryTheSolvedDcOperatingPoint) {
    const double kBaseCurrent = 1e-5, kSupply = 5.0, kFrequency = 1e6;
    const double w = 6.283185308 * kFrequency;
    for (const char *type_bjt : {"1", "-1"}) {
        SCOPED_TRACE(std::string("TYPE_BJT ") + type_bjt);
        const std::string list = std::string(type_bjt) + ",1,0,1"; // with diode and dynamics
        // Turns the base current and the supply round for the second polarity.
        const double P = std::atof(type_bjt);
        instances.push_back(MakeInstance(host::Family::Dc, "Qdc"));
        host::PluginInstance &dc = *instances.back();
        ASSERT_EQ(0, dc.Initialise(list));
        ASSERT_EQ(0, dc.Setup());
        auto set_unknowns = [&dc](const std::vector<double> &x) {
            for (int k = 0; k < dc.UnknownCount(); ++k) dc.Unknowns()[k] = x[static_cast<std::size_t>(k)];
        };
        std::vector<double> x(static_cast<std::size_t>(dc.UnknownCount()), 0.0);
        // At each trial point the callback loads the unknowns, evaluates the model and builds the
        // linear system with the external sources. An ASSERT inside it leaves just the callback,
        // not the test.
        const testsolver::NewtonResult solved = testsolver::SolveNewton(
            x, [&](const std::vector<double> &at, testsolver::DenseSystem<double> &system) {
                set_unknowns(at);
                ASSERT_EQ(0, dc.Evaluate(0.0));
                testsolver::AddNewtonStep(testsolver::BlocksOf(dc), at, system);
                testsolver::InjectCurrent(system, 0, P * kBaseCurrent); // BASE
                testsolver::FixUnknown(system, at, 1, 0.0);             // EMITTER
                testsolver::FixUnknown(system, at, 2, P * kSupply);     // COLLECTOR
            });
        ASSERT_TRUE(solved.converged) << "after " << solved.iterations << " iterations";
        // Evaluates once more at the solution, so that the saved operating point belongs to x
        // whichever point the solver tried last.
        set_unknowns(x);
        ASSERT_EQ(0, dc.Evaluate(0.0));
        // Replaces the fixture's hand-written file; the AC instance below must be set up after
        // this, since it reads the same path.
        ASSERT_EQ(0, dc.WriteOperatingPoint(path));
        const bjt::InstanceBlock &op = *reinterpret_cast<bjt::InstanceBlock *>(dc.InstanceBytes());
        ASSERT_GT(op.g_be, 0.0); // forward active: the junction conducts

        host::PluginInstance &ac = Ac(list, path);
        ASSERT_EQ(0, ac.Evaluate(kFrequency));
        // Each quantity as the entries show it, against the DC instance's.
        struct Case {
            const char *what;
            double from_entries, dc;
        };
        // Solves the entries for the quantities. Entry 1 is -g - g_be, so its negated real part
        // less 1e-12 is g_be; entry 6 is S - g_bc, so adding g_bc from entry 2 gives S. Imaginary
        // parts are -w * C.
        const Case cases[] = {
            {"g_be", -EntryOf(ac, 1).re - 1e-12, op.g_be},
            {"g_bc", -EntryOf(ac, 2).re, op.g_bc},
            {"g_ce + g_fwd", -EntryOf(ac, 5).re - 1e-12, op.G_BJT + op.g_fwd},
            {"S", EntryOf(ac, 6).re + -EntryOf(ac, 2).re, op.S_BJT},
            {"C_be", -EntryOf(ac, 1).im / w, op.CBE},
            {"C_bc", -EntryOf(ac, 2).im / w, op.CBC},
            {"C_ce", -EntryOf(ac, 5).im / w, op.CCE},
        };
        for (const Case &c : cases) {
            char ac_digits[32], dc_digits[32];
            // Six significant digits are compared, because the quantities have gone through a text
            // file and, for some, through additions and subtractions that round.
            std::snprintf(ac_digits, sizeof ac_digits, "%.5e", c.from_entries);
            std::snprintf(dc_digits, sizeof dc_digits, "%.5e", c.dc);
            EXPECT_STREQ(dc_digits, ac_digits) << c.what;
        }
    }
}
