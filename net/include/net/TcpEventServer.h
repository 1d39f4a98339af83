// The TCP connection server: one listening socket and up to 62 connections in the event-select model.
// One worker thread calls ProcessEvents over and over; it holds the server lock through each call,
// including its wait. Every other operation that touches the table takes the lock with priority, which
// wakes the pump, so FindConnection, SendTo and Stop may be called from any thread.
#pragma once

#include <net/ConnectionTable.h>
#include <net/RecvBuffer.h>
#include <net/ServerLock.h>
#include <platform/winsock.h>

// Added to the reported events when FD_CLOSE arrives for a connection that the idle sweep shut down.
constexpr DWORD IDLE_TIMEOUT_CLOSE = 0x100000;

constexpr DWORD RECV_CHUNK_SIZE = 65536;  // the scratch block, every receive, a new receive buffer
constexpr int LISTEN_BACKLOG = 64;
// RECV_BUFFER_LIMIT (net/RecvBuffer.h): past it the connection is closed.
// Unsent bytes a connection may hold back before it counts as not reading and is closed.
constexpr DWORD PENDING_SEND_LIMIT = 4u << 20;
// With the table full, a new device may take the slot of a connection that has completed no frame for
// this long (counted from its accept when it has sent none).
constexpr DWORD SLOT_RECLAIM_AGE_MS = 60000;

class CTcpEventServer {
  public:
    CTcpEventServer();
    // Runs only once no worker calls ProcessEvents any more.
    ~CTcpEventServer();
    CTcpEventServer(const CTcpEventServer&) = delete;
    CTcpEventServer& operator=(const CTcpEventServer&) = delete;

    // Listens on `address` (network byte order, 0 for all local addresses) and `port` (host order, 0 for
    // one the system picks). `waitMs` bounds the pump's blocking wait; `idleSeconds` is the idle timeout,
    // 0 for none. 0; 10056 when already running; 10055 when the receive block cannot be allocated;
    // 10022 for a port above 65535; otherwise the Windows Sockets error, with the table left empty.
    // Only while no worker calls ProcessEvents.
    DWORD Start(ULONG address, DWORD port, DWORD waitMs, DWORD idleSeconds);
    // Settings, only before Start. The receive buffers of all servers of the process share one budget of
    // RECV_BUDGET_DEFAULT bytes: the connection whose growth would pass it is closed. SetRecvBudget gives
    // this server a budget of its own instead.
    void SetRecvBudget(uint64_t bytes) {
        ownBudget.SetLimit(bytes);
        recvBudget = &ownBudget;
    }
    // Bytes held by the receive buffers of the budget this server counts against.
    uint64_t RecvBytesHeld() const { return recvBudget->Used(); }
    // How long a connection must have completed no frame before a new device may take its slot
    // (SLOT_RECLAIM_AGE_MS unless set).
    void SetSlotReclaimAge(DWORD milliseconds) { slotReclaimAgeMs = milliseconds; }

    // Closes every connection and the listening socket. 0; 10057 when not running; or a Win32 error from
    // taking the lock. Any thread.
    DWORD Stop();

    // The pump: waits up to the wait period for the events of one socket, handles them, runs the idle
    // sweep. Sockets take turns: the poll starts after the one served last. A connection whose buffer
    // the worker left with whole frames in (HasFramesLeft) counts as ready and is reported as a read of
    // 0 bytes with its buffer, its network events left for the turn after its frames are done; so no
    // whole frame waits for more bytes, and a device that pipelines frames gets one turn at a time.
    // With the table full, an accept first removes the connections whose peer has closed (and left no
    // unread bytes) or that this side has shut down; then, if still full, the connection whose last
    // whole frame is oldest, when that is at least the reclaim age ago; otherwise it is refused. Every output
    // is zeroed first and written as far as the call got:
    //   events         network-event bits of the socket served (plus IDLE_TIMEOUT_CLOSE)
    //   peerAddress    the connection's IPv4 address, network byte order
    //   peerPort       its port, host order
    //   sock           its socket; after an accept the new connection's
    //   recvBuffer     the connection's receive buffer after a read; the worker may use it without the
    //                  lock until its next ProcessEvents call, even if the connection is removed meanwhile
    //   bytesReceived  bytes this call received
    //   bytesFlushed   pending bytes this call sent
    // Results: 0 (handled, or woken by the lock's timer); 1460 (nothing within the wait period); 10057 (the
    // server is stopped); the FD_CLOSE error (10053, 10054...) with the connection removed at the next
    // call; 10061 (a connection refused, table full); 10055 (a receive buffer that cannot grow, would
    // pass RECV_BUFFER_LIMIT or the budget of all receive buffers: that connection was removed, and the
    // outputs name it); another Windows Sockets error (its connection
    // was removed, except after an accept error); a Win32 error (the lock or the idle timer).
    // The worker thread only. Null outputs are allowed.
    // With bNoWait the call does not wait: with no socket ready it gives 1460 at once.
    DWORD ProcessEvents(DWORD* events, ULONG* peerAddress, DWORD* peerPort, SOCKET* sock,
                        CRecvBuffer** recvBuffer, DWORD* bytesReceived, DWORD* bytesFlushed,
                        BOOL bNoWait = FALSE);
    // Whether the error of the last ProcessEvents call concerns the server itself, so that it can serve no
    // more: the lock, the wait or the idle timer failed, the listening socket was lost, or the server is
    // stopped (10057). FALSE after 0 and 1460 and after an error of one connection or one accept attempt,
    // which leaves the others served. The worker thread only, like ProcessEvents.
    BOOL LastPumpErrorIsServerError() const { return pumpServerError; }

    // The socket of the live connection from `address` (network byte order) and `port` (host order), or
    // 0 when none (also when the lock cannot be taken). Any thread.
    SOCKET FindConnection(ULONG address, DWORD port);
    // Sends `length` bytes on connection `sock`. Any thread, but not from inside ProcessEvents.
    //   0      all bytes handed to Windows Sockets
    //   10035  accepted: what could not go out now waits in the connection's pending block, behind any
    //          earlier rest, and goes out in order on the next FD_WRITE
    //   10055  the connection holds more than PENDING_SEND_LIMIT unsent bytes (or no memory for them):
    //          it is not reading and has been removed
    //   10057  no accepted connection;  87 `sock` is not in the table;  10058 the connection is ending
    //   10014  `bytes` is null with a nonzero length: nothing is sent and the connection stays
    //   another Windows Sockets error: sending failed and the connection has been removed
    //   a Win32 error: the lock or the idle timer
    // With peerPort given, only while `sock` is still the connection from peerAddress and peerPort: a
    // socket value that a newer connection took gives 87.
    DWORD SendTo(SOCKET sock, const void* bytes, DWORD length, ULONG peerAddress = 0, DWORD peerPort = 0);

    // Moves up to `capacity` of the reports recorded since the last call (connections accepted, removed
    // with their reason, refused), oldest first, into `out`; the number moved. Any thread, without the
    // server lock; the worker calls it after each ProcessEvents and once more when it ends.
    DWORD TakeConnectionReports(ConnectionReport* out, DWORD capacity) {
        return table.reports.Take(out, capacity);
    }

    // Slots in use (listening socket included): 0 when stopped. Safe to read without the lock.
    DWORD Count() const { return table.Count(); }

    // Reading the table is for tests, and only while no pump runs.
    const CConnectionTable& Table() const { return table; }
    // 64-bit milliseconds that keep rising across the wrap of GetTickCount. Lock held, or no pump running.
    ULONGLONG CurrentTick();

  private:
    DWORD Initialize();
    DWORD CreateListener();
    DWORD WaitForNextEvent(DWORD n, DWORD timeout);
    // Where ProcessEvents writes its seven outputs; never null.
    struct PumpOutputs {
        DWORD* events;
        ULONG* peerAddress;
        DWORD* peerPort;
        SOCKET* sock;
        CRecvBuffer** recvBuffer;
        DWORD* bytesReceived;
        DWORD* bytesFlushed;
    };
    DWORD ServeSocket(DWORD s, const PumpOutputs& out);
    DWORD AcceptConnection(SOCKET listener, DWORD* index);
    DWORD ReceiveInto(DWORD s, const PumpOutputs& out);
    DWORD FlushPending(ConnectionSlot& slot, DWORD* bytesFlushed);
    DWORD HoldBack(DWORD i, const BYTE* bytes, DWORD length);
    DWORD CheckIdleConnections();
    // Notes a whole frame handled since the last call in the buffer handed out then.
    void NoteFramesOfLastServed();
    // With the table full: removes what the accept may replace; true when a slot is free then.
    bool MakeRoom();
    bool IsReady(DWORD waitIndex) const;
    static DWORD SendAll(SOCKET sock, const void* bytes, DWORD& offset, DWORD length);
    static int CALLBACK AcceptCondition(LPWSABUF callerId, LPWSABUF callerData, LPQOS sqos, LPQOS gqos,
                                        LPWSABUF calleeId, LPWSABUF calleeData, GROUP* g,
                                        DWORD_PTR callbackData);

    // Marks the pump's result `error` as one of the server itself (LastPumpErrorIsServerError).
    DWORD ServerError(DWORD error) {
        pumpServerError = TRUE;
        return error;
    }

    CRecvBudget ownBudget;                          // outlives the table, whose buffers may count against it
    CRecvBudget* recvBudget = &SharedRecvBudget();  // never null
    DWORD slotReclaimAgeMs = SLOT_RECLAIM_AGE_MS;
    SOCKET lastServedSock = 0;  // the connection whose buffer the last call handed out, or 0
    BOOL initialized = FALSE;   // Windows Sockets started and recvScratch allocated; kept until destruction
    DWORD lastWaitIndex = 0;    // wait index the pump served last; the next poll starts after it
    CConnectionTable table;
    CServerLock lock;
    BYTE* recvScratch = nullptr;  // RECV_CHUNK_SIZE bytes, owned: target of every receive
    LONGLONG idleTimeoutMs = 0;   // 0: no idle timeout
    DWORD waitTimeoutMs = 0;      // longest wait of the pump; also the horizon of the idle alarm
    DWORD lastTick = 0;
    DWORD tickWraps = 0;
    BOOL pumpServerError = FALSE;  // the last pump error is one of the server itself
};
