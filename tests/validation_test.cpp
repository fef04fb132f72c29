// Range warnings: once per parameter and initialise, from the string table.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "params/instance.h"
#include "params/validate.h"
#include "plugin/handlers.h"
#include "plugin/host_services.h"
#include "resources/strings.h"
#include "tests/boundary_fixture.h"
#include "tests/prefixed_message.h"

namespace {

// One range check: the slot indexes the block's parameters, both bounds are still allowed values,
// and the id, counted from 1, selects the text and the flag warned[id - 1].
struct Range {
    int slot;
    double lower, upper;
    int id;
    const char *text;
};

// Slot order; VEARLY (slot 6) has no check.
const Range kRanges[] = {
    {0, -1, 1, 1, "typ_bjt out of range -1, 1"},
    {1, 0, 1, 2, "typ_fwd out of range 0, 1"},
    {2, 0, 2, 3, "typ_therm out of range 0, 2"},
    {3, 0, 1, 4, "typ_dyn out of range 0, 1"},
    {4, 1, 1e5, 5, "Bn0 out of range 1, 1e5"},
    {5, 0, 100, 6, "Bni out of range 0, 100"},
    {7, 0.1, 10, 7, "m_bjt out of range 0.1, 10"},
    {8, 1e-18, 1e-6, 8, "Is0_bjt out of range 1e-18, 1e-6"},
    {9, 0, 100, 9, "Rbb_bjt out of range 0, 100"},
    {10, 0.1, 10, 10, "m_fd out of range 0.1, 10"},
    {11, 1e-18, 1e-6, 11, "Is0_fd out of range 1e-18, 1e-6"},
    {12, 0, 100, 12, "Rbb_fd out of range 0, 100"},
    {13, -273.15, 448.15, 13, "Tc out of range -273.15, 448.15"},
    {14, -273.15, 448.15, 14, "Tc0 out of range -273.15, 448.15"},
    {15, 0.1, 10, 15, "Ugap out of range 0.1, 10"},
    {16, 1e-3, 1e12, 16, "Uce_br out of range 1m, ..."},
    {17, 1e-3, 1e12, 17, "Ube_br out of range 1m, ..."},
    {18, 1e-6, 1e12, 19, "Ic_br out of range 1e-6, ..."},
    {19, 1e-6, 1e12, 18, "Ib_br out of range 1e-6, ..."},
    {20, 0, 1000, 20, "Tj_br out of range 0, 1000"},
    {21, 1e-3, 1e12, 22, "Rce_br out of range 1m, ..."},
    {22, 1e-3, 1e12, 24, "Rbe_br out of range 1m, ..."},
    {23, 0, 1, 25, "C_th_j out of range 0, ..."},
    {24, 1e-6, 1e12, 26, "R_th_i out of range 1e-6, ..."},
    {25, 0, 1, 27, "C_th_i out of range 0, ..."},
    {26, 1e-6, 1e12, 28, "R_th_c out of range 1e-6, ..."},
    {27, 0, 1, 29, "C_th_a out of range 0, ..."},
    {28, 1e-3, 1e3, 30, "alpha out of range 1e-3, 1e3"},
    {29, 0, 1e12, 31, "A_k out of range 0, ..."},
    {30, 5.7e-12, 1e-6, 32, "sigma out of range 5.7e-12, 1e-6"},
    {31, 0, 1e12, 33, "A_s out of range 0, ..."},
    {32, 0, 1e9, 34, "G_leit out of range 0, 1e9"},
    {33, 0, 1e-6, 37, "C0_be out of range 0, 1e-6"},
    {34, 0.1, 10, 38, "Ud_be out of range 0.1, 10"},
    {35, 0, 2, 39, "alpha_be out of range 0, 2"},
    {36, 0, 1, 40, "delta_be out of range 0, 1"},
    {37, 0, 1e-6, 41, "C0_bc out of range 0, 1e-6"},
    {38, 0.1, 10, 42, "Ud_bc out of range 0.1, 10"},
    {39, 0, 2, 43, "alpha_bc out of range 0, 2"},
    {40, 0, 1, 44, "delta_bc out of range 0, 1"},
    {41, 0, 1e-6, 45, "C0_ce out of range 0, 1e-6"},
    {42, 0.1, 10, 46, "Ud_ce out of range 0.1, 10"},
    {43, 0, 2, 47, "alpha_ce out of range 0, 2"},
    {44, 0, 1, 48, "delta_ce out of range 0, 1"},
    {45, 0, 1, 49, "Tau_be out of range 0, 1"},
    {46, 0, 1, 50, "Tau_bc out of range 0, 1"},
};
// Slots 0 to 46 make 47, less the one without a check. Ids do not follow the slots throughout:
// slots 18 and 19 have ids 19 and 18, and ids 21, 23, 35 and 36 are unused.
static_assert(sizeof kRanges / sizeof kRanges[0] == 46, "46 checks");

constexpr int kVearly = 6;

} // namespace

// ---- the check on a block of the test's own -------------------------------

class ValidationTableTest : public ::testing::Test {
  protected:
    // The checks send warnings and ask for the instance name through the kept callbacks, so these
    // and the name must be in place before a test validates anything.
    void SetUp() override {
        Services().ClearRecords();
        Services().NameInstance(kHandle, "N1");
        bjt::KeepCallbacks(&host::HostServices::Sink, &host::HostServices::Service);
        bjt::ResetInstance(b);
    }
    // Drops the callbacks and the name, so that later tests do not inherit them.
    void TearDown() override {
        bjt::KeepCallbacks(nullptr, nullptr);
        Services().ForgetInstance(kHandle);
    }
    static host::HostServices &Services() { return host::HostServices::Instance(); }
    // Takes a plain function pointer, which the lambdas in the tests convert to because they
    // capture nothing. VEARLY is not in kRanges and keeps its value.
    void SetEverySlot(double (*value_for)(const Range &)) {
        for (const Range &r : kRanges) b.param[r.slot].value = value_for(r);
    }
    // Texts in order of arrival, so comparing the whole vector checks order and count together.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto &m : Services().messages) texts.push_back(m.text);
        return texts;
    }
    // Counts the recorded service calls with operation 4, which the tests take as requests for the
    // instance name.
    long NameRequests() const {
        long n = 0;
        for (const auto &call : Services().calls) n += call.operation == 4;
        return n;
    }

    // A made-up pointer value that the tests use merely as the key under which the host knows the
    // name; they do not dereference it.
    void *const kHandle = reinterpret_cast<void *>(0x7790);
    bjt::InstanceBlock b;
};

TEST_F(ValidationTableTest, EveryWarningGoesOutOncePerInitialiseInTableOrder) {
    std::vector<std::string> all;
    for (const Range &r : kRanges) all.push_back(std::string("N1:  ") + r.text);
    struct Direction {
        const char *what;
        double (*value_for)(const Range &);
    };
    // Both formulas land strictly outside for any bounds in the table. Below: -1 gives -3, 0 gives
    // -1 and 0.1 gives -1. Above: 1 gives 3 and 1e-6 gives 1.000002.
    const Direction directions[] = {
        {"below", [](const Range &r) { return r.lower - std::fabs(r.lower) - 1; }},
        {"above", [](const Range &r) { return r.upper * 2 + 1; }},
    };
    for (const Direction &d : directions) {
        for (int initialise = 0; initialise < 2; ++initialise) {
            // The reset clears the warned flags, which is why the second round must produce the
            // full set of warnings again.
            bjt::ResetInstance(b);
            SetEverySlot(d.value_for);
            // Comes after the reset, which would otherwise undo it. A check on this slot would add
            // a 47th message.
            b.param[kVearly].value = -1e300; // no check
            Services().ClearRecords();
            bjt::ValidateParameters(b, kHandle);
            EXPECT_EQ(all, Texts()) << d.what << ", initialise " << initialise;
            for (const auto &m : Services().messages) EXPECT_EQ(3, m.severity);
            EXPECT_EQ(46, NameRequests()) << "the name is asked for each warning";
            // For example, slot 18 has id 19 and so sets warned[18].
            for (const Range &r : kRanges) EXPECT_EQ(1, b.warned[r.id - 1]) << r.text;
            for (int unused_id : {21, 23, 35, 36}) EXPECT_EQ(0, b.warned[unused_id - 1]);

            Services().ClearRecords();
            // Same block and same bad values without a reset: the flags alone must keep this call
            // silent.
            bjt::ValidateParameters(b, kHandle);
            EXPECT_TRUE(Services().messages.empty()) << d.what << ": warned already";
        }
    }
}

TEST_F(ValidationTableTest, ValuesOnTheBoundsInitialValuesAndNaNPassSilently) {
    // No records are cleared between the four calls, so the one check at the end covers them
    // together.
    bjt::ValidateParameters(b, kHandle); // the initial values
    SetEverySlot([](const Range &r) { return r.lower; });
    bjt::ValidateParameters(b, kHandle);
    SetEverySlot([](const Range &r) { return r.upper; });
    bjt::ValidateParameters(b, kHandle);
    // Comparisons such as < and > are false for NaN, so a check written as below lower or above
    // upper lets it pass. Rewriting it as not within the bounds would start to warn here.
    for (auto &slot : b.param) slot.value = std::numeric_limits<double>::quiet_NaN();
    bjt::ValidateParameters(b, kHandle);
    EXPECT_TRUE(Services().messages.empty());
    for (int16_t flag : b.warned) EXPECT_EQ(0, flag);
}

TEST_F(ValidationTableTest, AParameterThatLeavesTwiceIsReportedOnce) {
    // The value leaves below, returns, leaves below again and then jumps above. Returning into
    // range does not rearm the warning, and both bounds share one flag.
    const double path[] = {-300.0, 20.0, -300.0, 500.0};
    for (double ambient : path) {
        b.param[bjt::slot::TEMPAMB].value = ambient;
        bjt::ValidateParameters(b, kHandle);
    }
    ASSERT_EQ(1u, Services().messages.size());
    EXPECT_EQ("N1:  Tc out of range -273.15, 448.15", Services().messages[0].text);
}

TEST_F(ValidationTableTest, IdWithoutTextSendsNothingButAsksForTheName) {
    // Unused ids, and ids on either side of the table. The name is requested even when there turns
    // out to be no text to send.
    for (int id : {0, 21, 23, 35, 36, 51, -1}) {
        Services().ClearRecords();
        bjt::ReportRangeMessage(kHandle, id, 3);
        EXPECT_TRUE(Services().messages.empty()) << id;
        EXPECT_EQ(1, NameRequests()) << id;
    }
    Services().ClearRecords();
    // A severity other than the 3 that validation uses shows that the argument is passed through.
    bjt::ReportRangeMessage(kHandle, 13, 2);
    ASSERT_EQ(1u, Services().messages.size());
    EXPECT_EQ(2, Services().messages[0].severity) << "the severity as given";
}

TEST_F(ValidationTableTest, StringTable) {
    for (const Range &r : kRanges) EXPECT_STREQ(r.text, bjt::RangeMessageText(r.id)) << r.id;
    // Base current: a text of its own, of the form of the collector current's.
    EXPECT_STREQ("Ib_br out of range 1e-6, ...", bjt::RangeMessageText(18));
    // An id without text yields an empty string rather than a null pointer; EXPECT_STREQ would
    // tell the two apart.
    for (int id : {0, 21, 23, 35, 36, 51, -1, 1000}) EXPECT_STREQ("", bjt::RangeMessageText(id)) << id;
}

// A long instance name gives way to the text: 259 characters hold the
// warning whole, with as much of the name as still fits.
TEST_F(ValidationTableTest, WarningsOfALongInstanceNameKeepTheirTextWhole) {
    const std::string ambient = "Tc out of range -273.15, 448.15"; // 31 characters
    const std::string capacitance = "C0_be out of range 0, 1e-6";   // 26
    // The text is held by reference, so the two strings above must outlive the cases.
    struct Case {
        std::size_t name_length;
        int slot;
        double value;
        const std::string &text;
    };
    // The prefix adds a colon and two blanks, so the name gets 259 - 3 - text length characters:
    // 225 beside the first text and 230 beside the second. A name of 226 with the first text would
    // need 260, so one character of the name has to go.
    const Case cases[] = {
        {2, bjt::slot::TEMPAMB, -300.0, ambient},
        {225, bjt::slot::TEMPAMB, -300.0, ambient}, // just fits: 225 + 3 + 31 = 259
        {226, bjt::slot::TEMPAMB, -300.0, ambient},
        {259, bjt::slot::TEMPAMB, -300.0, ambient}, // the longest name the host delivers
        {230, bjt::slot::C0_BE, 1.0, capacitance},  // just fits
        {231, bjt::slot::C0_BE, 1.0, capacitance},
        {259, bjt::slot::C0_BE, 1.0, capacitance},
    };
    for (const Case &c : cases) {
        const std::string name = DistinctInstanceName(c.name_length);
        Services().NameInstance(kHandle, name);
        Services().ClearRecords();
        // Restores the other parameters and clears the flags, so that the changed slot gives the
        // single warning expected below.
        bjt::ResetInstance(b);
        b.param[c.slot].value = c.value;
        bjt::ValidateParameters(b, kHandle);
        ASSERT_EQ(1u, Services().messages.size()) << c.name_length;
        EXPECT_TRUE(IsPrefixedMessage(Services().messages[0].text, name, c.text))
            << c.text << ", name of " << c.name_length;
    }
}

// ---- through the boundary: validation runs in every evaluate ----------------

class ValidationTest : public BoundaryTest {
  protected:
    // Some tests end with an instance they have already released, so Release has to tolerate a
    // second call. The base fixture goes down last.
    void TearDown() override {
        if (inst) inst->Release();
        inst.reset();
        BoundaryTest::TearDown();
    }
    // The catalogue's default texts as the list, with one slot changed.
    std::string DefaultList(int slot = -1, const std::string &text = std::string()) {
        // Slot -1 matches no position, so the default argument yields the unchanged default list.
        std::string list;
        // The order of these parameters is the order of the list, so a position in it is also the
        // slot number.
        const auto params = Library().OfKind(2);
        for (std::size_t i = 0; i < params.size(); ++i) {
            list += i ? "," : "";
            list += static_cast<int>(i) == slot ? text : params[i].default_text;
        }
        return list;
    }
    // The ASSERTs here leave just this helper; the calling test carries on after a failure.
    // Assigning inst destroys the instance held before.
    void Start(const std::string &list, host::Family family = host::Family::Transient) {
        inst = MakeInstance(family);
        ASSERT_EQ(0, inst->Initialise(list));
        ASSERT_EQ(0, inst->Setup());
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto &m : Services().messages) texts.push_back(m.text);
        return texts;
    }
    std::unique_ptr<host::PluginInstance> inst;
};

TEST_F(ValidationTest, DefaultTextsAndValuesOnTheBoundsPassInEveryFamily) {
    struct Case {
        int slot;
        const char *text;
    };
    // The bounds are given as list texts, so the conversion is tested as well: 5.7p and 1u must
    // not come out below the 5.7e-12 and 1e-6 of the table. VEARLY accepts zero and negative
    // values because it has no check.
    const Case cases[] = {
        {-1, ""},
        {bjt::slot::TYPE_THERM, "2"},
        {bjt::slot::BN0, "1"},
        {bjt::slot::SIGMA_RAD, "5.7p"},
        {bjt::slot::R_THERM_I, "1u"},
        {bjt::slot::TEMPAMB, "-273.15"},
        {bjt::slot::VEARLY, "0"},
        {bjt::slot::VEARLY, "-5"},
    };
    for (host::Family family : {host::Family::Transient, host::Family::Dc, host::Family::Ac}) {
        for (const Case &c : cases) {
            Services().ClearRecords();
            Start(DefaultList(c.slot, c.text), family);
            ASSERT_EQ(0, inst->Evaluate(0.0));
            // A second Evaluate at a later time, since validation runs again there.
            ASSERT_EQ(0, inst->Evaluate(1e-6));
            // The streamed message is evaluated just when the expectation fails, and then there is
            // at least one record, so index 0 exists.
            EXPECT_TRUE(Services().messages.empty())
                << c.text << " in slot " << c.slot << ": " << Services().messages[0].text;
            inst->Release();
        }
    }
}

TEST_F(ValidationTest, OutOfRangeValuesWarnAtTheFirstEvaluateAndAgainAfterANewInitialise) {
    struct Case {
        int slot;
        const char *text;
        const char *warning;
    };
    // The first and last values lie just outside their bounds. C_th_j warns at 2 although its text
    // leaves the upper end open, because the table's limit is 1. The two break currents have
    // crossed ids, so a mix-up would show as the other one's text.
    const Case cases[] = {
        {bjt::slot::TEMPAMB, "-273.16", "Tc out of range -273.15, 448.15"},
        {bjt::slot::C_THERM_J, "2", "C_th_j out of range 0, ..."},
        {bjt::slot::IBREAK_C, "0", "Ic_br out of range 1e-6, ..."},
        {bjt::slot::IBREAK_B, "0", "Ib_br out of range 1e-6, ..."},
        {bjt::slot::SIGMA_RAD, "5.6p", "sigma out of range 5.7e-12, 1e-6"},
    };
    for (const Case &c : cases) {
        const std::string list = DefaultList(c.slot, c.text);
        // One instance serves both rounds, so the second Initialise must itself rearm the warning.
        inst = MakeInstance(host::Family::Transient);
        for (int initialise = 0; initialise < 2; ++initialise) {
            Services().ClearRecords();
            ASSERT_EQ(0, inst->Initialise(list));
            ASSERT_EQ(0, inst->Setup());
            // Three evaluations at 0, 1e-6 and 2e-6 with the same bad value must give one warning
            // between them.
            for (int step = 0; step < 3; ++step) ASSERT_EQ(0, inst->Evaluate(1e-6 * step));
            ASSERT_EQ(1u, Services().messages.size()) << c.text << ", initialise " << initialise;
            EXPECT_EQ(3, Services().messages[0].severity);
            EXPECT_EQ(std::string("N1:  ") + c.warning, Services().messages[0].text);
            inst->Release();
        }
    }
}

TEST_F(ValidationTest, BoundParametersAreCheckedWithTheValueOfThePresentEvaluate) {
    Start(DefaultList()); // TEMPAMB follows TEMP
    ASSERT_EQ(0, inst->Evaluate(0.0));
    EXPECT_TRUE(Services().messages.empty());

    // NaN must neither warn nor use up the one warning, or the 500 below would go unreported.
    Services().SetQuantity("TEMP", std::numeric_limits<double>::quiet_NaN());
    ASSERT_EQ(0, inst->Evaluate(1e-6));
    EXPECT_TRUE(Services().messages.empty()) << "NaN passes";

    Services().SetQuantity("TEMP", 500.0);
    ASSERT_EQ(0, inst->Evaluate(2e-6));
    // Back in range and then out again at 600: the flag set at 500 stays set, so no second message
    // may follow.
    Services().SetQuantity("TEMP", 27.0);
    ASSERT_EQ(0, inst->Evaluate(3e-6));
    Services().SetQuantity("TEMP", 600.0);
    ASSERT_EQ(0, inst->Evaluate(4e-6));
    // Comparing the whole list proves that there was exactly one message over the five
    // evaluations.
    EXPECT_EQ(std::vector<std::string>{"N1:  Tc out of range -273.15, 448.15"}, Texts());
}

TEST_F(ValidationTest, AValueThatASecondSetupReadsIsChecked) {
    Start(DefaultList()); // TEMPAMB follows TEMP
    ASSERT_EQ(0, inst->Evaluate(0.0));
    Services().SetQuantity("TEMP", 500.0);
    // A second Setup without a new Initialise takes in the changed temperature but must stay
    // silent; the warning is due at the next Evaluate.
    ASSERT_EQ(0, inst->Setup());
    EXPECT_TRUE(Services().messages.empty()) << "setup checks nothing";
    ASSERT_EQ(0, inst->Evaluate(1e-6));
    EXPECT_EQ(std::vector<std::string>{"N1:  Tc out of range -273.15, 448.15"}, Texts());
}
