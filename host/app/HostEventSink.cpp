#include "HostEventSink.h"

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
    if (m_stop.bStopping)
        return S_OK;  // stopping: nothing more is accepted
    HostEvent event;
    HRESULT hr = MakeHostEvent(found->second, params, event);
    event.nListenPort = m_nListenPort;
    if (FAILED(hr)) {
        std::fprintf(m_pErrors, "lumaro-host: %s with arguments that do not match its description\n",
                     found->second.strName.c_str());
        return hr;
    }
    ReplyRequest reply;
    if (m_collector.HandleEvent(event, reply) != 0) {
        // The log is not kept: close the network before this handler returns, so that the device is not
        // acknowledged and sends the log again once the host runs again.
        m_stop.bStopping = true;
        if (m_stop.closeAllNetworks)
            m_stop.closeAllNetworks();
        if (m_stop.pfnStopRequested && m_stop.pfnStopRequested())
            return S_OK;  // asked to stop while the log waited: the message loop ends next
        std::fprintf(m_pErrors, "lumaro-host: cannot store a log, stopping: %s\n",
                     m_collector.LastError().c_str());
        m_stop.nFatalExitCode = 1;
        PostQuitMessage(1);
        return S_OK;
    }
    if (reply.bReply) {
        HRESULT callResult = S_OK;
        LONG answer = m_container.CallReply(reply.strMethod.c_str(), reply.strClientIP,
                                            LONG(reply.nClientPort), reply.strText, callResult);
        m_collector.ReplyDone(reply, FAILED(callResult) ? long(callResult) : long(answer));
    }
    return S_OK;
}
