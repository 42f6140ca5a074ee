// Heap allocation with a fault hook for tests.
#include <atomic>
#include <cstdlib>

#include "platform/Platform.h"

namespace {
std::atomic<uint64_t> gAllocCountdown{0};  // 0: no fault planned
std::atomic<int> gAllocSticky{0};
// Latched when a sticky countdown runs out; only a new Platform_SetAllocFault call clears it.
std::atomic<int> gAllocFailing{0};

bool AllocationFaults() {
    if (gAllocFailing.load(std::memory_order_relaxed)) {
        return true;
    }
    uint64_t remaining = gAllocCountdown.load(std::memory_order_relaxed);
    while (remaining != 0) {
        // A failed exchange reloads remaining, so concurrent allocations each consume their own
        // count and none wraps below 0.
        if (gAllocCountdown.compare_exchange_weak(remaining, remaining - 1)) {
            // remaining is the value before the decrement: with failAfter 3, calls see 3, 2, 1 and
            // the third fails.
            if (remaining != 1) {
                return false;
            }
            if (gAllocSticky.load(std::memory_order_relaxed)) {
                gAllocFailing.store(1);
            }
            return true;
        }
    }
    return false;
}
}  // namespace

void* Platform_Alloc(size_t bytes) {
    if (AllocationFaults()) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void Platform_Free(void* block) {
    std::free(block);
}

void Platform_SetAllocFault(uint64_t failAfter, int sticky) {
    gAllocFailing.store(0);
    gAllocSticky.store(sticky);
    // Stored last, so an allocation that takes a count from it sees the new sticky flag.
    gAllocCountdown.store(failAfter);
}
