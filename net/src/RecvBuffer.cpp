#include <net/RecvBuffer.h>

#include <net/NetMemory.h>

#include <cstring>

bool CRecvBudget::Take(uint64_t n) {
    uint64_t now = used.load(std::memory_order_relaxed);
    do {
        if (now + n > Limit())
            return false;
    } while (!used.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    return true;
}

CRecvBudget& SharedRecvBudget() {
    // Trivially destroyed: buffers that outlive the program's statics still find it.
    static CRecvBudget shared;
    return shared;
}

CRecvBuffer::~CRecvBuffer() {
    Free();
}

bool CRecvBuffer::Init(uint32_t initialCapacity) {
    Free();
    if (initialCapacity == 0)
        return true;
    return Regrow(initialCapacity);
}

bool CRecvBuffer::Regrow(uint32_t newCapacity) {
    if (budget != nullptr && !budget->Take(newCapacity))
        return false;
    // With the held bytes at the front of the block, the allocator may grow it where it stands (or move
    // its pages) instead of copying them into fresh memory.
    const bool inPlace = data != nullptr && start == 0;
    auto* block = static_cast<uint8_t*>(inPlace ? NetRealloc(data, newCapacity) : NetAlloc(newCapacity));
    if (block == nullptr) {
        if (budget != nullptr)
            budget->Give(newCapacity);
        return false;
    }
    if (!inPlace) {
        if (size != 0)
            std::memcpy(block, data + start, size);
        NetFree(data);
    }
    if (budget != nullptr)
        budget->Give(capacity);
    data = block;
    capacity = newCapacity;
    start = 0;
    return true;
}

void CRecvBuffer::Compact() {
    if (start == 0)
        return;
    if (size != 0)
        std::memmove(data, data + start, size);
    start = 0;
}

bool CRecvBuffer::Append(const void* bytes, uint32_t n) {
    if (n == 0)
        return true;
    const uint64_t needed = uint64_t(size) + n;
    if (needed > UINT32_MAX)
        return false;
    if (start + needed > capacity) {
        // Moving the held bytes pays when they are no more than the consumed ones before them: each byte
        // moved stands for a byte consumed since the last move. Otherwise the block grows (which moves
        // them too), unless it is at its largest already.
        const bool fits = needed <= capacity;
        if (fits && (size <= start || capacity >= RECV_BUFFER_LIMIT)) {
            Compact();
        } else {
            uint64_t grown = uint64_t(capacity) * 2;
            if (grown > RECV_BUFFER_LIMIT)
                grown = RECV_BUFFER_LIMIT;
            if (grown < needed)
                grown = needed;
            if (!Regrow(uint32_t(grown))) {
                if (!fits)
                    return false;
                Compact();  // no larger block, but the bytes fit in this one
            }
        }
    }
    std::memcpy(data + start + size, bytes, n);
    size = uint32_t(needed);
    return true;
}

bool CRecvBuffer::Reserve(uint32_t n) {
    if (uint64_t(start) + n <= capacity)
        return true;
    if (n <= capacity) {
        Compact();
        return true;
    }
    if (n > RECV_BUFFER_LIMIT)
        return false;
    return Regrow(n);
}

void CRecvBuffer::Consume(uint32_t n) {
    const uint32_t k = n < size ? n : size;
    if (k == 0)
        return;
    size -= k;
    start = size == 0 ? 0 : start + k;

    // The notes stay true of the bytes that are left only when no byte they count on went. That includes
    // the first header announcing too much: once it was met, the search passed over later ones.
    RecvScanState& s = scan;
    s.frameSize = s.frameDelivered = s.frameDeviceID = 0;
    if (k <= s.scanned && (s.firstStart == RecvScanState::NONE || k <= s.firstStart) &&
        (s.tooLargeAt == RecvScanState::NONE || k <= s.tooLargeAt)) {
        s.scanned -= k;
        if (s.firstStart != RecvScanState::NONE)
            s.firstStart -= k;
        if (s.nearestEnd != RecvScanState::NONE)
            s.nearestEnd -= k;
        if (s.tooLargeAt != RecvScanState::NONE)
            s.tooLargeAt -= k;
    } else {
        s.scanned = 0;
        s.firstStart = s.nearestEnd = s.tooLargeAt = RecvScanState::NONE;
    }
}

void CRecvBuffer::Free() {
    NetFree(data);
    if (budget != nullptr)
        budget->Give(capacity);
    data = nullptr;
    capacity = 0;
    start = 0;
    size = 0;
    scan = RecvScanState{};
}
