// Listener, lifecycle and the event pump of CTcpEventServer.
#include <net/TcpEventServer.h>

#include <cstring>
#include <new>

namespace {

constexpr WORD WINSOCK_VERSION_2_0 = 0x0002;

// Gives every null output of ProcessEvents a place to go, so the body can write unconditionally.
template <typename T>
T* OrScratch(T* output, T& scratch) {
    return output != nullptr ? output : &scratch;
}

}  // namespace

CTcpEventServer::CTcpEventServer() = default;

CTcpEventServer::~CTcpEventServer() {
    if (initialized)
        Stop();
    // Empty already unless Stop could not take the lock; the sockets go before Windows Sockets does.
    table.RemoveAll();
    table.FreeRetired();
    if (initialized)
        WSACleanup();
    NetFree(recvScratch);
    recvScratch = nullptr;
    lock.Close();
}

DWORD CTcpEventServer::Initialize() {
    if (initialized)
        return 0;
    WSADATA data;
    const int started = WSAStartup(WINSOCK_VERSION_2_0, &data);
    if (started != 0)
        return DWORD(started);
    recvScratch = static_cast<BYTE*>(NetAlloc(RECV_CHUNK_SIZE));
    if (recvScratch == nullptr) {
        WSACleanup();
        return WSAENOBUFS;
    }
    initialized = TRUE;
    return 0;
}

DWORD CTcpEventServer::CreateListener() {
    const DWORD started = Initialize();
    if (started != 0)
        return started;
    if (table.Count() != 0)
        return WSAEISCONN;

    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET)
        return DWORD(WSAGetLastError());
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        const DWORD error = DWORD(WSAGetLastError());
        closesocket(listener);
        return error;
    }
    if (WSAEventSelect(listener, event, FD_ALL_EVENTS) == SOCKET_ERROR) {
        const DWORD error = DWORD(WSAGetLastError());
        closesocket(listener);
        WSACloseEvent(event);
        return error;
    }
    table.Add(listener, event);
    return 0;
}

DWORD CTcpEventServer::Start(ULONG address, DWORD port, DWORD waitMs, DWORD idleSeconds) {
    if (port > 0xFFFF)
        return WSAEINVAL;
    const DWORD created = CreateListener();
    if (created != 0)
        return created;

    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(u_short(port));
    name.sin_addr.S_un.S_addr = address;
    const SOCKET listener = table.slots[0].sock;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name) == SOCKET_ERROR ||
        listen(listener, LISTEN_BACKLOG) == SOCKET_ERROR) {
        const DWORD error = DWORD(WSAGetLastError());
        table.RemoveAll();
        return error;
    }
    // A 32-bit product: a timeout of more than about 49 days wraps.
    idleTimeoutMs = LONGLONG(DWORD(idleSeconds * 1000u));
    table.state = STATE_LISTENING;
    waitTimeoutMs = waitMs;
    return 0;
}

DWORD CTcpEventServer::Stop() {
    if (table.Count() == 0)
        return WSAENOTCONN;
    CServerLockGuard guard;
    const DWORD acquired = lock.AcquirePriority(guard);
    if (acquired != 0)
        return acquired;
    // The worker may still be reading the buffer of its last event: it frees them at its next call.
    table.RemoveAll(RemoveReason::Stopped, BufferRelease::AtNextPump);
    return 0;
}

ULONGLONG CTcpEventServer::CurrentTick() {
    const DWORD t = GetTickCount();
    if (t < lastTick)
        ++tickWraps;
    lastTick = t;
    return (ULONGLONG(tickWraps) << 32) + t;
}

DWORD CTcpEventServer::ProcessEvents(DWORD* events, ULONG* peerAddress, DWORD* peerPort, SOCKET* sock,
                                     CRecvBuffer** recvBuffer, DWORD* bytesReceived, DWORD* bytesFlushed,
                                     BOOL bNoWait) {
    DWORD eventsScratch, peerPortScratch, receivedScratch, flushedScratch;
    ULONG addressScratch;
    SOCKET sockScratch;
    CRecvBuffer* bufferScratch;
    const PumpOutputs out{
        OrScratch(events, eventsScratch),        OrScratch(peerAddress, addressScratch),
        OrScratch(peerPort, peerPortScratch),    OrScratch(sock, sockScratch),
        OrScratch(recvBuffer, bufferScratch),    OrScratch(bytesReceived, receivedScratch),
        OrScratch(bytesFlushed, flushedScratch),
    };
    *out.events = 0;
    *out.peerAddress = 0;
    *out.peerPort = 0;
    *out.sock = 0;
    *out.recvBuffer = nullptr;
    *out.bytesReceived = 0;
    *out.bytesFlushed = 0;
    pumpServerError = FALSE;

    CServerLockGuard guard;
    const DWORD acquired = lock.AcquireForPump(guard);
    if (acquired != 0)
        return ServerError(acquired);
    // The buffer handed out by the last call is no longer in use.
    table.FreeRetired();
    NoteFramesOfLastServed();
    table.RemoveClosed();
    const DWORD n = table.Count();
    if (n == 0)
        return ServerError(WSAENOTCONN);

    table.waitHandles[0] = lock.Timer();
    const DWORD index = WaitForNextEvent(n + 1, bNoWait ? 0 : waitTimeoutMs);
    if (index == WSA_WAIT_FAILED)
        return ServerError(DWORD(WSAGetLastError()));
    DWORD result = 0;
    if (index == WSA_WAIT_TIMEOUT) {
        result = ERROR_TIMEOUT;
    } else if (index > n) {
        return ServerError(ERROR_INVALID_HANDLE);  // not an index of this wait set
    } else if (index != 0) {
        result = ServeSocket(index - 1, out);
    }
    const DWORD swept = CheckIdleConnections();
    return swept != 0 ? ServerError(swept) : result;
}

void CTcpEventServer::NoteFramesOfLastServed() {
    // Frames are handled only from the buffer the last call handed out, and only until this call.
    if (lastServedSock == 0)
        return;
    const int found = table.FindSocket(lastServedSock);
    lastServedSock = 0;
    if (found < 0)
        return;
    ConnectionSlot& slot = table.slots[found];
    if (slot.recvBuffer && slot.recvBuffer->FramesHandled() != slot.framesSeen) {
        slot.framesSeen = slot.recvBuffer->FramesHandled();
        slot.lastFrame = CurrentTick();
    }
}

bool CTcpEventServer::IsReady(DWORD waitIndex) const {
    if (waitIndex != 0 && HasFramesLeft(table.slots[waitIndex - 1]))
        return true;
    return WaitForSingleObject(table.waitHandles[waitIndex], 0) == WAIT_OBJECT_0;
}

DWORD CTcpEventServer::WaitForNextEvent(DWORD n, DWORD timeout) {
    // One look at every handle, starting after the one served last, so that busy connections take turns;
    // the blocking wait below would always favour the lowest index. A connection with whole frames left
    // is ready whatever its event says, so the wait never blocks while there is one.
    for (DWORD k = 0; k < n; ++k) {
        ++lastWaitIndex;
        if (lastWaitIndex >= n)
            lastWaitIndex = 0;
        if (IsReady(lastWaitIndex))
            return lastWaitIndex;
    }
    const DWORD r = WSAWaitForMultipleEvents(n, table.waitHandles, FALSE, timeout, FALSE);
    if (r != WSA_WAIT_FAILED && r != WSA_WAIT_TIMEOUT)
        lastWaitIndex = r;
    return r;
}

DWORD CTcpEventServer::ServeSocket(DWORD s, const PumpOutputs& out) {
    ConnectionSlot* slot = &table.slots[s];
    if (HasFramesLeft(*slot)) {
        // The worker's turn at the frames it left; the socket's events wait for the turn after them, so
        // that the buffer does not grow while it still holds whole frames.
        *out.events = FD_READ;
        *out.sock = slot->sock;
        *out.peerAddress = slot->peerAddress;
        *out.peerPort = slot->peerPort;
        *out.recvBuffer = slot->recvBuffer.get();
        lastServedSock = slot->sock;
        slot->lastActivity = CurrentTick();
        return 0;
    }
    WSANETWORKEVENTS reported{};
    if (WSAEnumNetworkEvents(slot->sock, table.waitHandles[s + 1], &reported) == SOCKET_ERROR) {
        const DWORD error = DWORD(WSAGetLastError());
        // Slot 0 is the listening socket: without it the server accepts no one any more.
        const bool listener = s == 0 && (table.state & STATE_LISTENING) != 0;
        table.Remove(s);
        return listener ? ServerError(error) : error;
    }
    DWORD bits = DWORD(reported.lNetworkEvents);
    if (slot->shutdownSent) {
        bits &= FD_CLOSE;
        // The idle sweep's shutdown ends the connection whether or not the peer has answered it yet.
        if (slot->timedOut)
            bits |= FD_CLOSE | IDLE_TIMEOUT_CLOSE;
    }
    *out.events = bits;

    if ((bits & FD_ACCEPT) != 0) {
        if (reported.iErrorCode[FD_ACCEPT_BIT] != 0)
            return DWORD(reported.iErrorCode[FD_ACCEPT_BIT]);
        // A full table first makes what room it fairly can; AcceptCondition refuses the device otherwise.
        if (table.Count() >= MAX_TABLE_SLOTS)
            MakeRoom();
        DWORD accepted = 0;
        const DWORD rc = AcceptConnection(slot->sock, &accepted);
        if (rc != 0)
            return rc;
        slot = &table.slots[accepted];
        // The listening socket's other bits play no part.
        *out.sock = slot->sock;
        *out.peerAddress = slot->peerAddress;
        *out.peerPort = slot->peerPort;
        return 0;
    }

    *out.sock = slot->sock;
    *out.peerAddress = slot->peerAddress;
    *out.peerPort = slot->peerPort;

    if ((bits & FD_READ) != 0) {
        const DWORD error = DWORD(reported.iErrorCode[FD_READ_BIT]);
        if (error != 0) {
            table.Remove(s);
            return error;
        }
        const DWORD rc = ReceiveInto(s, out);
        if (rc != 0)
            return rc;
    }
    if ((bits & FD_WRITE) != 0) {
        DWORD rc = DWORD(reported.iErrorCode[FD_WRITE_BIT]);
        if (rc == 0) {
            rc = FlushPending(*slot, out.bytesFlushed);
            if (rc == WSAEWOULDBLOCK)
                rc = 0;
        }
        if (rc != 0) {
            table.Remove(s);
            *out.recvBuffer = nullptr;  // a removed slot's buffer is never handed out
            return rc;
        }
        slot->lastActivity = CurrentTick();
    }
    if ((bits & FD_CLOSE) != 0) {
        const DWORD error = DWORD(reported.iErrorCode[FD_CLOSE_BIT]);
        slot->peerClosed = TRUE;
        slot->closeReason = slot->timedOut ? RemoveReason::IdleTimeout
                            : error == 0   ? RemoveReason::ClosedByPeer
                                           : RemoveReason::Reset;
        return error;
    }
    return 0;
}

DWORD CTcpEventServer::AcceptConnection(SOCKET listener, DWORD* index) {
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const SOCKET accepted = WSAAccept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                      &AcceptCondition, reinterpret_cast<DWORD_PTR>(this));
    if (accepted == INVALID_SOCKET)
        return DWORD(WSAGetLastError());
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        const DWORD error = DWORD(WSAGetLastError());
        closesocket(accepted);
        return error;
    }
    if (WSAEventSelect(accepted, event, FD_ALL_EVENTS) == SOCKET_ERROR) {
        const DWORD error = DWORD(WSAGetLastError());
        closesocket(accepted);
        WSACloseEvent(event);
        return error;
    }
    // AcceptCondition found a free slot in this same call, with the lock held.
    ConnectionSlot* slot = table.Add(accepted, event);
    slot->peerAddress = peer.sin_addr.S_un.S_addr;
    slot->peerPort = ntohs(peer.sin_port);
    slot->lastActivity = CurrentTick();
    slot->lastFrame = slot->lastActivity;
    if ((table.state & STATE_LISTENING) != 0)
        table.state = STATE_LISTENING | STATE_HAS_CLIENTS;
    table.reports.Record({ConnectionReportKind::Connected, slot->peerAddress, slot->peerPort});
    *index = table.Count() - 1;
    return 0;
}

int CALLBACK CTcpEventServer::AcceptCondition(LPWSABUF callerId, LPWSABUF, LPQOS, LPQOS, LPWSABUF, LPWSABUF,
                                              GROUP*, DWORD_PTR callbackData) {
    auto* server = reinterpret_cast<CTcpEventServer*>(callbackData);
    if (server->table.Count() < MAX_TABLE_SLOTS)
        return CF_ACCEPT;
    // The refused peer, as far as the caller's address says.
    ConnectionReport refused{ConnectionReportKind::Refused};
    if (callerId != nullptr && callerId->buf != nullptr && callerId->len >= sizeof(sockaddr_in)) {
        sockaddr_in peer;
        memcpy(&peer, callerId->buf, sizeof peer);
        if (peer.sin_family == AF_INET) {
            refused.peerAddress = peer.sin_addr.S_un.S_addr;
            refused.peerPort = ntohs(peer.sin_port);
        }
    }
    server->table.reports.Record(refused);
    return CF_REJECT;
}

DWORD CTcpEventServer::ReceiveInto(DWORD s, const PumpOutputs& out) {
    ConnectionSlot& slot = table.slots[s];
    WSABUF chunk{RECV_CHUNK_SIZE, reinterpret_cast<CHAR*>(recvScratch)};
    DWORD flags = 0;
    if (WSARecv(slot.sock, &chunk, 1, out.bytesReceived, &flags, nullptr, nullptr) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        *out.bytesReceived = 0;
        if (error != WSAEWOULDBLOCK && error != 0) {
            table.Remove(s);
            return DWORD(error);
        }
    }
    if (!slot.recvBuffer) {
        std::unique_ptr<CRecvBuffer> created(new (std::nothrow) CRecvBuffer(recvBudget));
        if (!created || !created->Init(RECV_CHUNK_SIZE)) {
            table.Remove(s, RemoveReason::BufferLimit);
            return WSAENOBUFS;
        }
        slot.recvBuffer = std::move(created);
    }
    // Growth stops at the limit, at the budget of all buffers or where memory ends; then this connection
    // alone is closed.
    if (ULONGLONG(slot.recvBuffer->Size()) + *out.bytesReceived > RECV_BUFFER_LIMIT ||
        !slot.recvBuffer->Append(recvScratch, *out.bytesReceived)) {
        table.Remove(s, RemoveReason::BufferLimit);
        return WSAENOBUFS;
    }
    slot.lastActivity = CurrentTick();
    *out.recvBuffer = slot.recvBuffer.get();
    lastServedSock = slot.sock;
    return 0;
}

namespace {

// Whether the peer has closed or reset the connection with no byte left unread. A peek, so that the
// bytes and the network events of a live connection stay as they are.
bool PeerHasGone(SOCKET sock) {
    char byte = 0;
    WSABUF chunk{1, &byte};
    DWORD received = 0;
    DWORD flags = MSG_PEEK;
    if (WSARecv(sock, &chunk, 1, &received, &flags, nullptr, nullptr) == SOCKET_ERROR)
        return WSAGetLastError() != WSAEWOULDBLOCK;
    return received == 0;
}

}  // namespace

bool CTcpEventServer::MakeRoom() {
    // A device that reconnects must not be kept out by its own old connection: the connections that are
    // over already go first. The pump's own removals: the worker holds no buffer now.
    for (DWORD i = table.Count(); i-- > 0;) {
        const ConnectionSlot& slot = table.slots[i];
        if (slot.peerAddress == 0 || HasFramesLeft(slot))
            continue;
        if (slot.peerClosed || slot.shutdownSent || PeerHasGone(slot.sock)) {
            const RemoveReason reason = slot.peerClosed ? slot.closeReason
                                        : slot.timedOut ? RemoveReason::IdleTimeout
                                                        : RemoveReason::ClosedByPeer;
            table.Remove(i, reason);
        }
    }
    if (table.Count() < MAX_TABLE_SLOTS)
        return true;
    // Then a connection that has completed no frame for the reclaim age: bytes trickled in that make no
    // frame keep no slot from a real device. A merely quiet device keeps its slot while there is room.
    const ULONGLONG now = CurrentTick();
    DWORD oldest = 0;
    for (DWORD i = 0; i < table.Count(); ++i) {
        const ConnectionSlot& slot = table.slots[i];
        if (slot.peerAddress == 0 || HasFramesLeft(slot))
            continue;
        if (oldest == 0 || slot.lastFrame < table.slots[oldest].lastFrame)
            oldest = i;
    }
    if (oldest == 0 || now - table.slots[oldest].lastFrame < slotReclaimAgeMs)
        return false;
    table.Remove(oldest, RemoveReason::Evicted);
    return true;
}
