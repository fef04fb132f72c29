// Locking of the host's movable memory handles.
#pragma once

namespace bjt {

// Address of the block behind the handle, or null when the lock fails.
void *LockHandle(void *handle);
void UnlockHandle(void *handle);

} // namespace bjt
