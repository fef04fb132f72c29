// The catalogue as the host reads it through ListNodeInfo.
#include <cstring>
#include <string>

#include "tests/boundary_fixture.h"

namespace {

// One catalogue entry as the test expects it. Its index is not stored, since the position in
// kExpected gives it.
struct Expected {
    const char *name;
    int kind; // 1 connector, 2 parameter, 3 output
    const char *description;
    const char *default_text;
};

// One-letter names for the kind codes, to keep the table below narrow.
constexpr int C = 1, P = 2, O = 3;

// Row order is part of the expectation: outputs take indexes 0 to 32, parameters 33 to 79 and
// connectors 80 to 82. The outputs stand in the same order as kOutputs in results/outputs.cpp,
// where the selector is this index plus one. Texts are compared byte for byte, including the blank
// that ends the TAU_BE and TAU_BC descriptions.
const Expected kExpected[] = {
    {"VBE", O, "", ""},          {"VBC", O, "", ""},        {"VCE", O, "", ""},
    {"IC", O, "", ""},           {"IB", O, "", ""},         {"I_C", O, "", ""},
    {"I_B", O, "", ""},          {"B_N", O, "", ""},        {"B_I", O, "", ""},
    {"S_BJT", O, "", ""},        {"G_BJT", O, "", ""},      {"CBE", O, "", ""},
    {"CBC", O, "", ""},          {"CCE", O, "", ""},        {"TEMPJNCT", O, "", ""},
    {"TEMPINTR", O, "", ""},     {"TEMPC", O, "", ""},      {"PEL", O, "", ""},
    {"PCOND", O, "", ""},        {"PCONV", O, "", ""},      {"PRAD", O, "", ""},
    {"E_SWITCH", O, "", ""},     {"P_SWITCH", O, "", ""},   {"E_TOT", O, "", ""},
    {"P_TOT", O, "", ""},        {"DELTA_T", O, "", ""},    {"STEP_CLOCK", O, "", ""},
    {"FAULT_VCE", O, "", ""},    {"FAULT_VBE", O, "", ""},  {"FAULT_IC", O, "", ""},
    {"FAULT_IB", O, "", ""},     {"FAULT_TEMP", O, "", ""}, {"CHARGE", O, "", ""},
    {"TYPE_BJT", P, "1: npn; -1: pnp", "1"},
    {"TYPE_FWD", P, "1: with FWD; 0: witout FWD", "0"},
    {"TYPE_THERM", P, "0:no 1:stat 2:dyn thermic", "0"},
    {"TYPE_DYN", P, "0:no 1:with el. dynamics", "1"},
    {"BN0", P, "Normal Current Gain", "250"},
    {"BI0", P, "Inverse Current Gain", "2"},
    {"VEARLY", P, "Early Voltage", "1e6"},
    {"M_BJT", P, "Ideality Factor of BJT", "1.35"},
    {"ISAT0_BJT", P, "Saturation Current of BJT at TEMP0", "1e-14"},
    {"RBASE", P, "Base Resistance", "1m"},
    {"M_FWD", P, "Ideality Factor of FWD", "1.35"},
    {"ISAT0_FWD", P, "Saturation Current of FWD at TEMP0", "1e-14"},
    {"RB_FWD", P, "Bulk Resistance of FWD", "10m"},
    {"TEMPAMB", P, "Ambient Temperature", "TEMP"},
    {"TEMP0", P, "Reference Temperature", "20"},
    {"VGAP", P, "Band Gap Voltage", "1.1"},
    {"VBREAK_CE", P, "Breakthrough Collector-Emitter Voltage", "2e3"},
    {"VBREAK_BE", P, "Breakthrough Base-Emitter Voltage", "100.0"},
    {"IBREAK_C", P, "Breakthrough Collector Current", "1e4"},
    {"IBREAK_B", P, "Breakthrough Base Current", "1e2"},
    {"TEMPBREAK", P, "Breakthrough Junction Temperature", "150.0"},
    {"RFAULT_CE", P, "Collector-Emitter Resistance after Fault", "1m"},
    {"RFAULT_BE", P, "Base-Emitter Resistance after Fault", "1m"},
    {"C_THERM_J", P, "Thermal Junction Capacitance", "1m"},
    {"R_THERM_I", P, "Thermal Intrinsic Resistance", "1u"},
    {"C_THERM_I", P, "Thermal Intrinsic Capacitance", "10m"},
    {"R_THERM_C", P, "Thermal Resistance Chip to Case", "1"},
    {"C_THERM_AMB", P, "Thermal Ambient Capacitance", "0.1"},
    {"ALPHA_CONV", P, "Convection Number (>=1m)", "10m"},
    {"A_CONV", P, "Convection Area", "10"},
    {"SIGMA_RAD", P, "Thermal Radiation Constant (>=5.7p)", "5.7p"},
    {"A_RAD", P, "Radiation Area", "10"},
    {"G_COND_AMB", P, "Thermal Conductivity to Ambient", "0.0"},
    {"C0_BE", P, "Base-Emitter Reference Capacitance", "100p"},
    {"VDIFF_BE", P, "Diffusion Potential of Base-Emitter Capacitance", "0.6"},
    {"ALPHA_BE", P, "Capacitance Exponent Base-Emitter", "0.5"},
    {"DELTA_BE", P, "Const. part of C_BE", "0.6"},
    {"C0_BC", P, "B-C Reference Capacitance", "10p"},
    {"VDIFF_BC", P, "Diffusion Potential of C_BC", "0.6"},
    {"ALPHA_BC", P, "Capacitance Exponent of C_BC", "0.5"},
    {"DELTA_BC", P, "Const. part of C_BC", "0.1"},
    {"C0_CE", P, "C-E Reference Capacitance", "100p"},
    {"VDIFF_CE", P, "Diffusion Potential of C_CE", "0.6"},
    {"ALPHA_CE", P, "Capacitance Exponent Collector-Emitter", "0.5"},
    {"DELTA_CE", P, "Constant part of C_CE", "0.4"},
    {"TAU_BE", P, "Carrier Lifetime at B-E Junction ", "1n"},
    {"TAU_BC", P, "Carrier Lifetime at B-C Junction ", "1n"},
    {"BASE", C, "Base Connector", ""},
    {"EMITTER", C, "Emitter Connector", ""},
    {"COLLECTOR", C, "Collector Connector", ""},
};
constexpr int kEntries = sizeof kExpected / sizeof kExpected[0];
// A row added or dropped by accident stops the build here, before the literal indexes used in the
// tests below can shift unnoticed.
static_assert(kEntries == 83, "33 outputs, 47 parameters, 3 connectors");

// A field holds its text, and zero bytes from its NUL to the field's end.
void ExpectField(const char *field, std::size_t size, const char *text, int index) {
    const std::size_t length = std::strlen(text);
    // strnlen keeps the read inside the field even if the plug-in left out the NUL.
    EXPECT_EQ(std::string(text), std::string(field, strnlen(field, size))) << "entry " << index;
    // Starts at the NUL itself: for "VBE", bytes 3 to size - 1 must be zero. The ASSERT leaves
    // only this helper, so one bad field gives one message here and the calling test goes on.
    for (std::size_t i = length; i < size; ++i)
        ASSERT_EQ(0, field[i]) << "entry " << index << " byte " << i << " of its field";
}

// Looks at the raw bytes of the whole record, so any padding between fields has to be zero as
// well.
bool AllZero(const CatalogueEntry *record) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record);
    for (std::size_t i = 0; i < sizeof *record; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

class CatalogueTest : public BoundaryTest {
  protected:
    // Calls the plug-in's function directly instead of using the list the loader has already read.
    // The pointer leads to storage that the next call overwrites, so use the result before calling
    // again.
    CatalogueEntry *Entry(int32_t index) { return Library().list_node_info(index); }
};

TEST_F(CatalogueTest, EveryEntryIsStoredExactly) {
    for (int i = 0; i < kEntries; ++i) {
        const Expected &e = kExpected[i];
        const CatalogueEntry *record = Entry(i);
        // An ASSERT, because the checks below dereference the record.
        ASSERT_NE(nullptr, record) << "entry " << i;
        ExpectField(record->name, sizeof record->name, e.name, i);
        // ExpectField covers just the three text fields, so zero_51 here and zero_363 below are
        // checked separately.
        EXPECT_EQ(0, record->zero_51) << "entry " << i;
        EXPECT_EQ(e.kind, record->kind) << "entry " << i;
        ExpectField(record->description, sizeof record->description, e.description, i);
        ExpectField(record->default_text, sizeof record->default_text, e.default_text, i);
        EXPECT_EQ(0, record->zero_363) << "entry " << i;
    }
}

TEST_F(CatalogueTest, TheHostReadsEightyThreeEntriesAndTheOrderOfKinds) {
    // The loader reads until the first null: nothing past the connectors.
    ASSERT_EQ(83u, Library().Catalogue().size());
    // The three counts add up to the 83 entries asserted above, which leaves no room for an entry
    // of another kind.
    EXPECT_EQ(33u, Library().OfKind(3).size());
    EXPECT_EQ(47u, Library().OfKind(2).size());
    EXPECT_EQ(3u, Library().OfKind(1).size());
    // 33 outputs and the 13 parameters before TEMPAMB give index 46. The size assertion at the top
    // makes the direct access to element 46 in the next check valid.
    EXPECT_EQ(46, Library().Find("TEMPAMB", 2));
    EXPECT_EQ("TEMP", Library().Catalogue()[46].default_text);
}

TEST_F(CatalogueTest, IndexesOutsideTheTableGiveNullAndAClearedRecord) {
    CatalogueEntry *record = Entry(80); // the one static record, filled
    ASSERT_NE(nullptr, record);
    // Covers the nearest index on each side of the valid range 0 to 82, one further past the end,
    // and both extremes of int32_t.
    for (int32_t index : {-1, 83, 84, 2147483647, INT32_MIN}) {
        // Without the refill the record would still be zero from the previous bad index, and the
        // check below would pass even if this index cleared nothing.
        ASSERT_NE(nullptr, Entry(79)) << "refilled before " << index;
        EXPECT_EQ(nullptr, Entry(index)) << index;
        // The failing call returns null, so the cleared storage can only be seen through the
        // pointer saved from the first call.
        EXPECT_TRUE(AllZero(record)) << "record not cleared by index " << index;
    }
}

TEST_F(CatalogueTest, EachCallOverwritesTheRecordOfTheCallBefore) {
    CatalogueEntry *base = Entry(80);
    ASSERT_NE(nullptr, base);
    // Has to come before the next Entry call, which replaces the text that base points to.
    ASSERT_STREQ("Base Connector", base->description);
    CatalogueEntry *vbe = Entry(0);
    ASSERT_EQ(base, vbe) << "one static record";
    EXPECT_STREQ("VBE", vbe->name);
    EXPECT_EQ(3, vbe->kind);
    ExpectField(vbe->name, sizeof vbe->name, "VBE", 0);
    // The description held the 14 characters of "Base Connector" a call ago, so an empty text must
    // leave every byte of the field zero, not just the first.
    ExpectField(vbe->description, sizeof vbe->description, "", 0);

    // A parameter after a longer one leaves no tail of the first.
    Entry(67); // VDIFF_BE, the longest description
    // The description before had 47 characters and this one has 19. If only the new text and its
    // NUL were written, bytes 20 to 46 would still hold the old tail, which a plain string
    // comparison would miss.
    const CatalogueEntry *bn0 = Entry(37);
    ExpectField(bn0->description, sizeof bn0->description, "Normal Current Gain", 37);
}
