// CLumaroCtrl: construction and destruction, the automation methods, the worker thread and the control's
// window for events.
#include <control/ControlTesting.h>
#include <control/LumaroCtrl.h>
#include <control/LumaroIds.h>
#include <protocol/QZRealtimeLogComm.h>

namespace {

std::atomic<BOOL> g_bFailWorkerThreads{FALSE};
std::atomic<DWORD> g_nIdleTimeoutS{0};

// The range of the Windows Sockets error numbers; Win32 errors lie below it.
constexpr DWORD SOCKETS_ERROR_FIRST = 10000;
constexpr DWORD SOCKETS_ERROR_LAST = 11999;

HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE entry, LPVOID parameter) {
    if (g_bFailWorkerThreads.load()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return CreateThread(nullptr, 0, entry, parameter, 0, nullptr);
}

// What SendTo's result says of the connection: gone (87, 10057, 10058, and every Windows Sockets error
// after which the server has removed it, 10055 included), or still there (0, 10035 queued, 10014, a
// lock or timer error, which leave the table as it was).
bool ConnectionGone(DWORD rc) {
    if (rc == ERROR_INVALID_PARAMETER)
        return true;
    const bool socketsError = rc >= SOCKETS_ERROR_FIRST && rc <= SOCKETS_ERROR_LAST;
    return socketsError && rc != WSAEWOULDBLOCK && rc != WSAEFAULT;
}

}  // namespace

void LumaroTestFailWorkerThreads(BOOL fail) {
    g_bFailWorkerThreads.store(fail);
}

void LumaroTestIdleTimeout(DWORD seconds) {
    g_nIdleTimeoutS.store(seconds);
}

CLumaroCtrl::CLumaroCtrl()
    : m_nHostPort(LONG(LUMARO_DEFAULT_PORT)),
      m_hIcon(nullptr),
      m_hGrayBrush(nullptr),
      m_bStopThread(0),
      m_hThread(nullptr) {
    InitializeIIDs(&DIID__DLumaro, &DIID__DLumaroEvents);
    LoadAppearance();
}

CLumaroCtrl::~CLumaroCtrl() {
    ReleaseAppearance();
    m_bStopThread.store(1);
    // No message reaches a control being destroyed: a record still on its way to the window is freed by
    // its sender.
    DestroyWindow();
    m_delivery.AnswerPending();
    if (m_server.Count() != 0)
        m_server.Stop();
    // m_server must not go while a worker still uses it.
    WaitForWorkerEnd();
}

AFX_DISPMAP CLumaroCtrl::GetDispatchMap() const {
    static const AFX_DISPMAP_ENTRY entries[] = {
        DISP_FUNCTION_ID(CLumaroCtrl, "OpenNetwork", DISPID_OPENNETWORK, OpenNetwork, VT_I4, VTS_I4),
        DISP_FUNCTION_ID(CLumaroCtrl, "CloseNetwork", DISPID_CLOSENETWORK, CloseNetwork, VT_I4, VTS_I4),
        DISP_FUNCTION_ID(CLumaroCtrl, "SendResponse", DISPID_SENDRESPONSE, SendResponse, VT_I4,
                         VTS_BSTR VTS_I4 VTS_BSTR),
        DISP_FUNCTION_ID(CLumaroCtrl, "SendRtLogResponseV1", DISPID_SENDRTLOGRESPONSEV1, SendRtLogResponseV1,
                         VT_I4, VTS_BSTR VTS_I4 VTS_BSTR),
        DISP_FUNCTION_ID(CLumaroCtrl, "SendRtLogResponseV3", DISPID_SENDRTLOGRESPONSEV3, SendRtLogResponseV3,
                         VT_I4, VTS_BSTR VTS_I4 VTS_BSTR),
        DISP_FUNCTION_ID(CLumaroCtrl, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE),
    };
    return entries;
}

AFX_MSGMAP CLumaroCtrl::GetMessageMap() const {
    static const AFX_MSGMAP_ENTRY entries[] = {
        ON_MESSAGE(WM_RTLOG_NOTIFY, OnRtLogNotify),
        ON_MESSAGE(WM_RTLOG_BATCH, OnRtLogBatch),
    };
    return entries;
}

LONG CLumaroCtrl::OpenNetwork(LONG anHostPort) {
    m_nHostPort = anHostPort;
    return StartNetwork() == 1 ? 1 : -2;
}

int CLumaroCtrl::StartNetwork() {
    if (m_server.Count() != 0)
        return 1;  // already open: the running server keeps its port
    if (DWORD(m_nHostPort) > 0xFFFE)
        return 0;
    // One worker at a time: the one that served the last start may still be on its way out.
    m_delivery.AnswerPending();
    if (!WaitForWorkerEnd())
        return 0;
    // Logs that no window could take would be acknowledged and lost.
    if (!EnsureNotifyWindow())
        return 0;
    const DWORD idleSeconds = g_nIdleTimeoutS.load() != 0 ? g_nIdleTimeoutS.load() : LUMARO_IDLE_TIMEOUT_S;
    if (m_server.Start(0, DWORD(m_nHostPort), LUMARO_PUMP_WAIT_MS, idleSeconds) != 0) {
        m_server.Stop();
        return 0;
    }
    m_bStopThread.store(0);

    m_nWorkers.fetch_add(1);
    m_hThread = CreateWorkerThread(&CLumaroCtrl::WorkerThreadProc, this);
    if (m_hThread == nullptr) {
        m_nWorkers.fetch_sub(1);
        m_server.Stop();
        return 0;
    }
    return 1;
}

DWORD WINAPI CLumaroCtrl::WorkerThreadProc(LPVOID pControl) {
    auto* control = static_cast<CLumaroCtrl*>(pControl);
    try {
        control->RunReceiveLoop();
    } catch (...) {
        // Memory ran out in the middle of a turn: no loop serves this server any more, so it closes, as
        // after any failure of the server itself.
        control->m_server.Stop();
    }
    // The thread's handle stays with the control, which waits on it for the end of this thread.
    control->m_nWorkers.fetch_sub(1);
    return 0;
}

BOOL CLumaroCtrl::WaitForWorkerEnd() {
    if (m_hThread == nullptr)
        return TRUE;
    for (;;) {
        // The worker may be sending a record to this thread's window and wait for it. The wait reports
        // such a message; PeekMessage handles it (and every other one sent meanwhile) and leaves the posted
        // messages where they are. A message sent before the wait began is handled first: the wait would
        // not report it, as it is no longer new once the queue has been looked at.
        MSG message;
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        const DWORD r = ::MsgWaitForMultipleObjects(1, &m_hThread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_FAILED)
            return FALSE;
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    return TRUE;
}

LONG CLumaroCtrl::CloseNetwork(LONG) {
    m_bStopThread.store(1);
    if (m_server.Count() == 0)
        return 0;
    // The worker, seeing the flag, may have closed it meanwhile.
    const DWORD stopped = m_server.Stop();
    return stopped == WSAENOTCONN ? 0 : LONG(stopped);
}

LONG CLumaroCtrl::SendResponse(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse) {
    return SendReply(&CQZRealtimeLogComm::MakeRtLogResponseV2, astrClientIP, anClientPort, astrResponse);
}

LONG CLumaroCtrl::SendRtLogResponseV1(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse) {
    return SendReply(&CQZRealtimeLogComm::MakeRtLogResponseV1, astrClientIP, anClientPort, astrResponse);
}

LONG CLumaroCtrl::SendRtLogResponseV3(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse) {
    return SendReply(&CQZRealtimeLogComm::MakeRtLogResponseV3, astrClientIP, anClientPort, astrResponse);
}

LONG CLumaroCtrl::SendReply(int (CQZRealtimeLogComm::*pBuilder)(const char*, CFrameBuffer&),
                            LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse) {
    const ULONG address = inet_addr(astrClientIP != nullptr ? astrClientIP : "");
    const SOCKET sock = m_server.FindConnection(address, DWORD(anClientPort));
    if (sock == 0)
        return -1;
    CQZRealtimeLogComm comm(static_cast<INotifyQZRealtimeLogComm*>(this));
    CFrameBuffer frame;
    if ((comm.*pBuilder)(astrResponse, frame) != 1)
        return -2;
    const DWORD rc = m_server.SendTo(sock, frame.Data(), frame.Size());
    return ConnectionGone(rc) ? -1 : 0;
}

BOOL CLumaroCtrl::EnsureNotifyWindow() {
    if (GetSafeHwnd() == nullptr) {
        const RECT none{};
        if (!CreateControlWindow(HWND_MESSAGE, none))
            return FALSE;
        m_bHiddenWindow = TRUE;
    }
    m_delivery.SetWindow(GetSafeHwnd());
    return TRUE;
}

HRESULT CLumaroCtrl::InPlaceActivate(HWND parent, LPCRECT position) {
    // The worker may be delivering to the hidden window, or have none since the last one went: it waits
    // for the change and then finds the new one.
    HRESULT hr = S_OK;
    m_delivery.ChangeWindow([&] {
        if (m_bHiddenWindow && GetSafeHwnd() != nullptr)
            DestroyWindow();
        hr = COleControl::InPlaceActivate(parent, position);
        return KeepEventWindow();  // not activated after all: the events keep a hidden window
    });
    return hr;
}

HRESULT CLumaroCtrl::InPlaceDeactivate() {
    HRESULT hr = S_OK;
    m_delivery.ChangeWindow([&] {
        hr = COleControl::InPlaceDeactivate();
        return KeepEventWindow();
    });
    return hr;
}

// An open network goes on delivering, also to a control that is not shown: with no window of its own
// the control takes a hidden one. Answers the window the events go to.
HWND CLumaroCtrl::KeepEventWindow() {
    if (GetSafeHwnd() == nullptr && m_server.Count() != 0) {
        const RECT none{};
        if (CreateControlWindow(HWND_MESSAGE, none))
            m_bHiddenWindow = TRUE;
    }
    return GetSafeHwnd();
}

void CLumaroCtrl::PostNcDestroy() {
    if (!m_delivery.ChangingWindow())
        m_delivery.SetWindow(nullptr);
    m_bHiddenWindow = FALSE;
    COleControl::PostNcDestroy();
}
