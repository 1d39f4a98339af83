// Heap blocks of the connection server: the receive scratch block, receive buffers and pending-send
// blocks. They come from one place so that a test can make them fail without exhausting memory.
#pragma once

#include <cstddef>

// malloc, unless a test has made blocks of this size fail; null on failure.
void* NetAlloc(size_t bytes);
void NetFree(void* block);
// realloc, failing as NetAlloc does; on failure null, and `block` is as it was.
void* NetRealloc(void* block, size_t bytes);

// Test-only: every later NetAlloc of at least `minBytes` bytes fails; 0 restores normal allocation.
void NetTestFailAllocationsFrom(size_t minBytes);
