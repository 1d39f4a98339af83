/*
 * Holds at most one zero-filled heap block and its size.
 */
#include <protocol/FrameBuffer.h>

#include <cstdlib>

void CFrameBuffer::Free() {
    std::free(m_pBlock);
    m_pBlock = nullptr;
    m_nSize = 0;
}

uint8_t* CFrameBuffer::Allocate(uint32_t nSize) {
    // Pointers from an earlier call dangle from here, even if this one returns null.
    Free();
    if (nSize == 0)
        return nullptr;
    m_pBlock = static_cast<uint8_t*>(std::calloc(nSize, 1));
    if (m_pBlock == nullptr)
        return nullptr;
    m_nSize = nSize;
    return m_pBlock;
}
