// The catalogue the host reads entry by entry: the outputs, the parameters
// (both from their descriptions) and the 3 connectors. Its order is the
// master order: output index = catalogue index + 1, parameter slot =
// catalogue index - the output count, connectors = unknowns 0-2.
#include <cstring>

#include "params/parameter_table.h"
#include "plugin/handlers.h"
#include "results/output_table.h"

namespace bjt {
namespace {

// The numbers go unchanged into the record's kind field, so renumbering them changes what the
// reader of an entry sees. Zero is no kind, which keeps a cleared record distinct from a filled
// one.
enum Kind : int32_t { kConnector = 1, kParameter = 2, kOutput = 3 };

struct Connector {
    const char *name;
    const char *description;
};
// Connectors = unknowns 0-2.
constexpr Connector kConnectors[] = {
    {"BASE", "Base Connector"},
    {"EMITTER", "Emitter Connector"},
    {"COLLECTOR", "Collector Connector"},
};

constexpr int kConnectorCount = sizeof kConnectors / sizeof kConnectors[0];
constexpr uint32_t kEntryCount = kOutputCount + kParamCount + kConnectorCount;
static_assert(sizeof kParameters / sizeof kParameters[0] == kParamCount, "a row for every parameter slot");

constexpr std::size_t TextLength(const char *text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}
constexpr bool EveryTextFits() {
    for (const OutputDescription &o : kOutputDescriptions)
        if (TextLength(o.name) >= sizeof CatalogueEntry::name) return false;
    for (const ParameterDescription &p : kParameters) {
        if (TextLength(p.name) >= sizeof CatalogueEntry::name) return false;
        if (TextLength(p.description) >= sizeof CatalogueEntry::description) return false;
        if (TextLength(p.default_text) >= sizeof CatalogueEntry::default_text) return false;
    }
    for (const Connector &c : kConnectors) {
        if (TextLength(c.name) >= sizeof CatalogueEntry::name) return false;
        if (TextLength(c.description) >= sizeof CatalogueEntry::description) return false;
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

CatalogueEntry *FillCatalogueEntry(int32_t index) {
    std::memset(&catalogue_record, 0, sizeof catalogue_record);
    // Negative indexes are large as unsigned and end here too.
    if (static_cast<uint32_t>(index) >= kEntryCount) return nullptr;
    CatalogueEntry &e = catalogue_record;
    if (index < kOutputCount) {
        CopyBounded(e.name, sizeof e.name, kOutputDescriptions[index].name);
        e.kind = kOutput;
    } else if (index < kOutputCount + kParamCount) {
        const ParameterDescription &p = kParameters[index - kOutputCount];
        CopyBounded(e.name, sizeof e.name, p.name);
        e.kind = kParameter;
        CopyBounded(e.description, sizeof e.description, p.description);
        CopyBounded(e.default_text, sizeof e.default_text, p.default_text);
    } else {
        const Connector &c = kConnectors[index - kOutputCount - kParamCount];
        CopyBounded(e.name, sizeof e.name, c.name);
        e.kind = kConnector;
        CopyBounded(e.description, sizeof e.description, c.description);
    }
    return &catalogue_record;
}

} // namespace bjt
