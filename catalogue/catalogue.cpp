// The catalogue the host reads entry by entry: 33 outputs, 47 parameters and
// 3 connectors. Its order is the master order: output index = catalogue
// index + 1, parameter slot = catalogue index - 33, connectors = unknowns 0-2.
#include <cstring>

#include "plugin/handlers.h"

namespace bjt {
namespace {

// The numbers go unchanged into the record's kind field, so renumbering them changes what the
// reader of an entry sees. Zero is no kind, which keeps a cleared record distinct from a filled
// one.
enum Kind : int32_t { kConnector = 1, kParameter = 2, kOutput = 3 };

// Rows only point at string literals; FillCatalogueEntry copies the texts into the fixed-size
// fields of the record. A text that does not apply is "" and never null, because EveryTextFits
// walks all three texts of each row.
struct CatalogueRow {
    const char *name;
    // Decides which texts reach the record: an output gives its name alone, a connector adds the
    // description, a parameter adds the default as well.
    Kind kind;
    const char *description;  // empty for outputs
    // Handed on as written and not converted here: "1m" keeps its suffix, and TEMPAMB has the word
    // "TEMP" in place of a number.
    const char *default_text; // parameters only
};

// The descriptions of TAU_BE and TAU_BC end with a blank.
constexpr CatalogueRow kCatalogue[] = {
    {"VBE", kOutput, "", ""},
    {"VBC", kOutput, "", ""},
    {"VCE", kOutput, "", ""},
    {"IC", kOutput, "", ""},
    {"IB", kOutput, "", ""},
    {"I_C", kOutput, "", ""},
    {"I_B", kOutput, "", ""},
    {"B_N", kOutput, "", ""},
    {"B_I", kOutput, "", ""},
    {"S_BJT", kOutput, "", ""},
    {"G_BJT", kOutput, "", ""},
    {"CBE", kOutput, "", ""},
    {"CBC", kOutput, "", ""},
    {"CCE", kOutput, "", ""},
    {"TEMPJNCT", kOutput, "", ""},
    {"TEMPINTR", kOutput, "", ""},
    {"TEMPC", kOutput, "", ""},
    {"PEL", kOutput, "", ""},
    {"PCOND", kOutput, "", ""},
    {"PCONV", kOutput, "", ""},
    {"PRAD", kOutput, "", ""},
    {"E_SWITCH", kOutput, "", ""},
    {"P_SWITCH", kOutput, "", ""},
    {"E_TOT", kOutput, "", ""},
    {"P_TOT", kOutput, "", ""},
    {"DELTA_T", kOutput, "", ""},
    {"STEP_CLOCK", kOutput, "", ""},
    {"FAULT_VCE", kOutput, "", ""},
    {"FAULT_VBE", kOutput, "", ""},
    {"FAULT_IC", kOutput, "", ""},
    {"FAULT_IB", kOutput, "", ""},
    {"FAULT_TEMP", kOutput, "", ""},
    {"CHARGE", kOutput, "", ""},
    {"TYPE_BJT", kParameter, "1: npn; -1: pnp", "1"},
    {"TYPE_FWD", kParameter, "1: with FWD; 0: witout FWD", "0"},
    {"TYPE_THERM", kParameter, "0:no 1:stat 2:dyn thermic", "0"},
    {"TYPE_DYN", kParameter, "0:no 1:with el. dynamics", "1"},
    {"BN0", kParameter, "Normal Current Gain", "250"},
    {"BI0", kParameter, "Inverse Current Gain", "2"},
    {"VEARLY", kParameter, "Early Voltage", "1e6"},
    {"M_BJT", kParameter, "Ideality Factor of BJT", "1.35"},
    {"ISAT0_BJT", kParameter, "Saturation Current of BJT at TEMP0", "1e-14"},
    {"RBASE", kParameter, "Base Resistance", "1m"},
    {"M_FWD", kParameter, "Ideality Factor of FWD", "1.35"},
    {"ISAT0_FWD", kParameter, "Saturation Current of FWD at TEMP0", "1e-14"},
    {"RB_FWD", kParameter, "Bulk Resistance of FWD", "10m"},
    {"TEMPAMB", kParameter, "Ambient Temperature", "TEMP"},
    {"TEMP0", kParameter, "Reference Temperature", "20"},
    {"VGAP", kParameter, "Band Gap Voltage", "1.1"},
    {"VBREAK_CE", kParameter, "Breakthrough Collector-Emitter Voltage", "2e3"},
    {"VBREAK_BE", kParameter, "Breakthrough Base-Emitter Voltage", "100.0"},
    {"IBREAK_C", kParameter, "Breakthrough Collector Current", "1e4"},
    {"IBREAK_B", kParameter, "Breakthrough Base Current", "1e2"},
    {"TEMPBREAK", kParameter, "Breakthrough Junction Temperature", "150.0"},
    {"RFAULT_CE", kParameter, "Collector-Emitter Resistance after Fault", "1m"},
    {"RFAULT_BE", kParameter, "Base-Emitter Resistance after Fault", "1m"},
    {"C_THERM_J", kParameter, "Thermal Junction Capacitance", "1m"},
    {"R_THERM_I", kParameter, "Thermal Intrinsic Resistance", "1u"},
    {"C_THERM_I", kParameter, "Thermal Intrinsic Capacitance", "10m"},
    {"R_THERM_C", kParameter, "Thermal Resistance Chip to Case", "1"},
    {"C_THERM_AMB", kParameter, "Thermal Ambient Capacitance", "0.1"},
    {"ALPHA_CONV", kParameter, "Convection Number (>=1m)", "10m"},
    {"A_CONV", kParameter, "Convection Area", "10"},
    {"SIGMA_RAD", kParameter, "Thermal Radiation Constant (>=5.7p)", "5.7p"},
    {"A_RAD", kParameter, "Radiation Area", "10"},
    {"G_COND_AMB", kParameter, "Thermal Conductivity to Ambient", "0.0"},
    {"C0_BE", kParameter, "Base-Emitter Reference Capacitance", "100p"},
    {"VDIFF_BE", kParameter, "Diffusion Potential of Base-Emitter Capacitance", "0.6"},
    {"ALPHA_BE", kParameter, "Capacitance Exponent Base-Emitter", "0.5"},
    {"DELTA_BE", kParameter, "Const. part of C_BE", "0.6"},
    {"C0_BC", kParameter, "B-C Reference Capacitance", "10p"},
    {"VDIFF_BC", kParameter, "Diffusion Potential of C_BC", "0.6"},
    {"ALPHA_BC", kParameter, "Capacitance Exponent of C_BC", "0.5"},
    {"DELTA_BC", kParameter, "Const. part of C_BC", "0.1"},
    {"C0_CE", kParameter, "C-E Reference Capacitance", "100p"},
    {"VDIFF_CE", kParameter, "Diffusion Potential of C_CE", "0.6"},
    {"ALPHA_CE", kParameter, "Capacitance Exponent Collector-Emitter", "0.5"},
    {"DELTA_CE", kParameter, "Constant part of C_CE", "0.4"},
    {"TAU_BE", kParameter, "Carrier Lifetime at B-E Junction ", "1n"},
    {"TAU_BC", kParameter, "Carrier Lifetime at B-C Junction ", "1n"},
    {"BASE", kConnector, "Base Connector", ""},
    {"EMITTER", kConnector, "Emitter Connector", ""},
    {"COLLECTOR", kConnector, "Collector Connector", ""},
};

// Follows the table by itself when a row is added or removed, and is also the bound of the index
// check in FillCatalogueEntry.
constexpr uint32_t kEntryCount = sizeof kCatalogue / sizeof kCatalogue[0];
// 33 + 47 + 3 = 83. This checks the sum alone; where the parameter block begins and ends is left
// to the next assertion.
static_assert(kEntryCount == 83, "33 outputs, 47 parameters, 3 connectors");
// With 47 parameters this looks at rows 33 (TYPE_BJT), 79 (TAU_BC) and 80 (BASE). Two parameters
// swapped inside the block would still pass, so their order has to be kept by hand to match the
// slots.
static_assert(kCatalogue[33].kind == kParameter && kCatalogue[33 + kParamCount - 1].kind == kParameter &&
                  kCatalogue[33 + kParamCount].kind == kConnector,
              "parameter slot = catalogue index - 33");

// Written out as a loop so that it can run at compile time for the assertion below as well as at
// run time. The NUL is not counted, so "BN0" gives 3; the text must not be null.
constexpr std::size_t TextLength(const char *text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}
// Run by the compiler over the whole table, so a text that is too long stops the build instead of
// being cut short when the host reads it.
constexpr bool EveryTextFits() {
    for (const CatalogueRow &row : kCatalogue) {
        // Equal length is already too long: a field of n bytes holds n - 1 characters and the NUL.
        if (TextLength(row.name) >= sizeof CatalogueEntry::name) return false;
        if (TextLength(row.description) >= sizeof CatalogueEntry::description) return false;
        if (TextLength(row.default_text) >= sizeof CatalogueEntry::default_text) return false;
    }
    return true;
}
static_assert(EveryTextFits(), "every stored text fits its field with its NUL");

// The module's one catalogue record; every call overwrites it.
CatalogueEntry catalogue_record;

// Copies at most size - 1 characters; the field was cleared before.
void CopyBounded(char *field, std::size_t size, const char *text) {
    const std::size_t length = TextLength(text);
    // No NUL is written here; the last byte stays zero from the clearing. With a size of 8, a text
    // of 7 characters is copied whole and one of 12 is cut to 7. The size must be at least 1, or
    // size - 1 would wrap around.
    std::memcpy(field, text, length < size ? length : size - 1);
}

} // namespace

// Returns the shared record, or null when the index is outside 0 to 82. The texts are valid only
// until the next call, so a caller that needs two entries must copy the first, and calls must not
// overlap on different threads.
CatalogueEntry *FillCatalogueEntry(int32_t index) {
    // Comes before the range check, so a refused index also leaves an empty record behind. It also
    // removes the tail of a longer text from the previous call and supplies the NULs that
    // CopyBounded relies on.
    std::memset(&catalogue_record, 0, sizeof catalogue_record);
    // Negative indexes are large as unsigned and end here too.
    if (static_cast<uint32_t>(index) >= kEntryCount) return nullptr;
    // Index 37, for example, is BN0: parameter slot 37 - 33 = 4.
    const CatalogueRow &row = kCatalogue[index];
    CopyBounded(catalogue_record.name, sizeof catalogue_record.name, row.name);
    catalogue_record.kind = row.kind;
    if (row.kind != kOutput)
        CopyBounded(catalogue_record.description, sizeof catalogue_record.description, row.description);
    // For outputs and connectors the default text stays empty from the clearing.
    if (row.kind == kParameter)
        CopyBounded(catalogue_record.default_text, sizeof catalogue_record.default_text, row.default_text);
    return &catalogue_record;
}

} // namespace bjt
