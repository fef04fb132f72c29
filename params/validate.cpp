// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void ValidateParameters(InstanceBlock &, void *) {}
}
