// The connection table of the server: up to 63 slots (the listening socket and 62 connections) and the
// array of wait handles that the event pump waits on.
#pragma once

#include <net/ConnectionReports.h>
#include <net/NetMemory.h>
#include <net/RecvBuffer.h>
#include <platform/winsock.h>

#include <atomic>
#include <memory>

// Bits of the table's state word.
constexpr DWORD STATE_HAS_CLIENTS = 1;  // at least one accepted connection
constexpr DWORD STATE_LISTENING = 2;    // slot 0 holds the listening socket

constexpr DWORD MAX_TABLE_SLOTS = 63;  // with the pump's timer the wait set is WSA_MAXIMUM_WAIT_EVENTS
constexpr DWORD MAX_CONNECTIONS = MAX_TABLE_SLOTS - 1;

struct NetBlockDeleter {
    void operator()(BYTE* block) const { NetFree(block); }
};
using NetBlockPtr = std::unique_ptr<BYTE, NetBlockDeleter>;

// One connection, or the listening socket (peerAddress 0). A slot owns its socket, its network event
// (kept in the table's waitHandles), its pending-send block and its receive buffer.
struct ConnectionSlot {
    SOCKET sock = 0;
    ULONG peerAddress = 0;       // network byte order; 0 for the listening socket
    DWORD peerPort = 0;          // host order
    NetBlockPtr pendingData;     // bytes accepted by SendTo and not sent yet; null when nothing is pending
    DWORD pendingSize = 0;       // bytes held in pendingData
    DWORD pendingOffset = 0;     // bytes of pendingData already sent
    DWORD pendingCapacity = 0;   // size of the pendingData block, so that later sends can be appended
    ULONGLONG lastActivity = 0;  // CurrentTick of the last activity
    ULONGLONG lastFrame = 0;     // CurrentTick of the accept or of the last whole frame handled
    uint32_t framesSeen = 0;     // the receive buffer's FramesHandled when lastFrame was last set
    BOOL peerClosed = FALSE;     // FD_CLOSE reported: removed at the start of the pump's next call
    BOOL timedOut = FALSE;       // the idle sweep shut the connection down
    BOOL shutdownSent = FALSE;   // this side shut it down: only FD_CLOSE is passed on from now on
    RemoveReason closeReason = RemoveReason::ClosedByPeer;  // with peerClosed: why, for the report
    std::unique_ptr<CRecvBuffer> recvBuffer;  // null until the first read
};

// Whether the worker left whole frames in the slot's buffer: the pump serves it again without new bytes.
inline bool HasFramesLeft(const ConnectionSlot& slot) {
    return slot.recvBuffer && slot.recvBuffer->Scan().framesPending && !slot.shutdownSent;
}

// When a removed slot's receive buffer is freed. The pump's worker reads the buffer handed out by the
// last ProcessEvents outside the lock until its next call; a removal on any other path than the pump's
// own must leave that buffer alone until then.
enum class BufferRelease {
    Now,        // the pump's own removals: the worker is inside ProcessEvents and holds no buffer
    AtNextPump  // every other removal: freed at the next ProcessEvents, or with the table
};

// Every operation but Count runs with the server lock held, or while no pump runs.
class CConnectionTable {
  public:
    CConnectionTable() = default;
    CConnectionTable(const CConnectionTable&) = delete;
    CConnectionTable& operator=(const CConnectionTable&) = delete;

    // The new slot at index Count(), holding only `sock`, with `event` at wait index Count() + 1;
    // null when all 63 slots are in use.
    ConnectionSlot* Add(SOCKET sock, WSAEVENT event);
    // Index of the first slot in use holding `sock`, or -1.
    int FindSocket(SOCKET sock) const;
    // Shuts down and closes slot i, frees its blocks and moves the last slot into its place; a connection's
    // removal is reported with `reason`. 1, or 0 when i is not in use. Without a reason the connection
    // failed (RemoveReason::Reset).
    DWORD Remove(DWORD i, RemoveReason reason, BufferRelease release = BufferRelease::Now);
    DWORD Remove(DWORD i, BufferRelease release = BufferRelease::Now) {
        return Remove(i, RemoveReason::Reset, release);
    }
    // Removes from the last slot down: the listening socket goes last.
    void RemoveAll(RemoveReason reason, BufferRelease release = BufferRelease::Now);
    void RemoveAll(BufferRelease release = BufferRelease::Now) { RemoveAll(RemoveReason::Stopped, release); }
    // Removes every slot whose peerClosed is set, unless whole frames are left in its buffer, each with its
    // closeReason; walks downwards so that each slot is examined once.
    void RemoveClosed();
    // Frees the receive buffers of slots removed with BufferRelease::AtNextPump.
    void FreeRetired();

    // Slots in use, 0 to 63. The one value read without the lock (to tell whether the server runs).
    DWORD Count() const { return count.load(std::memory_order_relaxed); }
    DWORD RetiredCount() const { return retiredCount; }

    DWORD state = 0;
    // Connected, removed and refused connections since the worker last took them.
    CConnectionReports reports;
    // Element 0: the lock's timer, stored by the pump before every wait; element 1 + i: slot i's event.
    HANDLE waitHandles[WSA_MAXIMUM_WAIT_EVENTS] = {};
    ConnectionSlot slots[MAX_TABLE_SLOTS];

  private:
    void Retire(std::unique_ptr<CRecvBuffer> buffer);

    std::atomic<DWORD> count{0};
    // Buffers are created only by the pump, which empties this list first; between two pump calls
    // the buffers in slots and here together are at most one per connection.
    std::unique_ptr<CRecvBuffer> retired[MAX_CONNECTIONS];
    DWORD retiredCount = 0;
};
