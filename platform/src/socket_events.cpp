// The event-select model: network events recorded into their event objects as they happen.
//
// A reactor thread watches, with a one-shot poller, every socket that has a selection, for just the
// conditions that would record a new event. When one is reported, or when a call re-enables an event
// (recv re-enables FD_READ, accept FD_ACCEPT, a send that met WSAEWOULDBLOCK FD_WRITE), the socket is
// evaluated with its lock held: its current state is read with poll, the events that are due are recorded
// with their error codes and the event object is signalled, and the poller is armed again for what is still
// awaited. Testing an event object therefore never asks the system about its socket.
//
// The rules, as Windows Sockets has them:
// - FD_READ is recorded once while data waits, and again only after a receive call re-enabled it.
// - FD_ACCEPT likewise, re-enabled by accept and WSAAccept, but not by a WSAAccept whose condition function
//   deferred the connection (WSATRY_AGAIN).
// - FD_WRITE is recorded when a connection is established (connect, accept, or selection of a connected
//   socket that can send) and after a send that failed with WSAEWOULDBLOCK, once sending can go on.
// - FD_CONNECT is recorded when a non-blocking connect has completed, with its error if it failed.
// - FD_CLOSE is recorded once: with 0 when the peer has closed in order and every byte before its FIN has
//   been read (bytes still waiting are read first, through FD_READ); with 10054 for a reset and 10053 for
//   a connection that failed otherwise (a time-out), whether or not data was waiting; and with 0 as soon as
//   this side has shut down receiving (SD_RECEIVE or SD_BOTH), since no byte can be read from it any more.
//   Windows waits for the peer's FIN there too; recording it at once means that a peer which never answers
//   cannot keep a connection that this side has shut down.
// - A selection clears what was recorded and records at once whatever is already due.
// An accepted socket inherits the listener's non-blocking mode but not its selection (on Windows it would
// inherit that too, until its own WSAEventSelect, signalling the listener's event meanwhile).
#include "socket_internal.h"

#include <cerrno>
#include <new>
#include <thread>

namespace platform {
namespace {

class CSocketReactor {
  public:
    // Null when no poller can be had.
    static CSocketReactor* Get() {
        // Never destroyed: its thread runs until the process ends.
        static CSocketReactor* instance = Create();
        return instance;
    }

    // Socket's lock held.
    void Arm(CSocketObject& socket, unsigned interest) {
        if (socket.m_armed && socket.m_interest == interest)
            return;
        if (PosixPollerArm(m_poller, socket.m_fd, socket.m_handle, interest, socket.m_watched) != 0)
            return;
        socket.m_watched = true;
        socket.m_armed = true;
        socket.m_interest = interest;
    }

    // Socket's lock held.
    void Forget(CSocketObject& socket) {
        if (socket.m_watched)
            PosixPollerRemove(m_poller, socket.m_fd);
        socket.m_watched = false;
        socket.m_armed = false;
        socket.m_interest = 0;
    }

  private:
    static CSocketReactor* Create() {
        int poller = -1;
        if (PosixPollerOpen(&poller) != 0)
            return nullptr;
        auto* reactor = new (std::nothrow) CSocketReactor(poller);
        try {
            if (reactor != nullptr)
                std::thread([reactor] { reactor->Run(); }).detach();
        } catch (...) {
            delete reactor;
            reactor = nullptr;
        }
        return reactor;
    }

    explicit CSocketReactor(int poller) : m_poller(poller) {}

    void Run() {
        for (;;) {
            uint64_t keys[64];
            int count = 0;
            if (PosixPollerWait(m_poller, keys, 64, &count) != 0)
                continue;
            for (int i = 0; i < count; ++i) Serve(SOCKET(keys[i]));
        }
    }

    static void Serve(SOCKET handle) {
        auto socket = ReferenceHandleAs<CSocketObject>(reinterpret_cast<HANDLE>(handle), EObjectType::Socket);
        if (socket == nullptr)
            return;  // closed meanwhile
        std::lock_guard<std::mutex> hold(socket->m_lock);
        socket->m_armed = false;
        EvaluateSocketLocked(*socket);
    }

    const int m_poller;
};

// Records network event `bit` with `error` if it is selected; true when recorded.
bool Record(CSocketObject& socket, int bit, int error) {
    if ((socket.m_selected & (1 << bit)) == 0)
        return false;
    socket.m_recorded |= 1 << bit;
    socket.m_errors[bit] = error;
    socket.m_signalDue = true;
    return true;
}

// Ends a pending non-blocking connect once it has completed.
void FinishConnect(CSocketObject& socket) {
    if (!socket.m_connecting)
        return;
    CPosixReadiness now;
    if (PosixPollNow(socket.m_fd, &now) != 0 || !(now.writable || now.hangup || now.error))
        return;  // still in progress
    int error = 0;
    PosixTakeSocketError(socket.m_fd, &error);
    if (error == 0 && !now.writable)
        error = ECONNREFUSED;
    socket.m_connecting = false;
    if (error == 0 || error == ECONNRESET || error == EPIPE) {
        // Established; a reset that came at once is then found by the evaluation of the connection.
        socket.m_connected = true;
        socket.m_writeEnabled = true;
        if (error != 0)
            socket.m_connectionError = ConnectionErrorFromErrno(error);
        Record(socket, FD_CONNECT_BIT, 0);
    } else {
        socket.m_pendingError = WsaErrorFromErrno(error);
        Record(socket, FD_CONNECT_BIT, socket.m_pendingError);
    }
}

void EvaluateListener(CSocketObject& socket, const CPosixReadiness& now) {
    if (socket.m_acceptEnabled && (now.readable || socket.m_deferredFd >= 0) &&
        Record(socket, FD_ACCEPT_BIT, 0))
        socket.m_acceptEnabled = false;
}

void EvaluateConnection(CSocketObject& socket, const CPosixReadiness& now) {
    if (now.error && socket.m_connectionError == 0) {
        int error = 0;
        PosixTakeSocketError(socket.m_fd, &error);
        if (error != 0)
            socket.m_connectionError = ConnectionErrorFromErrno(error);
    }
    if (now.readHangup || now.hangup)
        socket.m_receiveEnded = true;
    if (now.hangup)
        socket.m_hungUp = true;

    bool dataWaiting = false;
    if (socket.m_connectionError == 0 && !socket.m_receiveShut) {
        if (socket.m_receiveEnded) {
            // Readable also means "at the end"; only the count tells whether bytes are left.
            size_t unread = 0;
            dataWaiting = PosixBytesReadable(socket.m_fd, &unread) == 0 && unread > 0;
        } else {
            dataWaiting = now.readable;
        }
    }
    if (dataWaiting && socket.m_readEnabled && Record(socket, FD_READ_BIT, 0))
        socket.m_readEnabled = false;
    if (now.writable && socket.m_writeEnabled && !socket.m_sendShut && socket.m_connectionError == 0 &&
        Record(socket, FD_WRITE_BIT, 0))
        socket.m_writeEnabled = false;

    const bool ended =
        socket.m_connectionError != 0 || socket.m_receiveShut || (socket.m_receiveEnded && !dataWaiting);
    if (ended && !socket.m_closeRecorded && Record(socket, FD_CLOSE_BIT, socket.m_connectionError))
        socket.m_closeRecorded = true;
}

// What the poller should wait for: only conditions that would record something new.
unsigned InterestOf(const CSocketObject& socket) {
    const LONG selected = socket.m_selected;
    if (socket.m_listening)
        return (selected & FD_ACCEPT) && socket.m_acceptEnabled ? kPollRead : 0;
    if (socket.m_connecting)
        return kPollWrite;  // completion shows as writable, or as a hang-up with an error
    // A connection that has ended changes from now on only through calls, which evaluate it themselves.
    if (!socket.m_connected || socket.m_hungUp || socket.m_connectionError != 0)
        return 0;
    unsigned interest = 0;
    if ((selected & FD_READ) && socket.m_readEnabled && !socket.m_receiveEnded)
        interest |= kPollRead;
    if ((selected & FD_CLOSE) && !socket.m_closeRecorded && !socket.m_receiveEnded)
        interest |= kPollReadHangup;
    if ((selected & FD_WRITE) && socket.m_writeEnabled && !socket.m_sendShut)
        interest |= kPollWrite;
    return interest;
}

}  // namespace

void EvaluateSocketLocked(CSocketObject& socket) {
    if (socket.m_closed)
        return;
    FinishConnect(socket);
    if (socket.m_event != nullptr && socket.m_selected != 0) {
        CPosixReadiness now;
        if (PosixPollNow(socket.m_fd, &now) == 0) {
            if (socket.m_listening)
                EvaluateListener(socket, now);
            else if (socket.m_connected)
                EvaluateConnection(socket, now);
        }
        const unsigned interest = InterestOf(socket);
        CSocketReactor* reactor = interest != 0 ? CSocketReactor::Get() : nullptr;
        if (reactor != nullptr)
            reactor->Arm(socket, interest);
    }
    if (socket.m_signalDue && socket.m_event != nullptr)
        socket.m_event->Set();
    socket.m_signalDue = false;
}

void StopSelectionLocked(CSocketObject& socket) {
    CSocketReactor* reactor = socket.m_watched ? CSocketReactor::Get() : nullptr;
    if (reactor != nullptr)
        reactor->Forget(socket);
    socket.m_event = nullptr;
    socket.m_selected = 0;
    socket.m_recorded = 0;
    socket.m_signalDue = false;
}

}  // namespace platform

using namespace platform;

WSAEVENT WSACreateEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

BOOL WSACloseEvent(WSAEVENT event) {
    return CloseHandle(event);
}

BOOL WSASetEvent(WSAEVENT event) {
    return SetEvent(event);
}

BOOL WSAResetEvent(WSAEVENT event) {
    return ResetEvent(event);
}

int WSAEventSelect(SOCKET s, WSAEVENT eventHandle, LONG networkEvents) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if ((networkEvents & ~FD_ALL_EVENTS) != 0)
        return FailSocketCall(WSAEINVAL);
    std::shared_ptr<CEventObject> event;
    if (networkEvents != 0) {
        event = ReferenceHandleAs<CEventObject>(eventHandle, EObjectType::Event);
        if (event == nullptr)
            return FailSocketCall(WSAEINVAL);
        if (CSocketReactor::Get() == nullptr)
            return FailSocketCall(WSAENOBUFS);
    }

    std::lock_guard<std::mutex> hold(socket->m_lock);
    // The socket becomes non-blocking whatever the mask, and stays so.
    if (!socket->m_nonBlocking) {
        if (int error = PosixSetNonBlocking(socket->m_fd, true))
            return FailSocketCall(WsaErrorFromErrno(error));
        socket->m_nonBlocking = true;
    }
    StopSelectionLocked(*socket);
    for (int& error : socket->m_errors) error = 0;
    if (networkEvents == 0)
        return 0;
    socket->m_event = std::move(event);
    socket->m_selected = networkEvents;
    socket->m_readEnabled = socket->m_acceptEnabled = socket->m_writeEnabled = true;
    socket->m_closeRecorded = false;
    EvaluateSocketLocked(*socket);
    return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT eventHandle, LPWSANETWORKEVENTS networkEvents) {
    std::shared_ptr<CSocketObject> socket;
    if (int error = EnterSocketCall(s, &socket))
        return FailSocketCall(error);
    if (networkEvents == nullptr)
        return FailSocketCall(WSAEFAULT);
    std::shared_ptr<CEventObject> event;
    if (eventHandle != nullptr) {
        event = ReferenceHandleAs<CEventObject>(eventHandle, EObjectType::Event);
        if (event == nullptr)
            return FailSocketCall(WSAEINVAL);
    }
    // Collecting, clearing and resetting happen under the socket's lock, so an event recorded meanwhile
    // either is in this report or signals the event again afterwards.
    std::lock_guard<std::mutex> hold(socket->m_lock);
    networkEvents->lNetworkEvents = socket->m_recorded;
    for (int bit = 0; bit < FD_MAX_EVENTS; ++bit) {
        networkEvents->iErrorCode[bit] = (socket->m_recorded & (1 << bit)) ? socket->m_errors[bit] : 0;
        socket->m_errors[bit] = 0;
    }
    socket->m_recorded = 0;
    if (event != nullptr)
        event->Reset();
    return 0;
}

// Alertable waits are not offered (nothing queues completion routines), so `alertable` changes nothing.
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout, BOOL) {
    if (count == 0) {
        WSASetLastError(WSA_INVALID_PARAMETER);
        return WSA_WAIT_FAILED;
    }
    return WaitForHandlesOrObject(count, events, waitAll, timeout, nullptr);
}
