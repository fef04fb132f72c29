// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
double OutputIndexOf(const char *) { return 0.0; }
int ReadOutput(const InstanceBlock &, double, double *out) { *out = 0.0; return kOutputOutOfRange; }
}
