// A connection's accumulation buffer: received bytes that no frame recogniser has consumed yet, held in
// one growable block from a read offset on, with what the recogniser has learnt about them.
#pragma once

#include <atomic>
#include <cstdint>

// A receive buffer may hold twice the largest frame the protocol accepts; past that the peer is
// sending bytes that no frame will ever consume, and the server closes the connection. Growth by
// doubling stops here too, so a buffer that holds no more than this never takes more.
constexpr uint32_t RECV_BUFFER_LIMIT = 32u << 20;

// What all receive buffers of the process may take together, unless a server is given a budget of its own.
constexpr uint64_t RECV_BUDGET_DEFAULT = 256ull << 20;

// Bytes that a group of receive buffers may hold in blocks together. Blocks are taken and given back by
// the buffers themselves; a block that would pass the limit is not allocated.
class CRecvBudget {
  public:
    explicit CRecvBudget(uint64_t limit = RECV_BUDGET_DEFAULT) : limit(limit) {}
    CRecvBudget(const CRecvBudget&) = delete;
    CRecvBudget& operator=(const CRecvBudget&) = delete;

    // Counts n more bytes; false, counting nothing, when that would pass the limit.
    bool Take(uint64_t n);
    void Give(uint64_t n) { used.fetch_sub(n, std::memory_order_relaxed); }
    uint64_t Used() const { return used.load(std::memory_order_relaxed); }
    uint64_t Limit() const { return limit.load(std::memory_order_relaxed); }
    void SetLimit(uint64_t bytes) { limit.store(bytes, std::memory_order_relaxed); }

  private:
    // Atomic because a buffer may be freed on another thread than the one that fills the others.
    std::atomic<uint64_t> used{0};
    std::atomic<uint64_t> limit;
};

// The budget that the receive buffers of every server of the process share unless one is given its own.
CRecvBudget& SharedRecvBudget();

// The frame recogniser's notes on the held bytes, so that its next look goes on where the last one
// stopped instead of going over bytes it has ruled out. Offsets count from Data(); Consume moves them
// along with the bytes, and forgets them when it drops a byte the notes still count on.
struct RecvScanState {
    static constexpr uint32_t NONE = UINT32_MAX;
    uint32_t scanned = 0;         // every offset before this one is ruled out or counted below
    uint32_t firstStart = NONE;   // the earliest possible frame start before `scanned`
    uint32_t nearestEnd = NONE;   // the size at which a frame starting before `scanned` is whole
    uint32_t tooLargeAt = NONE;   // the first header before `scanned` announcing more than any frame
    uint32_t frameSize = 0;       // the whole frame at the front whose delivery is under way, or 0
    uint32_t frameDelivered = 0;  // its records delivered in earlier turns
    uint32_t frameDeviceID = 0;   // the device ID of the last of them
    bool framesPending = false;   // whole frames may be left: serve the connection without new bytes
};

class CRecvBuffer {
  public:
    CRecvBuffer() = default;
    explicit CRecvBuffer(CRecvBudget* budget) : budget(budget) {}
    ~CRecvBuffer();
    CRecvBuffer(const CRecvBuffer&) = delete;
    CRecvBuffer& operator=(const CRecvBuffer&) = delete;

    // Allocates an empty block of `capacity` bytes; false when it cannot be had (or the budget has no room).
    bool Init(uint32_t capacity);
    // Appends n bytes, doubling the block (or growing it to exactly what is needed) when they do not fit;
    // a doubled block is never larger than RECV_BUFFER_LIMIT or what is needed, whichever is more.
    // When the block cannot grow the buffer stays as it was and the result is false.
    bool Append(const void* bytes, uint32_t n);
    // Makes room for n bytes from Data() on in one step, for a frame whose size is known before its bytes
    // arrive. True when there was, or the held bytes moved to the front of a block of at least n, or the
    // block grew to exactly n; false for n above RECV_BUFFER_LIMIT or a
    // block that cannot be had, and the buffer stays as it was.
    bool Reserve(uint32_t n);
    // Drops min(n, Size()) bytes from the front; the capacity is kept. Moves no bytes: the read offset
    // advances, and the held bytes go back to the front of the block only when that pays.
    void Consume(uint32_t n);
    const uint8_t* Data() const { return data + start; }
    uint8_t* Data() { return data + start; }
    uint32_t Size() const { return size; }
    // The size of the block, consumed bytes at its front included: what the buffer takes of its budget.
    uint32_t Capacity() const { return capacity; }
    // Releases the block; the buffer is then empty with capacity 0.
    void Free();

    // Whole frames handled from this buffer; the recogniser counts them, the server notes when they change.
    void CountFrame() { ++framesHandled; }
    uint32_t FramesHandled() const { return framesHandled; }

    RecvScanState& Scan() { return scan; }
    const RecvScanState& Scan() const { return scan; }

  private:
    // Moves the bytes into a fresh block of newCapacity (at least Size()) bytes; false when none.
    bool Regrow(uint32_t newCapacity);
    // Moves the held bytes to the front of the block.
    void Compact();

    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t start = 0;  // the read offset: bytes of the block before it are consumed
    uint32_t size = 0;
    CRecvBudget* budget = nullptr;  // not owned; null: no budget
    RecvScanState scan;
    uint32_t framesHandled = 0;
};
