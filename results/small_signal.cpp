// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void DeclareSmallSignalPattern(const Stamp &) {}
void EvaluateSmallSignal(InstanceBlock &, const Stamp &) {}
}
