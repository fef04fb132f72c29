// On Windows the system's handle services lock host memory. Elsewhere the
// process that loads the plug-in supplies the same two functions with C
// linkage, resolved when the library is loaded.
#include "plugin/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
extern "C" {
__attribute__((visibility("default"))) void *GlobalLock(void *handle);
__attribute__((visibility("default"))) int GlobalUnlock(void *handle);
}
#endif

namespace bjt {

void *LockHandle(void *handle) { return GlobalLock(handle); }

void UnlockHandle(void *handle) { GlobalUnlock(handle); }

} // namespace bjt
