// A connection's accumulation buffer: received bytes that no frame recogniser
// has consumed yet, always starting at the front of one growable block.
#pragma once

#include <cstdint>

// A receive buffer may hold twice the largest frame the protocol accepts; past that the peer is
// sending bytes that no frame will ever consume, and the server closes the connection. Growth by
// doubling stops here too, so a buffer that holds no more than this never takes more.
constexpr uint32_t RECV_BUFFER_LIMIT = 32u << 20;

class CRecvBuffer {
  public:
    CRecvBuffer() = default;
    ~CRecvBuffer();
    CRecvBuffer(const CRecvBuffer&) = delete;
    CRecvBuffer& operator=(const CRecvBuffer&) = delete;

    // Allocates an empty block of `capacity` bytes; false when it cannot be had.
    bool Init(uint32_t capacity);
    // Appends n bytes, doubling the block (or growing it to exactly what is needed) when they do not fit;
    // a doubled block is never larger than RECV_BUFFER_LIMIT or what is needed, whichever is more.
    // When the block cannot grow the buffer stays as it was and the result is false.
    bool Append(const void* bytes, uint32_t n);
    // Makes the capacity at least n in one step, for a frame whose size is known before its bytes arrive.
    // True when it already was, or the block grew to exactly n; false for n above RECV_BUFFER_LIMIT or a
    // block that cannot be had, and the buffer stays as it was.
    bool Reserve(uint32_t n);
    // Drops min(n, Size()) bytes from the front; the capacity is kept.
    void Consume(uint32_t n);
    const uint8_t* Data() const { return data; }
    uint8_t* Data() { return data; }
    uint32_t Size() const { return size; }
    uint32_t Capacity() const { return capacity; }
    // Releases the block; the buffer is then empty with capacity 0.
    void Free();

  private:
    // Moves the bytes into a fresh block of newCapacity (at least Size()) bytes; false when none.
    bool Regrow(uint32_t newCapacity);

    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
};
