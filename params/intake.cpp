// STUB: to be replaced.
#include "plugin/handlers.h"
namespace bjt {
void TakeParameterList(InstanceBlock &, void *, char *) {}
void BindParameters(InstanceBlock &, void *) {}
void RefreshParameters(InstanceBlock &) {}
void ReleaseParameterNames(InstanceBlock &) {}
}
