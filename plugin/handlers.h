// The operations the request frame dispatches to, one module each.
#pragma once

#include <cstdint>

#include "params/instance.h"
#include "plugin/records.h"
#include "plugin/stamp.h"

namespace bjt {

enum class Family { Transient, Dc, Ac };

// params/: instance record, intake, binding, validation.
void ResetInstance(InstanceBlock &b);
void TakeParameterList(InstanceBlock &b, void *instance_handle, char *list);
void BindParameters(InstanceBlock &b, void *instance_handle);
void RefreshParameters(InstanceBlock &b);
void ValidateParameters(InstanceBlock &b, void *instance_handle);
void ReleaseParameterNames(InstanceBlock &b);

// model/: switches common to every evaluate, the large-signal pattern and
// the transient and DC evaluate.
void DeriveSwitches(InstanceBlock &b);
void DeclarePattern(const Stamp &st, Family family);
void EvaluateLargeSignal(InstanceBlock &b, const Stamp &st, Family family);

// results/: outputs, operating-point file, small-signal family.
double OutputIndexOf(const char *name);
int ReadOutput(const InstanceBlock &b, double selector, double *out);
void WriteOperatingPoint(const InstanceBlock &b, const char *path);
void ReadOperatingPoint(InstanceBlock &b, const char *path);
void DeclareSmallSignalPattern(const Stamp &st);
void EvaluateSmallSignal(InstanceBlock &b, const Stamp &st);

// catalogue/: fills the module's one static entry; null past the end.
CatalogueEntry *FillCatalogueEntry(int32_t index);

} // namespace bjt
