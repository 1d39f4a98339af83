// The worker's receive loop: greets new devices, hands received bytes to the protocol, answers every
// handled frame, and stops the server only when the server itself can serve no more.
#include <control/LumaroCtrl.h>
#include <protocol/FieldConversions.h>
#include <protocol/QZRealtimeLogComm.h>

namespace {

// Records of one binary frame delivered per turn: a long frame lets the other connections have a turn
// after each slice, so that one device's frame holds another's acknowledgement up by about one frame.
constexpr uint32_t GLOG_RECORDS_PER_TURN = 64;

}  // namespace

void CLumaroCtrl::RunReceiveLoop() {
    CQZRealtimeLogComm comm(static_cast<INotifyQZRealtimeLogComm*>(this));
    DWORD events = 0;
    ULONG peerAddress = 0;
    DWORD peerPort = 0;
    SOCKET sock = 0;
    CRecvBuffer* recvBuffer = nullptr;
    DWORD bytesReceived = 0;
    DWORD bytesFlushed = 0;

    DWORD status = m_server.ProcessEvents(&events, &peerAddress, &peerPort, &sock, &recvBuffer,
                                          &bytesReceived, &bytesFlushed);
    while (m_bStopThread.load() == 0) {
        const bool served = status != ERROR_TIMEOUT && events != 0;
        // After a refused or failed accept no socket is reported, and there is no one to greet.
        if (served && (events & FD_ACCEPT) != 0 && sock != 0) {
            CFrameBuffer greeting;
            // A greeting that cannot be built or sent leaves the connection open all the same.
            if (comm.MakeGLogGreeting(greeting) == 1)
                m_server.SendTo(sock, greeting.Data(), greeting.Size());
        }
        // Connections that came and went, before the logs of this turn: a new device is announced once it
        // has its greeting, which waits for no handler.
        PassConnectionReports();
        if (served) {
            if ((events & FD_READ) != 0 && recvBuffer != nullptr)
                HandleFrames(comm, peerAddress, peerPort, sock, recvBuffer);
        }
        // What SendTo answers concerns one connection, and so does every error of the pump but those of
        // the server itself: only these end the loop.
        if (status != 0 && status != ERROR_TIMEOUT && m_server.LastPumpErrorIsServerError()) {
            m_server.Stop();
            break;
        }
        status = m_server.ProcessEvents(&events, &peerAddress, &peerPort, &sock, &recvBuffer, &bytesReceived,
                                        &bytesFlushed);
    }
    // The network is closed, and every connection that went with it is passed on. Stop here also waits
    // for a Stop of the UI thread that is still removing them.
    m_server.Stop();
    PassConnectionReports();
}

void CLumaroCtrl::HandleFrames(CQZRealtimeLogComm& comm, ULONG nPeerAddress, DWORD nPeerPort, SOCKET sock,
                               CRecvBuffer* pRecvBuffer) {
    // One frame, or one slice of a long binary frame's records, per turn: the other connections have
    // their turns in between. A connection with whole frames left is served again without new bytes (the
    // buffer says so to the pump), so no whole frame waits for a device that waits for its answer. The
    // reply goes out before the next frame is decoded. The buffer stays valid until the next
    // ProcessEvents, also when the host closes the connection from inside a handler.
    CFrameBuffer reply;
    if (m_bStopThread.load() != 0)
        return;
    // The frame's (or slice's) records reach the host in one hand-off, before the frame is answered.
    m_delivery.BeginBatch(FormatIPv4(uint32_t(nPeerAddress)), int32_t(nPeerPort));
    const int handled = comm.ProcessNextFrame(uint32_t(nPeerAddress), uint16_t(nPeerPort), pRecvBuffer, reply,
                                              GLOG_RECORDS_PER_TURN);
    m_delivery.EndBatch();
    if (handled == 1) {
        m_server.SendTo(sock, reply.Data(), reply.Size());
    }
}
