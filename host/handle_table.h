// The host's movable memory: blocks behind opaque handles, reached through
// GlobalLock/GlobalUnlock, which this layer defines and exports for the
// plug-in. Locks are counted per handle so that tests can check balance, and
// a lock can be made to fail on purpose. Instances may be evaluated on
// several threads at once, each locking its own handles; blocks are
// allocated and freed while no request runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct LockCounts {
    long locks = 0;   // successful locks
    long unlocks = 0; // unlocks
    long failed = 0;  // locks made to fail
};

class HandleTable {
  public:
    static HandleTable &Instance();

    // A zero-filled block of the given size; never null.
    void *Allocate(std::size_t bytes);
    void Free(void *handle);
    // The block's address for the host itself; no lock is counted.
    void *Address(void *handle) const;
    std::size_t Size(void *handle) const;

    void *Lock(void *handle);
    int Unlock(void *handle);

    LockCounts Counts(void *handle) const;
    // True when every handle has been unlocked as often as it was locked.
    bool Balanced() const;
    // Names of handles whose locks and unlocks differ, for messages.
    std::string Unbalanced() const;
    void ResetCounts();

    // The next lock of this handle fails (returns null).
    void FailNextLock(void *handle);
    // The n-th lock from now (1 = the next), of any handle, fails.
    void FailNthLock(long n);

    std::size_t LiveBlocks() const;

  private:
    HandleTable() = default;
    std::atomic<long> fail_countdown_{0};
};

} // namespace host
