#include <net/NetMemory.h>

#include <atomic>
#include <cstdlib>

namespace {
// 0: no failure injected. Relaxed is enough: a test sets it while no pump runs.
std::atomic<size_t> g_failFrom{0};
}  // namespace

void* NetAlloc(size_t bytes) {
    const size_t failFrom = g_failFrom.load(std::memory_order_relaxed);
    if (failFrom != 0 && bytes >= failFrom)
        return nullptr;
    return std::malloc(bytes);
}

void* NetRealloc(void* block, size_t bytes) {
    const size_t failFrom = g_failFrom.load(std::memory_order_relaxed);
    if (failFrom != 0 && bytes >= failFrom)
        return nullptr;
    return std::realloc(block, bytes);
}

void NetFree(void* block) {
    std::free(block);
}

void NetTestFailAllocationsFrom(size_t minBytes) {
    g_failFrom.store(minBytes, std::memory_order_relaxed);
}
