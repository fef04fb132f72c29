// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void ResetInstance(InstanceBlock &) {}
}
