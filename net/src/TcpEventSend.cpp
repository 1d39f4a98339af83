// Sending, the pending-send block and the idle sweep of CTcpEventServer.
#include <net/TcpEventServer.h>

#include <algorithm>
#include <cstring>

namespace {

// A connection counts as idle this long before its full timeout, so that the sweep that ends a pump
// call finds it instead of the one a whole wait period later.
constexpr LONGLONG IDLE_MARGIN_MS = 100;
constexpr LONGLONG TIMER_UNITS_PER_MS = 10000;  // due times are in 100-ns units

}  // namespace

SOCKET CTcpEventServer::FindConnection(ULONG address, DWORD port) {
    CServerLockGuard guard;
    if (lock.AcquirePriority(guard) != 0)
        return 0;
    SOCKET found = 0;
    // No early exit: when several slots match, the highest index wins.
    for (DWORD i = 0; i < table.Count(); ++i) {
        const ConnectionSlot& slot = table.slots[i];
        if (slot.peerAddress == 0 || slot.shutdownSent || slot.peerClosed)
            continue;
        if (slot.peerAddress == address && slot.peerPort == port)
            found = slot.sock;
    }
    return found;
}

DWORD CTcpEventServer::SendTo(SOCKET sock, const void* bytes, DWORD length, ULONG peerAddress,
                              DWORD peerPort) {
    if (bytes == nullptr && length != 0)
        return WSAEFAULT;
    CServerLockGuard guard;
    const DWORD acquired = lock.AcquirePriority(guard);
    if (acquired != 0)
        return acquired;
    if ((table.state & STATE_HAS_CLIENTS) == 0)
        return WSAENOTCONN;
    const int found = table.FindSocket(sock);
    if (found < 0)
        return ERROR_INVALID_PARAMETER;
    const DWORD i = DWORD(found);
    ConnectionSlot& slot = table.slots[i];
    if (peerPort != 0 && (slot.peerAddress != peerAddress || slot.peerPort != peerPort))
        return ERROR_INVALID_PARAMETER;
    if (slot.shutdownSent || slot.peerClosed)
        return WSAESHUTDOWN;

    // Counts as activity whatever the outcome, and before the sweep, which therefore spares this slot.
    slot.lastActivity = CurrentTick();
    const DWORD swept = CheckIdleConnections();
    if (swept != 0)
        return swept;

    const auto* data = static_cast<const BYTE*>(bytes);
    // Behind an earlier rest the bytes can only queue up, or they would overtake it.
    if (slot.pendingData)
        return HoldBack(i, data, length);
    DWORD sent = 0;
    const DWORD rc = SendAll(sock, data, sent, length);
    if (rc == WSAEWOULDBLOCK)
        return HoldBack(i, data + sent, length - sent);
    if (rc == 0 || rc == WSA_IO_PENDING)
        return rc;
    // This may be the UI thread while the worker still reads the connection's receive buffer.
    table.Remove(i, BufferRelease::AtNextPump);
    return rc;
}

DWORD CTcpEventServer::HoldBack(DWORD i, const BYTE* bytes, DWORD length) {
    ConnectionSlot& slot = table.slots[i];
    const DWORD unsent = slot.pendingData ? slot.pendingSize - slot.pendingOffset : 0;
    if (ULONGLONG(unsent) + length > PENDING_SEND_LIMIT) {
        // A peer that lets this much pile up is not reading.
        table.Remove(i, RemoveReason::NotReading, BufferRelease::AtNextPump);
        return WSAENOBUFS;
    }
    const DWORD needed = unsent + length;
    if (!slot.pendingData || slot.pendingSize + length > slot.pendingCapacity) {
        if (slot.pendingData && needed <= slot.pendingCapacity) {
            std::memmove(slot.pendingData.get(), slot.pendingData.get() + slot.pendingOffset, unsent);
        } else {
            // Doubling keeps a run of small replies behind a slow peer at amortised constant cost.
            const DWORD capacity = std::max(needed, std::min(2 * slot.pendingCapacity, PENDING_SEND_LIMIT));
            NetBlockPtr block(static_cast<BYTE*>(NetAlloc(capacity)));
            if (!block) {
                table.Remove(i, RemoveReason::BufferLimit, BufferRelease::AtNextPump);
                return WSAENOBUFS;
            }
            if (unsent != 0)
                std::memcpy(block.get(), slot.pendingData.get() + slot.pendingOffset, unsent);
            slot.pendingData = std::move(block);
            slot.pendingCapacity = capacity;
        }
        slot.pendingSize = unsent;
        slot.pendingOffset = 0;
    }
    if (length != 0)
        std::memcpy(slot.pendingData.get() + slot.pendingSize, bytes, length);
    slot.pendingSize += length;
    return WSAEWOULDBLOCK;
}

DWORD CTcpEventServer::SendAll(SOCKET sock, const void* bytes, DWORD& offset, DWORD length) {
    while (offset < length) {
        WSABUF chunk{length - offset, const_cast<CHAR*>(static_cast<const CHAR*>(bytes)) + offset};
        DWORD sent = 0;
        if (WSASend(sock, &chunk, 1, &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
            return DWORD(WSAGetLastError());
        offset += sent;
    }
    return 0;
}

DWORD CTcpEventServer::FlushPending(ConnectionSlot& slot, DWORD* bytesFlushed) {
    if (!slot.pendingData)
        return 0;
    const DWORD before = slot.pendingOffset;
    const DWORD rc = SendAll(slot.sock, slot.pendingData.get(), slot.pendingOffset, slot.pendingSize);
    *bytesFlushed = slot.pendingOffset - before;
    if (slot.pendingOffset == slot.pendingSize) {
        slot.pendingData.reset();
        slot.pendingSize = slot.pendingOffset = slot.pendingCapacity = 0;
    }
    return rc;
}

DWORD CTcpEventServer::CheckIdleConnections() {
    if (idleTimeoutMs == 0)
        return 0;
    const LONGLONG now = LONGLONG(CurrentTick());
    LONGLONG next = now + 1;
    for (DWORD i = 0; i < table.Count(); ++i) {
        ConnectionSlot& slot = table.slots[i];
        if (slot.peerAddress == 0 || slot.shutdownSent)
            continue;
        const LONGLONG last = LONGLONG(slot.lastActivity);
        if (now - last + IDLE_MARGIN_MS >= idleTimeoutMs) {
            // The slot stays until the pump reports its close. Windows records FD_CLOSE after this
            // side's shutdown only once the peer's FIN comes, and a silent device may never send one:
            // the event is signalled here, and the pump reports the close at its next look at it.
            slot.timedOut = TRUE;
            slot.shutdownSent = TRUE;
            shutdown(slot.sock, SD_BOTH);
            WSASetEvent(table.waitHandles[i + 1]);
        } else {
            next = std::min(next, last);
        }
    }
    if (next > now)
        return 0;  // no connection kept
    const LONGLONG remaining = std::max<LONGLONG>(next + idleTimeoutMs - now, 0);
    // The pump's own wait ends first: its sweep looks again then.
    if (DWORD(remaining) > waitTimeoutMs)
        return 0;
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = -(remaining * TIMER_UNITS_PER_MS);
    if (!SetWaitableTimer(lock.Timer(), &dueTime, 0, nullptr, nullptr, FALSE))
        return GetLastError();
    return 0;
}
