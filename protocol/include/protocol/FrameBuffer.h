// One owned heap block holding an outgoing frame (greeting, acknowledgement, reply) or scratch bytes.
#pragma once

#include <cstdint>

class CFrameBuffer {
  public:
    CFrameBuffer() = default;
    ~CFrameBuffer() { Free(); }
    CFrameBuffer(const CFrameBuffer&) = delete;
    CFrameBuffer& operator=(const CFrameBuffer&) = delete;
    // The block moves with it; the source is left empty.
    CFrameBuffer(CFrameBuffer&& other) noexcept : m_pBlock(other.m_pBlock), m_nSize(other.m_nSize) {
        other.m_pBlock = nullptr;
        other.m_nSize = 0;
    }
    CFrameBuffer& operator=(CFrameBuffer&& other) noexcept {
        if (this != &other) {
            Free();
            m_pBlock = other.m_pBlock;
            m_nSize = other.m_nSize;
            other.m_pBlock = nullptr;
            other.m_nSize = 0;
        }
        return *this;
    }

    // Releases the block; the buffer is then empty (null block, size 0).
    void Free();
    // Replaces the block by a zero-filled one of nSize bytes and returns it; null (buffer empty) when it
    // cannot be had or nSize is 0.
    uint8_t* Allocate(uint32_t nSize);

    uint8_t* Data() { return m_pBlock; }
    const uint8_t* Data() const { return m_pBlock; }
    uint32_t Size() const { return m_nSize; }

  private:
    uint8_t* m_pBlock = nullptr;
    uint32_t m_nSize = 0;
};
