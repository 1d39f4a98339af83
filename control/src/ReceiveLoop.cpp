// The worker's receive loop: greets new devices, hands received bytes to the protocol, answers every
// handled frame, and stops the server only when the server itself can serve no more.
#include <control/LumaroCtrl.h>
#include <protocol/FieldConversions.h>
#include <protocol/QZRealtimeLogComm.h>

#include <algorithm>

namespace {

// Records of one binary frame delivered per turn: a long frame lets the other connections have a turn
// after each slice, so that one device's frame holds another's acknowledgement up by about one frame.
constexpr uint32_t GLOG_RECORDS_PER_TURN = 64;
// Frames in one hand-off to the UI thread at most: one of each connection a server can hold.
constexpr size_t FRAMES_PER_HAND_OFF = 64;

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
        // What the pump reports now came after the frames of the open hand-off: unless it is one more
        // connection's bytes, those frames are delivered and answered first.
        if (!JoinsHandOff(served ? events : 0, sock, recvBuffer))
            DeliverHandOff();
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
        // A text or image log goes at once, and so does a full hand-off.
        if (m_bHandOffHasTextLog || m_delivery.OpenFrames() >= FRAMES_PER_HAND_OFF)
            DeliverHandOff();
        // What SendTo answers concerns one connection, and so does every error of the pump but those of
        // the server itself: only these end the loop.
        if (status != 0 && status != ERROR_TIMEOUT && m_server.LastPumpErrorIsServerError()) {
            DeliverHandOff();
            m_server.Stop();
            break;
        }
        // With a hand-off open the pump only looks for the next connection that is ready, without waiting.
        const BOOL handOffOpen = !m_handOffSockets.empty() ? TRUE : FALSE;
        status = m_server.ProcessEvents(&events, &peerAddress, &peerPort, &sock, &recvBuffer, &bytesReceived,
                                        &bytesFlushed, handOffOpen);
    }
    // A hand-off left open when the control stops is delivered and answered like any other.
    DeliverHandOff();
    // The network is closed, and every connection that went with it is passed on. Stop here also waits
    // for a Stop of the UI thread that is still removing them.
    m_server.Stop();
    PassConnectionReports();
}

bool CLumaroCtrl::JoinsHandOff(DWORD events, SOCKET sock, const CRecvBuffer* pRecvBuffer) const {
    if (m_handOffSockets.empty())
        return true;  // there is none: nothing waits
    if (events != FD_READ || pRecvBuffer == nullptr || m_bStopThread.load() != 0)
        return false;
    for (SOCKET served : m_handOffSockets)
        if (served == sock)
            return false;  // its next frame waits for the answer to the one in the hand-off
    return true;
}

void CLumaroCtrl::DeliverHandOff() {
    if (m_handOffSockets.empty())
        return;
    const size_t raised = m_delivery.SendOpen();
    for (CHandOffReply& answer : m_handOffReplies) {
        const bool whole = answer.nFrame == NO_FRAME || answer.nFrame < raised;
        const auto unanswered = std::find(m_unansweredFrames.begin(), m_unansweredFrames.end(), answer.sock);
        if (!answer.bAnswer) {
            // A slice: its frame's answer comes with a later one, unless this one was lost.
            if (!whole && unanswered == m_unansweredFrames.end())
                m_unansweredFrames.push_back(answer.sock);
            continue;
        }
        if (unanswered != m_unansweredFrames.end()) {
            m_unansweredFrames.erase(unanswered);
            continue;
        }
        // The socket is still the frame's connection: a value that a newer one took is not answered.
        if (whole)
            m_server.SendTo(answer.sock, answer.reply.Data(), answer.reply.Size(), answer.nPeerAddress,
                            answer.nPeerPort);
    }
    m_handOffReplies.clear();
    m_handOffSockets.clear();
    m_bHandOffHasTextLog = false;
}

void CLumaroCtrl::HandleFrames(CQZRealtimeLogComm& comm, ULONG nPeerAddress, DWORD nPeerPort, SOCKET sock,
                               CRecvBuffer* pRecvBuffer) {
    // One frame, or one slice of a long binary frame's records, per turn: the other connections have
    // their turns in between. A connection with whole frames left is served again without new bytes (the
    // buffer says so to the pump), so no whole frame waits for a device that waits for its answer. The
    // reply goes out once the hand-off is delivered, before the connection's next frame is decoded. The
    // frame is decoded before the next ProcessEvents, while its buffer is valid: what the hand-off carries
    // are copies.
    CFrameBuffer reply;
    if (m_bStopThread.load() != 0)
        return;
    // The frame's (or slice's) records reach the host in the open hand-off, before the frame is answered.
    m_handOffSockets.push_back(sock);
    const size_t framesBefore = m_delivery.OpenFrames();
    m_delivery.BeginBatch(FormatIPv4(uint32_t(nPeerAddress)), int32_t(nPeerPort));
    const int handled = comm.ProcessNextFrame(uint32_t(nPeerAddress), uint16_t(nPeerPort), pRecvBuffer, reply,
                                              GLOG_RECORDS_PER_TURN);
    m_delivery.EndBatch(FALSE);
    const size_t frame = m_delivery.OpenFrames() > framesBefore ? framesBefore : NO_FRAME;
    if (handled == 1 || frame != NO_FRAME)
        m_handOffReplies.push_back(
            CHandOffReply{sock, nPeerAddress, nPeerPort, frame, std::move(reply), handled == 1});
}
