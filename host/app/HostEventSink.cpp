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
    if (m_nFatalExitCode || m_bStopping)
        return S_OK;  // stopping: nothing more is accepted
    HostEvent event;
    HRESULT hr = MakeHostEvent(found->second, params, event);
    if (FAILED(hr)) {
        std::fprintf(m_pErrors, "lumaro-host: %s with arguments that do not match its description\n",
                     found->second.strName.c_str());
        return hr;
    }
    ReplyRequest reply;
    const int handled = m_collector.HandleEvent(event, reply);
    if (handled == HANDLE_STOPPED) {
        // Told to stop while the store waited: the log is not acknowledged, so the device keeps it.
        std::fprintf(m_pErrors, "lumaro-host: %s\n", m_collector.LastError().c_str());
        HRESULT ignored;
        m_container.Call("CloseNetwork", 0, ignored);
        m_bStopping = true;
        return S_OK;
    }
    if (handled != HANDLE_DONE) {
        // The log is not committed: close the network before this handler returns, so that the device is
        // not acknowledged and sends the log again once the host runs again.
        std::fprintf(m_pErrors, "lumaro-host: cannot store a log, stopping: %s\n",
                     m_collector.LastError().c_str());
        HRESULT ignored;
        m_container.Call("CloseNetwork", 0, ignored);
        m_nFatalExitCode = 1;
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
