#include <net/RecvBuffer.h>

#include <net/NetMemory.h>

#include <cstring>

CRecvBuffer::~CRecvBuffer() {
    Free();
}

bool CRecvBuffer::Init(uint32_t initialCapacity) {
    Free();
    if (initialCapacity == 0)
        return true;
    data = static_cast<uint8_t*>(NetAlloc(initialCapacity));
    if (data == nullptr)
        return false;
    capacity = initialCapacity;
    return true;
}

bool CRecvBuffer::Append(const void* bytes, uint32_t n) {
    if (n == 0)
        return true;
    const uint64_t needed = uint64_t(size) + n;
    if (needed > UINT32_MAX)
        return false;
    if (needed > capacity) {
        uint64_t grown = uint64_t(capacity) * 2;
        if (grown < needed)
            grown = needed;
        if (grown > UINT32_MAX)
            grown = UINT32_MAX;
        auto* block = static_cast<uint8_t*>(NetAlloc(size_t(grown)));
        if (block == nullptr)
            return false;
        if (size != 0)
            std::memcpy(block, data, size);
        NetFree(data);
        data = block;
        capacity = uint32_t(grown);
    }
    std::memcpy(data + size, bytes, n);
    size = uint32_t(needed);
    return true;
}

void CRecvBuffer::Consume(uint32_t n) {
    const uint32_t k = n < size ? n : size;
    if (k == 0)
        return;
    std::memmove(data, data + k, size - k);
    size -= k;
}

void CRecvBuffer::Free() {
    NetFree(data);
    data = nullptr;
    capacity = 0;
    size = 0;
}
