// The host's event sink: receives the control's events on the UI thread and hands each to the collector;
// answers a device from inside the handler when the collector asks.
#pragma once

#include "LumaroContainer.h"

#include <host/ConnectionLog.h>
#include <host/LogCollector.h>
#include <host/SiteStatus.h>

#include <atomic>
#include <functional>

// What every sink of the host shares: whether it stops, and with which exit code; where connection events
// and the site's status go.
struct HostSinkShared {
    bool bStopping = false;                // nothing more is accepted
    int nFatalExitCode = 0;                // set when a log could not be kept
    bool (*pfnStopRequested)() = nullptr;  // whether the host was asked to stop (a signal)
    std::function<void()> closeAllNetworks;
    CConnectionLog* pConnections = nullptr;
    CSiteStatus* pStatus = nullptr;
};

class CHostEventSink : public IDispatch {
  public:
    // listenPort is the port of the container's control, which the events are marked with.
    CHostEventSink(CLumaroContainer& container, CLogCollector& collector, std::FILE* errors,
                   HostSinkShared& shared, int listenPort)
        : m_container(container),
          m_collector(collector),
          m_pErrors(errors),
          m_shared(shared),
          m_nListenPort(listenPort) {
        m_collector.SetLogKept([this](const HostEvent& event, int64_t framePort, bool bDuplicate,
                                      double seconds) { RecordLog(event, framePort, bDuplicate, seconds); });
    }
    virtual ~CHostEventSink() { m_collector.SetLogKept(nullptr); }

    // The event interface and its events. A control that tells where each frame ends has its logs
    // committed once per hand-off (one or more frames).
    void SetEvents(const IID& iid, EventDescriptions descriptions) {
        m_eventIID = iid;
        m_descriptions = std::move(descriptions);
        bool frames = false;
        for (const auto& [dispid, description] : m_descriptions)
            frames |= description.strName == kEventFrameDelivered;
        m_collector.SetFrames(frames);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
    // The sink lives on the host's stack: the last Release does not delete it.
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRef; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid,
                                            DISPID* dispIds) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  private:
    // Counts a log that the collector has kept in the site's status; framePort is the port of its frame's
    // connection, as the frame's end named it (0 when none did).
    void RecordLog(const HostEvent& event, int64_t framePort, bool bDuplicate, double seconds);
    // A log the collector could not keep: the network closes before this handler returns, so that the
    // device is not acknowledged, and the host stops.
    void StopForLostLog(int handled);
    void SendReply(const ReplyRequest& reply);

    CLumaroContainer& m_container;
    CLogCollector& m_collector;
    std::FILE* m_pErrors;
    HostSinkShared& m_shared;
    int m_nListenPort;
    IID m_eventIID{};
    EventDescriptions m_descriptions;
    std::atomic<ULONG> m_nRef{1};
};
