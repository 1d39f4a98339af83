/*
 * Connections stay packed in slots 0 to n-1, with the event of slot i at waitHandles[i + 1],
 * because wait index 0 belongs to the lock's timer. A removal fills its gap with the last slot, so
 * an index or slot reference holds only until the next removal. A receive buffer the worker may
 * still be reading is parked in `retired` until the pump's next call frees it.
 */
#include <net/ConnectionTable.h>

#include <utility>

ConnectionSlot* CConnectionTable::Add(SOCKET sock, WSAEVENT event) {
    const DWORD n = Count();
    if (n >= MAX_TABLE_SLOTS)
        return nullptr;
    ConnectionSlot& slot = slots[n];
    slot = ConnectionSlot{};
    slot.sock = sock;
    waitHandles[n + 1] = event;
    count.store(n + 1, std::memory_order_relaxed);
    return &slot;
}

int CConnectionTable::FindSocket(SOCKET sock) const {
    const DWORD n = Count();
    for (DWORD i = 0; i < n; ++i) {
        if (slots[i].sock == sock)
            return int(i);
    }
    return -1;
}

DWORD CConnectionTable::Remove(DWORD i, RemoveReason reason, BufferRelease release) {
    DWORD n = Count();
    if (i >= n)
        return 0;
    ConnectionSlot& slot = slots[i];
    if (slot.peerAddress != 0)  // the listening socket is no connection
        reports.Record({ConnectionReportKind::Disconnected, slot.peerAddress, slot.peerPort, reason});
    // Failures here change nothing: the slot goes in any case.
    shutdown(slot.sock, SD_BOTH);
    closesocket(slot.sock);
    WSACloseEvent(waitHandles[i + 1]);
    slot.pendingData.reset();
    if (slot.recvBuffer) {
        if (release == BufferRelease::AtNextPump) {
            Retire(std::move(slot.recvBuffer));
        } else {
            slot.recvBuffer.reset();
        }
    }

    --n;
    count.store(n, std::memory_order_relaxed);
    // With four slots in use, removing slot 1 moves slot 3 to 1 and handle 4 to 2.
    if (i != n) {
        slot = std::move(slots[n]);
        waitHandles[i + 1] = waitHandles[n + 1];
    }
    slots[n] = ConnectionSlot{};
    waitHandles[n + 1] = nullptr;

    if (n == 0) {
        state = 0;
    } else if (n == 1 && (state & STATE_LISTENING) != 0) {
        // Dropping STATE_HAS_CLIENTS makes SendTo answer WSAENOTCONN before it searches the table.
        state = STATE_LISTENING;
    }
    return 1;
}

void CConnectionTable::RemoveAll(RemoveReason reason, BufferRelease release) {
    while (Count() != 0) Remove(Count() - 1, reason, release);
}

void CConnectionTable::RemoveClosed() {
    // Downwards, because the slot that fills a gap comes from the end and has been checked
    // already.
    for (DWORD i = Count(); i-- > 0;) {
        if (slots[i].peerClosed && !HasFramesLeft(slots[i]))
            Remove(i, slots[i].closeReason);
    }
}

void CConnectionTable::Retire(std::unique_ptr<CRecvBuffer> buffer) {
    if (retiredCount < MAX_CONNECTIONS) {
        retired[retiredCount++] = std::move(buffer);
    }
    // Otherwise `buffer` goes here; the bound above says this cannot happen while one pump feeds the table.
}

void CConnectionTable::FreeRetired() {
    while (retiredCount != 0) retired[--retiredCount].reset();
}
