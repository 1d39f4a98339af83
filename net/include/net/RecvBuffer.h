// A connection's accumulation buffer: received bytes that no frame recogniser
// has consumed yet, always starting at the front of one growable block.
#pragma once

#include <cstdint>

class CRecvBuffer {
  public:
    CRecvBuffer() = default;
    ~CRecvBuffer();
    CRecvBuffer(const CRecvBuffer&) = delete;
    CRecvBuffer& operator=(const CRecvBuffer&) = delete;

    // Allocates an empty block of `capacity` bytes; false when it cannot be had.
    bool Init(uint32_t capacity);
    // Appends n bytes, doubling the block (or growing it to exactly what is needed) when they do not fit.
    // When the block cannot grow the buffer stays as it was and the result is false.
    bool Append(const void* bytes, uint32_t n);
    // Drops min(n, Size()) bytes from the front; the capacity is kept.
    void Consume(uint32_t n);
    const uint8_t* Data() const { return data; }
    uint8_t* Data() { return data; }
    uint32_t Size() const { return size; }
    uint32_t Capacity() const { return capacity; }
    // Releases the block; the buffer is then empty with capacity 0.
    void Free();

  private:
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
};
