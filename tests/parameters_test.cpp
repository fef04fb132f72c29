// The parameter list at initialise, binding at setup, refresh at evaluate and
// release: through the boundary, and the binding's corner cases directly.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "params/instance.h"
#include "plugin/handlers.h"
#include "plugin/host_services.h"
#include "tests/boundary_fixture.h"
#include "tests/prefixed_message.h"

namespace {

// What a slot holds after initialise when the list gives it no token.
const double kInitialValues[bjt::kParamCount] = {
    1,     0,    0,    0,       250, 2,    1e6,   1.35, 1e-14, 1e-3, 1.35, 1e-14,
    1e-3,  20,   20,   1.1,     2000, 100, 1000,  10,   150,   1e-3, 1e-3, 1,
    1e-3,  1,    1,    1,       1e-3, 100, 5.7e-12, 100, 0,    1e-10, 0.6, 0.5,
    0.6,   1e-11, 0.6, 0.5,     0.1,  1e-10, 0.6, 0.5,  0.4,   1e-9,  1e-9,
};

// Message texts are compared byte for byte, line break and blanks included.
const char kNoMemory[] = "Cannot allocate memory !\n Please check the UDC !";
const char kOverlong[] = "Parameterliste des UDC corrupt!";

// The text sent when a name cannot be looked up. It carries the instance name inside the sentence
// and so, unlike the other messages, has no "N1:  " in front.
std::string ImportMessage(const std::string &name, const std::string &instance) {
    return "Cannot import value <" + name + "> of model <" + instance + "> !";
}

// Puts commas between the pieces only, so 47 pieces give 46 commas, and an empty piece shows as
// two commas in a row or as one at an end of the list.
std::string Join(const std::vector<std::string> &pieces) {
    std::string list;
    for (std::size_t i = 0; i < pieces.size(); ++i) list += (i ? "," : "") + pieces[i];
    return list;
}

// 47 numbers; TEMPAMB a number too.
std::vector<std::string> NumberPieces() {
    // The value 1 differs from most initial values, so a slot that the list failed to fill can be
    // seen.
    std::vector<std::string> pieces(bjt::kParamCount, "1");
    pieces[bjt::slot::TEMPAMB] = "25";
    return pieces;
}

} // namespace

// Keeps every instance that a test makes and releases them all at the end, so a test can make one
// per case without cleaning up. The tests watch three things: the slots in the instance block, the
// service calls the host recorded, and the messages it was sent.
class ParameterTest : public BoundaryTest {
  protected:
    void TearDown() override {
        // Instances are released and destroyed while the base fixture is still up; its own
        // teardown comes last.
        for (auto &inst : instances_) inst->Release();
        instances_.clear();
        BoundaryTest::TearDown();
    }
    host::PluginInstance &Make(host::Family family = host::Family::Transient,
                               const std::string &name = "N1") {
        // The vector holds pointers, so a reference returned earlier stays valid when later calls
        // make the vector grow.
        instances_.push_back(MakeInstance(family, name));
        return *instances_.back();
    }
    static bjt::InstanceBlock &Block(host::PluginInstance &inst) {
        return *reinterpret_cast<bjt::InstanceBlock *>(inst.InstanceBytes());
    }
    // The host-service calls of operations 0 and 1, in order.
    std::vector<host::ServiceCall> QuantityCalls() {
        std::vector<host::ServiceCall> calls;
        for (const auto &call : Services().calls)
            if (call.operation == 0 || call.operation == 1) calls.push_back(call);
        return calls;
    }
    std::vector<std::unique_ptr<host::PluginInstance>> instances_;
};

TEST_F(ParameterTest, InitialiseWithoutListSetsInitialValuesWhateverTheBlockHeld) {
    host::PluginInstance &inst = Make();
    // A pattern that is neither zero nor an initial value, so a field which initialise does not
    // set keeps it and can be recognised.
    std::memset(inst.InstanceBytes(), 0xA5, host::PluginInstance::kInstanceBlockBytes);
    ASSERT_EQ(0, inst.InitialiseWithoutList());
    const bjt::InstanceBlock &b = Block(inst);
    for (int i = 0; i < bjt::kParamCount; ++i) {
        EXPECT_EQ(1, b.param[i].is_const) << "slot " << i;
        EXPECT_EQ(kInitialValues[i], b.param[i].value) << "slot " << i;
        EXPECT_EQ(nullptr, b.param_name[i]) << "slot " << i;
        // Built from the same byte pattern as the block. Initialise is expected to leave the
        // identifiers alone, so nothing may use them before a lookup has succeeded.
        int32_t untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);
        EXPECT_EQ(untouched, b.param[i].qty_id[0]) << "qty_id keeps what the block held, slot " << i;
    }
    // Not the catalogue's default texts "1" and "TEMP".
    EXPECT_EQ(0.0, b.param[bjt::slot::TYPE_DYN].value);
    EXPECT_EQ(20.0, b.param[bjt::slot::TEMPAMB].value);
    for (int16_t flag : b.warned) EXPECT_EQ(0, flag);
    EXPECT_EQ(20.0, b.TEMPJNCT);
    EXPECT_EQ(0, b.FAULT_VCE);
    EXPECT_TRUE(Services().messages.empty());
}

TEST_F(ParameterTest, InitialiseWritesTheCountsOfEachFamily) {
    struct Case {
        host::Family family;
        uint16_t internal_count, entry_count;
    };
    for (const Case &c : {Case{host::Family::Transient, 21, 85}, Case{host::Family::Dc, 13, 53},
                          Case{host::Family::Ac, 1, 13}}) {
        host::PluginInstance &inst = Make(c.family);
        InterfaceRecord *rec = inst.Record();
        // Filled with ones beforehand, so the counts and the zero expected below must have been
        // written by this initialise. The host's field gets another mark, which has to survive.
        rec->internal_count = rec->entry_count = rec->unused_6 = 0xFFFF;
        rec->host_0 = 0x1234;
        ASSERT_EQ(0, inst.Initialise("1,0"));
        EXPECT_EQ(c.internal_count, inst.Record()->internal_count);
        EXPECT_EQ(c.entry_count, inst.Record()->entry_count);
        EXPECT_EQ(0, inst.Record()->unused_6);
        EXPECT_EQ(0x1234, inst.Record()->host_0) << "the host's bytes";
    }
}

TEST_F(ParameterTest, TemperatureOutputsStartAtTheInitialAmbientNotTheListsValue) {
    host::PluginInstance &inst = Make();
    std::vector<std::string> pieces = NumberPieces();
    pieces[bjt::slot::TEMPAMB] = "50";
    ASSERT_EQ(0, inst.Initialise(Join(pieces)));
    EXPECT_EQ(50.0, Block(inst).param[bjt::slot::TEMPAMB].value);
    // The temperature outputs are set from the initial ambient of 20; the 50 from the list reaches
    // the slot but not these fields.
    EXPECT_EQ(20.0, Block(inst).TEMPJNCT);
    EXPECT_EQ(20.0, Block(inst).TEMPINTR);
    EXPECT_EQ(20.0, Block(inst).TEMPC);
}

TEST_F(ParameterTest, FourteenPiecesEndingInTempBindAmbientToTheHost) {
    host::PluginInstance &inst = Make();
    // Thirteen numbers and one name. The suffix in "2m" and "5m" counts here, giving 2e-3 and
    // 5e-3, while the operating-point reader ignores such a suffix.
    ASSERT_EQ(0, inst.Initialise("-1,1,2,1,300,3,2e5,1.2,2e-14,2m,1.1,3e-14,5m,TEMP"));
    const bjt::InstanceBlock &b = Block(inst);
    const double taken[13] = {-1, 1, 2, 1, 300, 3, 2e5, 1.2, 2e-14, 2e-3, 1.1, 3e-14, 5e-3};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(1, b.param[i].is_const) << i;
        EXPECT_EQ(taken[i], b.param[i].value) << i;
    }
    // Zero marks a slot that gets its value from the host; the stored name is what setup looks up.
    EXPECT_EQ(0, b.param[13].is_const);
    ASSERT_NE(nullptr, b.param_name[13]);
    EXPECT_STREQ("TEMP", b.param_name[13]);
    EXPECT_EQ(20.0, b.param[13].value) << "the initial value until setup";
    for (int i = 14; i < bjt::kParamCount; ++i) {
        EXPECT_EQ(1, b.param[i].is_const) << i;
        EXPECT_EQ(kInitialValues[i], b.param[i].value) << i;
    }

    // Drops what initialise recorded, so the two calls counted below belong to setup alone.
    Services().ClearRecords();
    ASSERT_EQ(0, inst.Setup());
    const auto calls = QuantityCalls();
    // One lookup, then one read with the two identifiers that the lookup gave and the slot now
    // keeps.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].operation);
    EXPECT_EQ("TEMP", calls[0].name);
    EXPECT_EQ(1, calls[1].operation);
    EXPECT_EQ(b.param[13].qty_id[0], calls[1].in[0]);
    EXPECT_EQ(b.param[13].qty_id[1], calls[1].in[1]);
    EXPECT_EQ(static_cast<int32_t>(host::kQuantityCheck), b.param[13].qty_id[1]);
    // The value the host holds for TEMP replaces the initial 20.
    EXPECT_EQ(27.0, b.param[13].value);
    EXPECT_EQ(0, b.param[13].is_const);
    EXPECT_TRUE(Services().messages.empty());
}

TEST_F(ParameterTest, EmptyPiecesKeepTheirSlotAndStillCount) {
    struct Case {
        const char *list;
        int slot;
        double value;
    };
    // Pieces are counted by their commas. In "-1,,2" the empty second piece leaves slot 1 as it
    // was and the 2 goes to slot 2. In ",,,,7" four empty pieces come first, so the 7 goes to slot
    // 4. An empty list is one empty piece and changes nothing.
    const Case cases[] = {
        {"-1,,2", bjt::slot::TYPE_THERM, 2},  // the third piece goes to slot 2
        {",,,,7", bjt::slot::BN0, 7},
        {"", bjt::slot::TYPE_BJT, 1},         // one empty piece
        {",", bjt::slot::TYPE_FWD, 0},        // two
    };
    for (const Case &c : cases) {
        host::PluginInstance &inst = Make();
        ASSERT_EQ(0, inst.Initialise(c.list));
        const bjt::InstanceBlock &b = Block(inst);
        EXPECT_EQ(c.value, b.param[c.slot].value) << c.list;
        for (int i = 0; i < bjt::kParamCount; ++i) {
            EXPECT_EQ(1, b.param[i].is_const) << c.list << " slot " << i;
            EXPECT_EQ(nullptr, b.param_name[i]) << c.list << " slot " << i;
            // Slot 0 is left out for the list that starts with -1, as it takes that number and not
            // its initial value.
            if (i != c.slot && !(c.list[0] == '-' && i == 0)) {
                EXPECT_EQ(kInitialValues[i], b.param[i].value) << c.list << " slot " << i;
            }
        }
    }
    EXPECT_TRUE(Services().messages.empty());
}

TEST_F(ParameterTest, TheListIsSplitInPlace) {
    host::PluginInstance &inst = Make();
    ASSERT_EQ(0, inst.Initialise("1,,TEMP"));
    const std::vector<char> &buffer = inst.ListBuffer();
    // Each comma has become a NUL in the host's own buffer, so the list can be used once only. The
    // length 8 is given because the expected text contains NULs: one digit, two former commas,
    // four letters and the terminator.
    EXPECT_EQ(std::string("1\0\0TEMP\0", 8), std::string(buffer.begin(), buffer.end()));
}

TEST_F(ParameterTest, FortySevenPiecesAreTakenAndMoreAreReportedOnce) {
    {
        // Exactly as many pieces as there are slots: the last one still arrives and no message is
        // sent.
        host::PluginInstance &inst = Make();
        ASSERT_EQ(0, inst.Initialise(Join(NumberPieces())));
        EXPECT_TRUE(Services().messages.empty());
        EXPECT_EQ(25.0, Block(inst).param[bjt::slot::TEMPAMB].value);
        EXPECT_EQ(1.0, Block(inst).param[bjt::slot::TAU_BC].value);
    }
    struct Case {
        std::string list;
        const char *what;
    };
    std::vector<std::string> sixty = NumberPieces();
    // Thirteen names after the 47 numbers. Stored past the last slot they would overwrite other
    // memory, and setup would try to look them up.
    for (int i = 0; i < 13; ++i) sixty.push_back("EXTRA" + std::to_string(i));
    // A trailing comma is enough to exceed the limit, because the empty piece after it counts as
    // the 48th.
    for (const Case &c : {Case{Join(NumberPieces()) + ",", "48 pieces, the last empty"},
                          Case{Join(sixty), "60 pieces, names past the last slot"}}) {
        Services().ClearRecords();
        host::PluginInstance &inst = Make();
        ASSERT_EQ(0, inst.Initialise(c.list)) << c.what;
        // One message however many pieces are too many, with severity 2, and initialise still
        // succeeds with the first 47 taken.
        ASSERT_EQ(1u, Services().messages.size()) << c.what;
        EXPECT_EQ(2, Services().messages[0].severity) << c.what;
        EXPECT_EQ(std::string("N1:  ") + kOverlong, Services().messages[0].text) << c.what;
        const bjt::InstanceBlock &b = Block(inst);
        for (int i = 0; i < bjt::kParamCount; ++i) {
            EXPECT_EQ(1, b.param[i].is_const) << c.what << " slot " << i;
            EXPECT_EQ(i == bjt::slot::TEMPAMB ? 25.0 : 1.0, b.param[i].value) << c.what << " slot " << i;
        }
        Services().ClearRecords();
        ASSERT_EQ(0, inst.Setup());
        EXPECT_TRUE(QuantityCalls().empty()) << c.what << ": nothing past slot 46 is looked up";
    }
}

TEST_F(ParameterTest, NamesAreStoredExactlyAndLookedUpAsStored) {
    // Blanks are kept; texts the parser does not take are names too.
    for (const char *name : {" TEMP", "TEMP ", "1kOhm", "1 k", "10mm", "nan", "temp"}) {
        Services().ClearRecords();
        host::PluginInstance &inst = Make();
        // Four numbers fill slots 0 to 3, so the name falls into BN0, slot 4.
        const std::string list = std::string("1,0,0,0,") + name;
        ASSERT_EQ(0, inst.Initialise(list));
        const bjt::InstanceBlock &b = Block(inst);
        ASSERT_NE(nullptr, b.param_name[bjt::slot::BN0]) << name;
        EXPECT_STREQ(name, b.param_name[bjt::slot::BN0]);
        EXPECT_EQ(0, b.param[bjt::slot::BN0].is_const) << name;

        ASSERT_EQ(0, inst.Setup());
        const auto calls = QuantityCalls();
        // The only call is the lookup. Without identifiers from the host there is nothing that
        // could be read.
        ASSERT_EQ(1u, calls.size()) << name << ": looked up, and not read after the failed lookup";
        EXPECT_EQ(0, calls[0].operation);
        EXPECT_EQ(name, calls[0].name);
        ASSERT_EQ(1u, Services().messages.size()) << name;
        EXPECT_EQ(3, Services().messages[0].severity);
        EXPECT_EQ(ImportMessage(name, "N1"), Services().messages[0].text) << "no instance prefix";
    }
}

// A name the host does not know sends the import message at every setup.
// Never found since initialise, the slot keeps its present value as a
// constant: it is never read with identifiers the host did not give. Found at
// an earlier setup, it keeps the host's identifiers and goes on reading them.
TEST_F(ParameterTest, UnknownNameStaysConstantUntilFoundAndThenKeepsTheHostsIdentifiers) {
    // kNone leaves the host's table untouched, kFindable gives GAIN a value that lookup finds, and
    // kNotFindable gives it a value but makes the lookup fail, so that only a reader with earlier
    // identifiers can still get it.
    enum class Offer { kNone, kFindable, kNotFindable }; // how the host offers GAIN
    struct Step {
        const char *what;
        bool initialise_again; // release, then initialise with the same list
        Offer offer;
        bool reads; // the slot is read from the host at setup and at evaluate
    };
    const Step steps[] = {
        {"unknown to the host", false, Offer::kNone, false},
        {"still unknown at the next setup", false, Offer::kNone, false},
        {"known", false, Offer::kFindable, true},
        {"missing after it was found", false, Offer::kNotFindable, true},
        {"missing at a second setup in a row", false, Offer::kNotFindable, true},
        {"found again", false, Offer::kFindable, true},
        {"missing after a new initialise", true, Offer::kNotFindable, false},
        {"found after the new initialise", false, Offer::kFindable, true},
    };
    const char kList[] = "1,0,0,0,GAIN";
    host::PluginInstance &inst = Make();
    ASSERT_EQ(0, inst.Initialise(kList));
    // Refers into the instance block and is used across release and initialise, so it shows each
    // change without being fetched again.
    bjt::ParamSlot &gain = Block(inst).param[bjt::slot::BN0];
    // Made-up identifiers, set after initialise. A read that used them would show that setup
    // trusted identifiers which no lookup had filled in.
    gain.qty_id[0] = 12345; // what the block happened to hold
    gain.qty_id[1] = 678;
    double host_value = 300.0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.initialise_again) {
            ASSERT_EQ(0, inst.Release());
            ASSERT_EQ(0, inst.Initialise(kList));
        }
        // Goes up with each step, so a value kept from an earlier step cannot pass for a fresh
        // one: the third step offers 330 at setup and 335 at evaluate.
        host_value += 10.0;
        if (step.offer != Offer::kNone) {
            Services().SetQuantity("GAIN", host_value);
            Services().SetQuantityFindable("GAIN", step.offer == Offer::kFindable);
        }
        // Taken before setup, since this is the value an unbound slot must still hold after setup
        // and after evaluate. Right after a new initialise it is the slot's initial value again.
        const double constant = gain.value;

        Services().ClearRecords();
        ASSERT_EQ(0, inst.Setup());
        auto calls = QuantityCalls();
        // A setup that binds or stays bound makes a lookup and a read; one that never found the
        // name makes the lookup alone.
        ASSERT_EQ(step.reads ? 2u : 1u, calls.size());
        EXPECT_EQ(0, calls[0].operation);
        EXPECT_EQ("GAIN", calls[0].name);
        if (step.reads) {
            EXPECT_EQ(1, calls[1].operation);
            EXPECT_EQ(gain.qty_id[0], calls[1].in[0]);
            EXPECT_EQ(host::kQuantityCheck, calls[1].in[1]) << "identifiers the host gave";
        }
        // The message depends on this setup's lookup alone. A slot that was found earlier sends it
        // too, yet goes on being read.
        if (step.offer == Offer::kFindable) {
            EXPECT_TRUE(Services().messages.empty());
        } else {
            ASSERT_EQ(1u, Services().messages.size());
            EXPECT_EQ(3, Services().messages[0].severity);
            EXPECT_EQ(ImportMessage("GAIN", "N1"), Services().messages[0].text);
        }
        // A constant slot still keeps its name, so the next setup can look it up again and bind
        // it.
        EXPECT_EQ(step.reads ? 0 : 1, gain.is_const);
        EXPECT_EQ(step.reads ? host_value : constant, gain.value);
        EXPECT_STREQ("GAIN", Block(inst).param_name[bjt::slot::BN0]) << "kept for the next setup";

        // Changes the value between setup and evaluate, so the check at the end can tell a new
        // read from the value setup stored.
        if (step.offer != Offer::kNone) Services().SetQuantity("GAIN", host_value + 5.0);
        Services().ClearRecords();
        ASSERT_EQ(0, inst.Evaluate(0.0));
        calls = QuantityCalls();
        // Evaluate never repeats the lookup; it reads with the kept identifiers or makes no call
        // at all.
        ASSERT_EQ(step.reads ? 1u : 0u, calls.size());
        if (step.reads) {
            EXPECT_EQ(host::kQuantityCheck, calls[0].in[1]);
        }
        EXPECT_EQ(step.reads ? host_value + 5.0 : constant, gain.value);
    }
}

TEST_F(ParameterTest, BindingAndRefreshReadTheBoundSlotsInSlotOrder) {
    Services().SetQuantity("GAIN", 300.0);
    host::PluginInstance &inst = Make();
    std::vector<std::string> pieces = NumberPieces();
    pieces[bjt::slot::TEMPAMB] = "TEMP";
    pieces[bjt::slot::BN0] = "GAIN";
    ASSERT_EQ(0, inst.Initialise(Join(pieces)));
    const bjt::InstanceBlock &b = Block(inst);

    Services().ClearRecords();
    ASSERT_EQ(0, inst.Setup());
    auto calls = QuantityCalls();
    // Lookup and read alternate slot by slot: GAIN is looked up and read before TEMP is looked up.
    // Slot order decides this, BN0 (4) before TEMPAMB (13).
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(0, calls[0].operation);
    EXPECT_EQ("GAIN", calls[0].name);
    EXPECT_EQ(1, calls[1].operation);
    EXPECT_EQ(b.param[bjt::slot::BN0].qty_id[0], calls[1].in[0]);
    EXPECT_EQ(0, calls[2].operation);
    EXPECT_EQ("TEMP", calls[2].name);
    EXPECT_EQ(1, calls[3].operation);
    EXPECT_EQ(b.param[bjt::slot::TEMPAMB].qty_id[0], calls[3].in[0]);
    EXPECT_EQ(300.0, b.param[bjt::slot::BN0].value);
    EXPECT_EQ(27.0, b.param[bjt::slot::TEMPAMB].value);

    // Every evaluate reads each bound slot once, in slot order, and nothing else.
    for (double gain : {310.0, 320.0}) {
        // New values for each round, 310 and 31, then 320 and 32, so each evaluate has to fetch
        // both again.
        Services().SetQuantity("GAIN", gain);
        Services().SetQuantity("TEMP", gain / 10);
        Services().ClearRecords();
        ASSERT_EQ(0, inst.Evaluate(0.0));
        calls = QuantityCalls();
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(1, calls[0].operation);
        EXPECT_EQ(b.param[bjt::slot::BN0].qty_id[0], calls[0].in[0]);
        EXPECT_EQ(b.param[bjt::slot::BN0].qty_id[1], calls[0].in[1]);
        EXPECT_EQ(1, calls[1].operation);
        EXPECT_EQ(b.param[bjt::slot::TEMPAMB].qty_id[0], calls[1].in[0]);
        EXPECT_EQ(gain, b.param[bjt::slot::BN0].value);
        EXPECT_EQ(gain / 10, b.param[bjt::slot::TEMPAMB].value);
    }
    EXPECT_TRUE(Services().messages.empty());
}

// Refresh visits the slots from the first bound one to the last, so the
// list's ends, a slot that setup leaves constant and no bound slot at all
// are the cases to get right.
TEST_F(ParameterTest, EvaluateReadsEveryBoundSlotAndNoOther) {
    struct Case {
        std::vector<int> named;    // slots given a quantity name
        // This slot is left constant by setup and must be missing from the calls of evaluate, even
        // where it is the first or the last named slot.
        int unknown;               // a named slot whose name the host does not know, or -1
        std::vector<int> bound;    // what setup leaves bound
    };
    // Slots 0 and 46 are the two ends of the list, and 4, 13 and 40 leave gaps between bound
    // slots. With {0, 46} and one name unknown, the range to visit shrinks from one end; with slot
    // 13 alone and unknown, nothing is left to visit.
    const Case cases[] = {
        {{}, -1, {}},           {{0}, -1, {0}},          {{46}, -1, {46}},
        {{0, 46}, -1, {0, 46}}, {{4, 13, 40}, -1, {4, 13, 40}},
        {{0, 46}, 46, {0}},     {{0, 46}, 0, {46}},      {{13}, 13, {}},
    };
    int case_number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << case_number);
        // Names of this case alone: a name an earlier case made known stays known.
        auto name = [&](int s) { return "C" + std::to_string(case_number) + "_" + std::to_string(s); };
        // The lambda holds the counter by reference, so all names of this case are built after
        // this line with the same number: the first case has "C1_0", although its trace says case
        // 0.
        ++case_number;
        std::vector<std::string> pieces = NumberPieces();
        for (int s : c.named) {
            pieces[static_cast<std::size_t>(s)] = name(s);
            // The unknown name is not given to the host, so its lookup fails.
            if (s != c.unknown) Services().SetQuantity(name(s), 100.0 + s);
        }
        host::PluginInstance &inst = Make();
        ASSERT_EQ(0, inst.Initialise(Join(pieces)));
        ASSERT_EQ(0, inst.Setup());
        // Setup saw 100 + s. With 200 + s set now, the values checked below can only come from the
        // evaluate that follows.
        for (int s : c.bound) Services().SetQuantity(name(s), 200.0 + s);
        Services().ClearRecords();
        ASSERT_EQ(0, inst.Evaluate(0.0));
        const auto calls = QuantityCalls();
        const bjt::InstanceBlock &b = Block(inst);
        // The calls must match the bound slots one for one and in rising order; the loop relies on
        // the equal count to index both.
        ASSERT_EQ(c.bound.size(), calls.size());
        for (std::size_t k = 0; k < c.bound.size(); ++k) {
            const bjt::ParamSlot &slot = b.param[c.bound[k]];
            EXPECT_EQ(1, calls[k].operation);
            EXPECT_EQ(slot.qty_id[0], calls[k].in[0]) << "slot " << c.bound[k];
            EXPECT_EQ(200.0 + c.bound[k], slot.value) << "slot " << c.bound[k];
        }
    }
}

// The import message is built to its full length; a prefixed message keeps
// its text whole and shortens a long instance name instead.
TEST_F(ParameterTest, ImportMessageIsWholeAndPrefixedMessagesShortenALongName) {
    // Long enough for the host to cut it, so the expected text has to use the delivered 259
    // characters and not the full name.
    const std::string long_name = DistinctInstanceName(300); // the host delivers 259 of them
    const std::string delivered = long_name.substr(0, 259);
    const std::string long_token(400, 'Q');
    host::PluginInstance &inst = Make(host::Family::Transient, long_name);
    ASSERT_EQ(0, inst.Initialise("1,0,0,0," + long_token));
    Services().ClearRecords();
    ASSERT_EQ(0, inst.Setup());
    ASSERT_EQ(1u, Services().messages.size());
    // The whole message has 695 characters: 36 of fixed text, 400 of the token and 259 of the
    // name. A buffer of fixed size for ordinary messages would cut it.
    EXPECT_EQ(ImportMessage(long_token, delivered), Services().messages[0].text);
    EXPECT_GT(Services().messages[0].text.size(), 259u);

    // With ":  " and the 31 characters of kOverlong, a name of 225 makes exactly 259 characters.
    // The two longer names go past that, so there the name has to give way while the text stays
    // whole.
    for (std::size_t name_length : {std::size_t{225}, std::size_t{250}, std::size_t{259}}) {
        const std::string name = DistinctInstanceName(name_length);
        Services().ClearRecords();
        host::PluginInstance &other = Make(host::Family::Dc, name);
        // Two commas after 47 pieces make 49, which triggers the overlong message.
        ASSERT_EQ(0, other.Initialise(Join(NumberPieces()) + ",,"));
        ASSERT_EQ(1u, Services().messages.size());
        EXPECT_TRUE(IsPrefixedMessage(Services().messages[0].text, name, kOverlong)) << name_length;
    }
}

TEST_F(ParameterTest, ReleaseFreesTheNamesOnceAndChangesNothingElse) {
    host::PluginInstance &inst = Make();
    // The nine commas after GAIN leave slots 5 to 12 empty and put TEMP into slot 13, the ambient.
    ASSERT_EQ(0, inst.Initialise("1,0,0,0,GAIN,,,,,,,,,TEMP"));
    ASSERT_EQ(0, inst.Setup());
    bjt::InstanceBlock &b = Block(inst);
    // A copy, not a reference, so it still holds the state before the release.
    const bjt::ParamSlot ambient = b.param[bjt::slot::TEMPAMB];
    ASSERT_NE(nullptr, b.param_name[bjt::slot::BN0]);
    ASSERT_NE(nullptr, b.param_name[bjt::slot::TEMPAMB]);
    // The second round shows that releasing twice does no harm: the pointers are null after the
    // first, so no name is freed again. Setting them to null is therefore part of what release
    // must do.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, inst.Release()) << round;
        for (char *name : b.param_name) EXPECT_EQ(nullptr, name) << round;
        // The slot stays marked as bound, with its identifiers and value, although its name is
        // gone.
        EXPECT_EQ(0, b.param[bjt::slot::TEMPAMB].is_const);
        EXPECT_EQ(ambient.qty_id[0], b.param[bjt::slot::TEMPAMB].qty_id[0]);
        EXPECT_EQ(ambient.value, b.param[bjt::slot::TEMPAMB].value);
    }
}

// ---- the binding's corner cases, on a block of the test's own ------------

namespace {

// A host whose lookup answers chosen identifiers for every name.
double chosen_ids[2] = {0, 0};
int chosen_lookup_result = 0;
// A plain function, as the binding takes a function pointer, so the answers are passed to it in
// globals. For a lookup it fills in the chosen identifiers, forwards the call so that it is
// recorded, and returns the chosen result in place of the host's. Every other operation goes to
// the host unchanged.
int ChosenIdService(int operation, char *name, void *in, void *out) {
    if (operation == 0) {
        static_cast<double *>(out)[0] = chosen_ids[0];
        static_cast<double *>(out)[1] = chosen_ids[1];
        host::HostServices::Service(operation, name, in, out); // recorded
        return chosen_lookup_result;
    }
    return host::HostServices::Service(operation, name, in, out);
}

} // namespace

// Calls the binding functions directly, on a block that the fixture owns, with no instance around
// it. The callbacks are set for the whole plugin and not for one block, so SetUp installs them and
// TearDown takes them out again for the tests that follow.
class ParameterBindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::HostServices::Instance().ClearRecords();
        // Ties the name N1 to the handle, so that messages about this block carry it.
        host::HostServices::Instance().NameInstance(kHandle, "N1");
        bjt::KeepCallbacks(&host::HostServices::Sink, &ChosenIdService);
        // Fills the block with a pattern first, so the reset has to give each field that is used
        // later its value. The names are among these: TearDown frees them and would otherwise
        // follow wild pointers.
        std::memset(static_cast<void *>(&b), 0x5A, sizeof b);
        bjt::ResetInstance(b);
    }
    void TearDown() override {
        bjt::ReleaseParameterNames(b);
        bjt::KeepCallbacks(nullptr, nullptr);
        host::HostServices::Instance().ForgetInstance(kHandle);
    }
    std::vector<host::ServiceCall> &Calls() { return host::HostServices::Instance().calls; }
    std::vector<host::Message> &Messages() { return host::HostServices::Instance().messages; }

    // A made-up address that serves as an identity only; no object lies behind it.
    void *const kHandle = reinterpret_cast<void *>(0x7770);
    bjt::InstanceBlock b;
};

TEST_F(ParameterBindingTest, IdentifiersAreTruncatedTowardZeroAndNeverUndefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in[2];
        int32_t out[2];
    };
    // The host gives identifiers as doubles, and C++ leaves the conversion undefined for NaN or
    // for a value that does not fit. Here 3.9 becomes 3 and -2.7 becomes -2, while 1e10 is held at
    // INT32_MAX and NaN becomes 0.
    const Case cases[] = {
        {{3.9, -2.7}, {3, -2}},
        {{-0.5, 7411.0}, {0, 7411}},
        {{2147483647.0, -2147483648.0}, {INT32_MAX, INT32_MIN}},
        {{1e10, -1e10}, {INT32_MAX, INT32_MIN}},
        {{nan, 5.0}, {0, 5}},
    };
    for (const Case &c : cases) {
        bjt::ResetInstance(b);
        // An array that can be written to, since taking the list splits it in place.
        char list[] = "1,0,0,0,SOME";
        bjt::TakeParameterList(b, kHandle, list);
        chosen_ids[0] = c.in[0];
        chosen_ids[1] = c.in[1];
        chosen_lookup_result = 0;
        Calls().clear();
        bjt::BindParameters(b, kHandle);
        EXPECT_EQ(c.out[0], b.param[bjt::slot::BN0].qty_id[0]) << c.in[0];
        EXPECT_EQ(c.out[1], b.param[bjt::slot::BN0].qty_id[1]) << c.in[1];
        ASSERT_EQ(2u, Calls().size());
        // The read gets the identifiers as stored: 3.0 for the first case and not the 3.9 the host
        // answered.
        EXPECT_EQ(static_cast<double>(c.out[0]), Calls()[1].in[0]) << "read with the kept identifiers";
        // Comes before the next round's reset, which overwrites the name pointer without freeing
        // what it points to.
        bjt::ReleaseParameterNames(b);
    }
    EXPECT_TRUE(Messages().empty());
}

// A bound slot whose name could not be stored: the import message with an
// empty name, no lookup without a name, and the slot keeps its value.
TEST_F(ParameterBindingTest, SlotWithoutStoredNameIsReportedAndKeepsItsValue) {
    b.param[bjt::slot::BI0].is_const = 0; // as intake leaves it when memory fails
    b.param[bjt::slot::BI0].value = 2.0;
    bjt::BindParameters(b, kHandle);
    for (const auto &call : Calls()) EXPECT_NE(0, call.operation) << "no lookup without a name";
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ(3, Messages()[0].severity);
    EXPECT_EQ(ImportMessage("", "N1"), Messages()[0].text);
    // Made constant, because with neither a name nor identifiers it can never be read; the refresh
    // below makes no call for it.
    EXPECT_EQ(1, b.param[bjt::slot::BI0].is_const);
    EXPECT_EQ(2.0, b.param[bjt::slot::BI0].value);

    Calls().clear();
    bjt::RefreshParameters(b);
    EXPECT_TRUE(Calls().empty());
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Callbacks that allocate nothing, for a process whose address space is cut.
int recorded_severity[4];
std::size_t recorded_length[4];
char recorded_start[4][300];
int recorded_count = 0;
int RecordingSink(int severity, const char *text) {
    if (recorded_count < 4) {
        recorded_severity[recorded_count] = severity;
        recorded_length[recorded_count] = std::strlen(text);
        std::snprintf(recorded_start[recorded_count], sizeof recorded_start[0], "%s", text);
    }
    // Counts messages beyond the fourth as well, although they are not stored, so a check of the
    // count sees them.
    ++recorded_count;
    return 0;
}
// Operation 4 asks for the instance name; the size of the buffer arrives in the pointer argument
// out. Lookups fail with 1, and everything else reports success without writing anything.
int UnknownQuantityService(int operation, char *name, void *, void *out) {
    if (operation == 4) std::snprintf(name, static_cast<std::size_t>(reinterpret_cast<uintptr_t>(out)), "N1");
    return operation == 0 ? 1 : 0;
}

// Changes the soft limit only. A process may raise that again up to its hard limit, which is how
// the test lifts the restriction after each step. AddressSanitizer reserves a very large address
// range of its own, so this cannot be used together with it.
void LimitAddressSpace(rlim_t bytes) {
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_AS, &limit);
}

// The first number in statm is the total size of the process in pages. If it cannot be read the
// result is 0, and the limit set from it is then very low.
rlim_t AddressSpaceInUse() {
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a child process; the exit code names the first check that failed.
int NameCopiesWithoutMemory() {
    // 64 MiB against the 16 MiB of headroom granted below, so a copy of the name cannot succeed,
    // while small allocations still can.
    constexpr std::size_t kNameLength = 64u << 20; // more than the cut address space leaves
    // Three more bytes than the name: two for "1," and one for the terminator.
    char *list = static_cast<char *>(std::malloc(kNameLength + 3));
    if (!list) return 10;
    std::memcpy(list, "1,", 2);
    std::memset(list + 2, 'A', kNameLength);
    list[kNameLength + 2] = '\0';
    // A second list, made now because the first is split in place when it is taken and cannot be
    // used again. Both are allocated before any limit is set.
    char *list_copy = static_cast<char *>(std::malloc(kNameLength + 3));
    if (!list_copy) return 11;
    std::memcpy(list_copy, list, kNameLength + 3);

    static bjt::InstanceBlock b;
    void *handle = reinterpret_cast<void *>(0x7780);
    bjt::KeepCallbacks(&RecordingSink, &UnknownQuantityService);
    const rlim_t unlimited = RLIM_INFINITY;

    // The copy of the name fails: the allocation message, the slot bound without a name.
    bjt::ResetInstance(b);
    // The limit counts everything already mapped, so it is set relative to the present use, with
    // 16 MiB left for other needs.
    LimitAddressSpace(AddressSpaceInUse() + (16u << 20));
    bjt::TakeParameterList(b, handle, list);
    // Lifted right after the call under test, so the checks and the next step run with normal
    // memory.
    LimitAddressSpace(unlimited);
    if (recorded_count != 1) return 20;
    if (recorded_severity[0] != 3) return 21;
    if (std::strcmp(recorded_start[0], "N1:  Cannot allocate memory !\n Please check the UDC !") != 0) return 22;
    // The slot is bound but has no name, the state that
    // SlotWithoutStoredNameIsReportedAndKeepsItsValue builds by hand.
    if (b.param[1].is_const != 0 || b.param_name[1] != nullptr) return 23;

    // The name is kept; the import message then has no memory of its size and
    // goes out cut to 259 characters.
    bjt::ResetInstance(b);
    // Runs without a limit, so this time the copy of the name must succeed.
    bjt::TakeParameterList(b, handle, list_copy);
    if (!b.param_name[1]) return 30;
    // Starts the records over, so that the next message is again found at index 0.
    recorded_count = 0;
    // Measured afresh, as the stored copy of the name has added its 64 MiB to the space in use.
    LimitAddressSpace(AddressSpaceInUse() + (16u << 20));
    bjt::BindParameters(b, handle);
    LimitAddressSpace(unlimited);
    if (recorded_count != 1) return 31;
    if (recorded_severity[0] != 3) return 32;
    // The full message would be longer than the 64 MiB name itself. Its exact length of 259 shows
    // that the short form was sent.
    if (recorded_length[0] != 259) return 33;
    // The first 25 characters are the 21 of the fixed beginning and four of the name, so the cut
    // keeps the start of the message.
    if (std::strncmp(recorded_start[0], "Cannot import value <AAAA", 25) != 0) return 34;
    bjt::ReleaseParameterNames(b);
    return 0;
}

} // namespace

// The work is done in a child process, so neither the address space limit nor the huge allocations
// reach the other tests. The result comes back as an exit code: 10 and 11 for the preparation, 20
// to 23 for the failed copy, 30 to 34 for the cut message.
TEST(ParameterMemoryTest, NoMemoryForANameIsReportedAndTheImportMessageIsCut) {
    // Output still buffered at the fork would exist in both processes; flushed first, it cannot be
    // written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    // Leaves without exit handlers or static destructors, so the child does not run the test
    // program's own ending.
    if (child == 0) _exit(NameCopiesWithoutMemory());
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has no exit code, so this must hold before the code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "first failed check in the child";
}
#endif
