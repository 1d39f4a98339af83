// A small host for the device's tests: listens on a loopback port and answers with the control's own
// recognisers and builders, or misbehaves as a test asks.
#pragma once

#include <device/DeviceFrames.h>
#include <device/DeviceSocket.h>
#include <net/RecvBuffer.h>
#include <protocol/QZRealtimeLogComm.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct MiniHostScript {
    int nMaxConnections = 62;           // connections past this are closed at once, without greeting
    bool bCloseBeforeGreeting = false;  // close every connection at once
    std::array<uint8_t, 17> greeting = ExpectedGreeting();
    bool bAnswer = true;              // send the 16-byte block after each frame
    uint8_t nBlockXor = 0;            // flips bits of the block's third byte (the device-ID byte)
    std::string strReplyText;         // answer each text log with a reply frame of its kind
    std::vector<uint8_t> replyBytes;  // raw bytes sent before each block
};

class CMiniHost {
  public:
    explicit CMiniHost(MiniHostScript script = MiniHostScript()) : m_script(std::move(script)) {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = 0;
        int size = sizeof local;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            listen(m_listener, 64) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &size) == 0)
            m_nPort = ntohs(local.sin_port);
        m_event = WSACreateEvent();
        WSAEventSelect(m_listener, m_event, FD_ACCEPT);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~CMiniHost() {
        m_bStop = true;
        m_acceptor.join();
        for (std::thread& t : m_connections) t.join();
        closesocket(m_listener);
        WSACloseEvent(m_event);
    }
    uint16_t Port() const { return m_nPort; }
    int GLogs() const { return m_nGLogs; }
    int TextLogs() const { return m_nTextLogs; }
    int Refused() const { return m_nRefused; }

  private:
    class CNotify : public INotifyQZRealtimeLogComm {
      public:
        CNotify(CMiniHost& host, std::vector<uint8_t>& pending) : m_host(host), m_pending(pending) {}
        void OnGLogData(GLogRecord) override { ++m_host.m_nGLogs; }
        void OnGLogText(TextLogRecord) override { Text(&CQZRealtimeLogComm::MakeRtLogResponseV1); }
        void OnGLogTextAndImage(TextImageLogRecord) override {
            Text(&CQZRealtimeLogComm::MakeRtLogResponseV2);
        }
        void OnGLogTextOnDoorOpen(TextImageLogRecord) override {
            Text(&CQZRealtimeLogComm::MakeRtLogResponseV3);
        }

      private:
        void Text(int (CQZRealtimeLogComm::*make)(const char*, CFrameBuffer&)) {
            ++m_host.m_nTextLogs;
            if (m_host.m_script.strReplyText.empty())
                return;
            CQZRealtimeLogComm builder;
            CFrameBuffer frame;
            if ((builder.*make)(m_host.m_script.strReplyText.c_str(), frame) == 1)
                m_pending.insert(m_pending.end(), frame.Data(), frame.Data() + frame.Size());
        }
        CMiniHost& m_host;
        std::vector<uint8_t>& m_pending;
    };

    void AcceptLoop() {
        while (!m_bStop) {
            // Each turn tries an accept, signalled or not: a connection whose FD_ACCEPT is missed must not
            // wait for ever (under Wine, loaded, one of four devices connecting at once once got no
            // greeting within ten seconds).
            if (WSAWaitForMultipleEvents(1, &m_event, FALSE, 50, FALSE) == WSA_WAIT_EVENT_0) {
                WSANETWORKEVENTS events{};
                WSAEnumNetworkEvents(m_listener, m_event, &events);
            }
            for (;;) {
                SOCKET s = accept(m_listener, nullptr, nullptr);
                if (s == INVALID_SOCKET)
                    break;
                if (m_script.bCloseBeforeGreeting || int(m_connections.size()) >= m_script.nMaxConnections) {
                    ++m_nRefused;
                    closesocket(s);
                    continue;
                }
                m_connections.emplace_back([this, s] { Serve(s); });
            }
        }
    }

    void Serve(SOCKET s) {
        CDeviceSocket connection;
        if (connection.Attach(s) != 0)
            return;
        if (connection.SendAll(m_script.greeting.data(), m_script.greeting.size(), 10000) != 0)
            return;
        CRecvBuffer buffer;
        buffer.Init(4096);
        std::vector<uint8_t> pending;
        CNotify notify(*this, pending);
        CQZRealtimeLogComm protocol(&notify);
        std::vector<uint8_t> chunk(64 * 1024);
        while (!m_bStop) {
            size_t got = 0;
            int error = connection.ReceiveSome(chunk.data(), chunk.size(), got, 100);
            if (error == WSAETIMEDOUT)
                continue;
            if (error)
                return;
            buffer.Append(chunk.data(), uint32_t(got));
            CFrameBuffer reply;
            while (protocol.ProcessNextFrame(0x0100007F, 0, &buffer, reply) == 1) {
                pending.insert(pending.end(), m_script.replyBytes.begin(), m_script.replyBytes.end());
                if (m_script.bAnswer) {
                    reply.Data()[2] ^= m_script.nBlockXor;
                    pending.insert(pending.end(), reply.Data(), reply.Data() + reply.Size());
                }
                if (!pending.empty() && connection.SendAll(pending.data(), pending.size(), 10000) != 0)
                    return;
                pending.clear();
            }
        }
    }

    MiniHostScript m_script;
    SOCKET m_listener = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nGLogs{0}, m_nTextLogs{0}, m_nRefused{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;  // touched by the acceptor only, until it has ended
};
