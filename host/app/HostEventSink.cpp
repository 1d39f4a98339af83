#include "HostEventSink.h"

#include <chrono>

HRESULT CHostEventSink::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_IUnknown || riid == IID_IDispatch || riid == m_eventIID))
        return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT CHostEventSink::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CHostEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) {
    if (typeInfo)
        *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CHostEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT CHostEventSink::Invoke(DISPID dispId, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, UINT*) {
    if (result)
        VariantInit(result);
    auto found = m_descriptions.find(dispId);
    if (found == m_descriptions.end())
        return DISP_E_MEMBERNOTFOUND;
    if (m_shared.bStopping)
        return S_OK;  // stopping: nothing more is accepted
    if (found->second.strName == kEventFrameDelivered) {
        // The hand-off's logs are all here and its acknowledgements wait for this handler: the first end
        // of the hand-off commits them all. The event names the frame's connection (astrClientIP,
        // anClientPort, anLogs): its frame's general logs, whose records name no connection port, count
        // for it. An end that names nothing leaves every kept log with no port.
        const bool named =
            params && params->cArgs == 3 && params->rgvarg[1].vt == VT_I4 && params->rgvarg[0].vt == VT_I4;
        std::vector<ReplyRequest> replies;
        const int handled =
            named ? m_collector.EndFrame(replies, params->rgvarg[1].lVal, params->rgvarg[0].lVal)
                  : m_collector.EndFrame(replies);
        if (handled != HANDLE_DONE) {
            StopForLostLog(handled);
            return S_OK;
        }
        for (const ReplyRequest& reply : replies) SendReply(reply);
        return S_OK;
    }
    // OnReceiveGLogData carries the log that OnReceiveGLogDataExtend brings next.
    if (m_collector.Ignores(found->second.strName))
        return S_OK;
    HostEvent event;
    HRESULT hr = MakeHostEvent(found->second, params, event);
    event.nListenPort = m_nListenPort;
    const auto now = std::chrono::system_clock::now();
    if (m_shared.pConnections && m_shared.pConnections->Handle(event, now))
        return S_OK;
    if (FAILED(hr)) {
        std::fprintf(m_pErrors, "lumaro-host: %s with arguments that do not match its description\n",
                     found->second.strName.c_str());
        return hr;
    }
    ReplyRequest reply;
    const int handled = m_collector.HandleEvent(std::move(event), reply);
    if (handled != HANDLE_DONE) {
        StopForLostLog(handled);
        return S_OK;
    }
    if (reply.bReply)
        SendReply(reply);
    return S_OK;
}

void CHostEventSink::StopForLostLog(int handled) {
    if (handled == HANDLE_STOPPED)
        std::fprintf(m_pErrors, "lumaro-host: %s\n", m_collector.LastError().c_str());
    m_shared.bStopping = true;
    if (m_shared.closeAllNetworks)
        m_shared.closeAllNetworks();
    if (m_shared.pfnStopRequested && m_shared.pfnStopRequested())
        return;  // asked to stop while the log waited: the message loop ends next
    std::fprintf(m_pErrors, "lumaro-host: cannot store a log, stopping: %s\n",
                 m_collector.LastError().c_str());
    m_shared.nFatalExitCode = 1;
    PostQuitMessage(1);
}

void CHostEventSink::SendReply(const ReplyRequest& reply) {
    HRESULT callResult = S_OK;
    LONG answer = m_container.CallReply(reply.strMethod.c_str(), reply.strClientIP, LONG(reply.nClientPort),
                                        reply.strText, callResult);
    m_collector.ReplyDone(reply, FAILED(callResult) ? long(callResult) : long(answer));
}

void CHostEventSink::RecordLog(const HostEvent& event, int64_t framePort, bool bDuplicate, double seconds) {
    if (m_shared.pStatus)
        CountKeptLog(*m_shared.pStatus, event, framePort, bDuplicate, seconds,
                     std::chrono::system_clock::now());
}
