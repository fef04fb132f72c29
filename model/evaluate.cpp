// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void DeriveSwitches(InstanceBlock &) {}
void EvaluateLargeSignal(InstanceBlock &, const Stamp &, Family) {}
}
