// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
CatalogueEntry *FillCatalogueEntry(int32_t) { return nullptr; }
}
