// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void DeclarePattern(const Stamp &, Family) {}
}
