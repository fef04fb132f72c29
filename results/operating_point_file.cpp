// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void WriteOperatingPoint(const InstanceBlock &, const char *) {}
void ReadOperatingPoint(InstanceBlock &, const char *) {}
}
