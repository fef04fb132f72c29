// Output quantities by name and by index, through the request entry.
#include <cmath>
#include <limits>

#include "params/instance.h"
#include "tests/boundary_fixture.h"

namespace {

// Runs each test on a fresh DC instance that was initialised without a list. Tests set fields
// directly in the instance block and read them back through the request entry, so what they check
// is the way from a name or selector to a field, not the computation of the values.
class OutputsTest : public BoundaryTest {
  protected:
    void SetUp() override {
        BoundaryTest::SetUp();
        inst = MakeInstance(host::Family::Dc);
        ASSERT_EQ(0, inst->InitialiseWithoutList());
    }
    void TearDown() override {
        inst->Release();
        BoundaryTest::TearDown();
    }
    // Gives the block inside the instance itself, so a field set here is what the next output
    // request reads.
    bjt::InstanceBlock &Block() { return *reinterpret_cast<bjt::InstanceBlock *>(inst->InstanceBytes()); }

    std::unique_ptr<host::PluginInstance> inst;
};

TEST_F(OutputsTest, LookupMatchesWholeNamesOnly) {
    struct Case {
        const char *name;
        double index;
    };
    // Zero is the answer for a name that is not found and cannot be mistaken for an output, as the
    // indices start at 1. Case, blanks and length all count: "TEMPJNC" is not accepted as a short
    // form of "TEMPJNCT".
    const Case cases[] = {
        {"VBE", 1.0},     {"IC", 4.0},      {"ic", 0.0},      {"IC ", 0.0},     {"ICX", 0.0},
        {" IC", 0.0},     {"", 0.0},        {"CHARGE", 33.0}, {"CHARGEX", 0.0}, {"TEMPJNCT", 15.0},
        {"TEMPJNC", 0.0}, {"I_C", 6.0},     {"G_BJT", 11.0},  {"RBASE", 0.0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.index, inst->OutputIndex(c.name)) << '"' << c.name << '"';
}

TEST_F(OutputsTest, LookupOfNullTextWritesZero) {
    // A mark the lookup does not return; it shows that the zero below was written and not just
    // left standing.
    double index = -7.0;
    EXPECT_EQ(0, inst->Request(5, nullptr, nullptr, &index));
    EXPECT_EQ(0.0, index);
}

// The catalogue is the master order: output index = catalogue index + 1.
TEST_F(OutputsTest, EveryCatalogueOutputLooksUpToItsIndex) {
    const std::vector<host::CatalogueItem> outputs = Library().OfKind(3);
    // A library without a catalogue is accepted, so the comparison is skipped and not failed.
    if (outputs.empty()) GTEST_SKIP() << "the library lists no catalogue";
    // Stops the test on a wrong count, because a missing output would otherwise go unnoticed in
    // the loop.
    ASSERT_EQ(33u, outputs.size());
    for (const host::CatalogueItem &item : outputs)
        EXPECT_EQ(item.index + 1.0, inst->OutputIndex(item.name)) << item.name;
}

// Each name reads its own field: every field holds a value of its own.
TEST_F(OutputsTest, EachOutputReadsItsField) {
    using B = bjt::InstanceBlock;
    // Each row sets just one of the two member pointers: real for a double field, flag for a
    // 16-bit field that is read as 0.0 or 1.0.
    struct Case {
        const char *name;
        double B::*real;
        int16_t B::*flag;
    };
    const Case cases[] = {
        {"VBE", &B::VBE, nullptr},         {"VBC", &B::VBC, nullptr},
        {"VCE", &B::VCE, nullptr},         {"IC", &B::IC, nullptr},
        {"IB", &B::IB, nullptr},           {"I_C", &B::I_C, nullptr},
        {"I_B", &B::I_B, nullptr},         {"B_N", &B::B_N, nullptr},
        {"B_I", &B::B_I, nullptr},         {"S_BJT", &B::S_BJT, nullptr},
        {"G_BJT", &B::G_BJT, nullptr},     {"CBE", &B::CBE, nullptr},
        {"CBC", &B::CBC, nullptr},         {"CCE", &B::CCE, nullptr},
        {"TEMPJNCT", &B::TEMPJNCT, nullptr}, {"TEMPINTR", &B::TEMPINTR, nullptr},
        {"TEMPC", &B::TEMPC, nullptr},     {"PEL", &B::PEL, nullptr},
        {"PCOND", &B::PCOND, nullptr},     {"PCONV", &B::PCONV, nullptr},
        {"PRAD", &B::PRAD, nullptr},       {"E_SWITCH", &B::E_SWITCH, nullptr},
        {"P_SWITCH", &B::P_SWITCH, nullptr}, {"E_TOT", &B::E_TOT, nullptr},
        {"P_TOT", &B::P_TOT, nullptr},     {"DELTA_T", &B::DELTA_T, nullptr},
        {"STEP_CLOCK", nullptr, &B::STEP_CLOCK}, {"FAULT_VCE", nullptr, &B::FAULT_VCE},
        {"FAULT_VBE", nullptr, &B::FAULT_VBE},   {"FAULT_IC", nullptr, &B::FAULT_IC},
        {"FAULT_IB", nullptr, &B::FAULT_IB},     {"FAULT_TEMP", nullptr, &B::FAULT_TEMP},
        {"CHARGE", nullptr, &B::CHARGE},
    };
    // Neighbouring fields that are no outputs must not show through either.
    B &b = Block();
    // Outside the range of values given to the outputs, so a read that slips to one of these
    // neighbours is seen.
    b.Ube_old = b.Uce_old = b.I_x_fd = b.P_el = b.Tj_old = -1.0;
    // Row i gets 100.25 + i, which a double holds exactly. All fields are filled before the first
    // is read, so a name that leads to another row's field returns a wrong number and not a
    // leftover.
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (cases[i].real) b.*cases[i].real = 100.0 + static_cast<double>(i) + 0.25;

    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        if (c.real) {
            EXPECT_EQ(100.0 + static_cast<double>(i) + 0.25, inst->Output(c.name)) << c.name;
            continue;
        }
        // A flag reads exactly 0.0 before and 1.0 after it is set, and no
        // other flag moves with it.
        for (const Case &other : cases) {
            if (!other.flag) continue;
            EXPECT_EQ(0.0, inst->Output(other.name)) << c.name << ' ' << other.name;
        }
        b.*c.flag = 1;
        EXPECT_EQ(1.0, inst->Output(c.name)) << c.name;
        // Cleared again because the next flag's round begins by expecting all flags at 0.0.
        b.*c.flag = 0;
    }
}

TEST_F(OutputsTest, SelectorTruncatesToSixteenBitIndexAndRangeIsChecked) {
    const double inf = std::numeric_limits<double>::infinity();
    bjt::InstanceBlock &b = Block();
    // Sets outputs 1, 33 and 26: the first, the last and one in between, so that a good selector
    // can be told by its value.
    b.VBE = 0.625;
    b.CHARGE = 1;
    b.DELTA_T = 3.5e-9;
    struct Case {
        double selector;
        int result;
        double value;
    };
    // The selector is cut to a 32-bit integer, then its low 16 bits are taken as a signed index,
    // which must lie in 1 to 33. So 65537 = 0x10001 gives index 1 and reads VBE, while 32769 =
    // 0x8001 gives -32767 and is refused. Values outside 32 bits, infinities and NaN are refused
    // before their low bits can matter.
    const Case cases[] = {
        {1.0, 0, 0.625},
        {1.9999, 0, 0.625},
        {33.9, 0, 1.0},              // truncated: CHARGE
        {26.0, 0, 3.5e-9},
        {0.99, 28194, 0.0},          // index 0
        {0.0, 28194, 0.0},
        {-0.5, 28194, 0.0},          // toward zero: index 0
        {34.0, 28194, 0.0},
        {-1.0, 28194, 0.0},
        {65537.0, 0, 0.625},         // low 16 bits: 1
        {-65535.0, 0, 0.625},        // 0xFFFF0001: low 16 bits 1
        {65536.0 + 33.0, 0, 1.0},
        {32768.0 + 1.0, 28194, 0.0}, // low 16 bits read as signed: negative
        {2147483647.0, 28194, 0.0},  // 0x7FFFFFFF: low 16 bits -1
        {-2147483648.0 + 1.0, 0, 0.625},
        {2147483648.0 + 1.0, 28194, 0.0}, // beyond 32 bits, whatever its low bits
        {4294967297.0, 28194, 0.0},
        {-2147483649.0, 28194, 0.0},
        {1e10, 28194, 0.0},
        {-1e300, 28194, 0.0},
        {inf, 28194, 0.0},
        {-inf, 28194, 0.0},
        {std::nan(""), 28194, 0.0},
    };
    for (const Case &c : cases) {
        // A refused selector still writes 0.0, so this mark must be gone in each case, unlike
        // after a failed frame.
        double out = -7.0;
        EXPECT_EQ(c.result, inst->ReadOutput(c.selector, &out)) << c.selector;
        EXPECT_EQ(c.value, out) << c.selector;
    }
}

TEST_F(OutputsTest, FailedFrameLeavesTheOutputDoubleUnwritten) {
    Block().VBE = 0.625;
    double out = -7.0;
    // With the solution handle unlockable the request ends before it touches the output; a missing
    // handle does the same with a result code of its own.
    Handles().FailNextLock(inst->solution_handle());
    EXPECT_EQ(28003, inst->ReadOutput(1.0, &out));
    EXPECT_EQ(-7.0, out);

    inst->Record()->solution = nullptr;
    EXPECT_EQ(28195, inst->ReadOutput(1.0, &out));
    EXPECT_EQ(-7.0, out);
    // The handle is put back to show that neither failure has changed the instance: the same
    // request now succeeds.
    inst->Record()->solution = inst->solution_handle();
    EXPECT_EQ(0, inst->ReadOutput(1.0, &out));
    EXPECT_EQ(0.625, out);
}

} // namespace
