#include "host/handle_table.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace host {
namespace {

// One cache line each: instances on different threads lock their own
// blocks at every request, and counts that shared a line would bounce it
// between the cores.
struct alignas(64) Block {
    void *memory = nullptr; // null once freed
    std::size_t size = 0;
    LockCounts counts;
    bool fail_next = false;
};

// Handles are small numbers, never addresses, so that a plug-in which used a
// handle without locking it would fail at once. Handle = base + 16 * slot.
constexpr std::uintptr_t kHandleBase = 0x1000;
constexpr std::uintptr_t kHandleStep = 0x10;

// Locks come at every request of every instance: the table is a plain vector
// indexed by the handle, reached without a function-local static's guard.
std::vector<Block> blocks;
std::vector<Block> &Blocks() { return blocks; }

std::uintptr_t HandleOf(std::size_t slot) { return kHandleBase + kHandleStep * slot; }

Block *Find(void *handle) {
    const auto h = reinterpret_cast<std::uintptr_t>(handle);
    if (h < kHandleBase || (h - kHandleBase) % kHandleStep != 0) return nullptr;
    const std::size_t slot = (h - kHandleBase) / kHandleStep;
    if (slot >= Blocks().size() || !Blocks()[slot].memory) return nullptr;
    return &Blocks()[slot];
}

} // namespace

HandleTable &HandleTable::Instance() {
    static HandleTable table;
    return table;
}

void *HandleTable::Allocate(std::size_t bytes) {
    Block block;
    block.size = bytes;
    // 16-byte aligned, rounded up, zero-filled.
    const std::size_t rounded = (bytes + 15) / 16 * 16 + 16;
    block.memory = std::aligned_alloc(16, rounded);
    std::memset(block.memory, 0, rounded);
    Blocks().push_back(block);
    return reinterpret_cast<void *>(HandleOf(Blocks().size() - 1));
}

void HandleTable::Free(void *handle) {
    Block *b = Find(handle);
    if (!b) return;
    std::free(b->memory);
    *b = Block{};
}

void *HandleTable::Address(void *handle) const {
    Block *b = Find(handle);
    return b ? b->memory : nullptr;
}

std::size_t HandleTable::Size(void *handle) const {
    Block *b = Find(handle);
    return b ? b->size : 0;
}

void *HandleTable::Lock(void *handle) {
    Block *b = Find(handle);
    if (!b) return nullptr;
    bool fail = b->fail_next;
    b->fail_next = false;
    if (fail_countdown_.load(std::memory_order_relaxed) > 0 &&
        fail_countdown_.fetch_sub(1, std::memory_order_relaxed) == 1)
        fail = true;
    if (fail) {
        ++b->counts.failed;
        return nullptr;
    }
    ++b->counts.locks;
    return b->memory;
}

int HandleTable::Unlock(void *handle) {
    Block *b = Find(handle);
    if (!b) return 0;
    ++b->counts.unlocks;
    return 0;
}

LockCounts HandleTable::Counts(void *handle) const {
    Block *b = Find(handle);
    return b ? b->counts : LockCounts{};
}

bool HandleTable::Balanced() const {
    for (const Block &b : Blocks())
        if (b.counts.locks != b.counts.unlocks) return false;
    return true;
}

std::string HandleTable::Unbalanced() const {
    std::ostringstream out;
    for (std::size_t slot = 0; slot < Blocks().size(); ++slot) {
        const LockCounts &c = Blocks()[slot].counts;
        if (c.locks != c.unlocks)
            out << "handle 0x" << std::hex << HandleOf(slot) << std::dec << ": " << c.locks
                << " locks, " << c.unlocks << " unlocks; ";
    }
    return out.str();
}

void HandleTable::ResetCounts() {
    for (Block &b : Blocks()) {
        b.counts = LockCounts{};
        b.fail_next = false;
    }
    fail_countdown_ = 0;
}

void HandleTable::FailNextLock(void *handle) {
    if (Block *b = Find(handle)) b->fail_next = true;
}

void HandleTable::FailNthLock(long n) { fail_countdown_ = n; }

std::size_t HandleTable::LiveBlocks() const {
    std::size_t live = 0;
    for (const Block &b : Blocks()) live += b.memory != nullptr;
    return live;
}

} // namespace host

// The handle services the plug-in imports from the process that loads it.
extern "C" {
__attribute__((visibility("default"))) void *GlobalLock(void *handle) {
    return host::HandleTable::Instance().Lock(handle);
}
__attribute__((visibility("default"))) int GlobalUnlock(void *handle) {
    return host::HandleTable::Instance().Unlock(handle);
}
}
