// CLumaroCtrl: the log-server control. The host calls OpenNetwork; a worker thread then serves the devices
// (RunReceiveLoop), decodes their frames and hands every log to the control's INotifyQZRealtimeLogComm,
// which queues a heap copy in the frame's batch; the batch goes to the control's window before the frame
// is answered, and there, on the host's UI thread, OnRtLogBatch raises the events. The host answers devices
// through the reply methods.
//
// Threads: every automation method, OnRtLogNotify, OnRtLogBatch and the events run on the thread that created
// the control (its UI thread). The worker calls only the four notification operations and the server. At most
// one worker runs per control: OpenNetwork after CloseNetwork, and the destructor, wait for the previous
// one to end, handling the messages sent to their thread meanwhile.
#pragma once

#include <control/ConnectionEvents.h>
#include <control/LumaroIds.h>
#include <control/RecordDelivery.h>
#include <framework/afxctl.h>
#include <net/TcpEventServer.h>
#include <protocol/FrameBuffer.h>
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <atomic>
#include <mutex>
#include <vector>

class CQZRealtimeLogComm;
class CFrameBuffer;

// The private message that carries one log record from the worker to the control's window.
// wParam: the kind; lParam: the record on the heap, owned by the handler from then on.
// Result: 0 when a record was handled, -1 for a null record.
constexpr UINT WM_RTLOG_NOTIFY = 0x9235;
// The private message that carries the worker's batch of records (one frame's) to the control's window.
// wParam: a hint only, the batch's first record, whose lines the handler asks for at once; lParam: the
// batch (see CRecordDelivery); anything but the worker's batch in flight is left alone.
// Result: 0 when the batch was handled, -1 otherwise.
constexpr UINT WM_RTLOG_BATCH = 0x9236;

// Kinds of WM_RTLOG_NOTIFY and the record each carries.
constexpr WPARAM KIND_GLOG_DATA = 0;               // GLogRecord
constexpr WPARAM KIND_GLOG_TEXT = 1;               // TextLogRecord
constexpr WPARAM KIND_GLOG_TEXT_AND_IMAGE = 2;     // TextImageLogRecord
constexpr WPARAM KIND_GLOG_TEXT_ON_DOOR_OPEN = 3;  // TextImageLogRecord

// The fixed settings of the server that OpenNetwork starts.
constexpr DWORD LUMARO_DEFAULT_PORT = 7005;
constexpr DWORD LUMARO_PUMP_WAIT_MS = 50;
constexpr DWORD LUMARO_IDLE_TIMEOUT_S = 600;

// The text of the box shown when a log cannot be copied for the UI thread.
inline constexpr char LUMARO_NO_MEMORY_FOR_LOG[] =
    "Critical Error ! Fail to allocate memory for one Log data.";

class CLumaroCtrl : public COleControl, public INotifyQZRealtimeLogComm {
  public:
    CLumaroCtrl();
    ~CLumaroCtrl() override;

    // _DLumaro. Results are values, never automation errors.
    // 1 when the server listens (also when it listened already), -2 for a port above 65534 (negative ones
    // included), a port that cannot be bound, no window for the events, or no worker thread.
    LONG OpenNetwork(LONG anHostPort);
    // 0, or the Win32 error of a server lock that cannot be taken. anHostPort is not used.
    LONG CloseNetwork(LONG anHostPort);
    // One reply frame ("RTLOG002", "RTLOG001", "RTLOG003") to the connection from astrClientIP and
    // anClientPort: 0 when sent or queued; -1 when there is no such live connection or it went away while
    // sending; -2 when the text is empty or the frame cannot be built (nothing sent).
    LONG SendResponse(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse);
    LONG SendRtLogResponseV1(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse);
    LONG SendRtLogResponseV3(LPCSTR astrClientIP, LONG anClientPort, LPCSTR astrResponse);
    void AboutBox();

    // INotifyQZRealtimeLogComm: the worker thread, inside the decoders. Inside a frame each record is
    // queued in the frame's batch, which the receive loop sends before it answers the frame; outside one
    // each returns once the host's handlers for the record have returned, or the record has been dropped.
    void OnGLogData(GLogRecord record) override;
    void OnGLogText(TextLogRecord record) override;
    void OnGLogTextAndImage(TextImageLogRecord record) override;
    void OnGLogTextOnDoorOpen(TextImageLogRecord record) override;
    // Dropped bytes, summed up per connection (ConnectionEvents.cpp).
    void OnFrameDropped(FrameDropRecord record) override;

    // WM_RTLOG_NOTIFY on the UI thread: raises the record's events and frees it.
    LRESULT OnRtLogNotify(WPARAM wParam, LPARAM lParam);
    // WM_RTLOG_BATCH on the UI thread: raises each record's events in order and frees the records.
    LRESULT OnRtLogBatch(WPARAM wParam, LPARAM lParam);

    // Worker threads of this control that have not ended yet (0 or 1); for diagnostics and tests.
    LONG GetWorkerCount() const { return m_nWorkers.load(); }

    // Container activation: the control's window replaces the hidden one it may have made for its events,
    // and a deactivated control whose network is open keeps a hidden one.
    HRESULT InPlaceActivate(HWND parent, LPCRECT position) override;
    HRESULT InPlaceDeactivate() override;

    // Appearance and persistence (LumaroCtrlAppearance.cpp): the icon at 32 x 32, or a grey ellipse; only
    // the framework's state is saved.
    void OnDraw(CDC* pdc, const RECT& rcBounds, const RECT& rcInvalid) override;
    void DoPropExchange(CPropExchange* pPX) override;
    void OnResetState() override;

    // Class information (LumaroCtrlClassInfo.cpp).
    HRESULT GetClassID(LPCLSID pclsid) override;
    UINT GetUserTypeNameID() override;
    DWORD GetMiscStatus() override;
    LPCLSID GetPropPageIDs(ULONG& cPropPages) override;
    HRESULT GetTypeLib(LCID lcid, ITypeLib** ppTypeLib) override;

  protected:
    AFX_DISPMAP GetDispatchMap() const override;
    AFX_EVENTMAP GetEventMap() const override;
    AFX_MSGMAP GetMessageMap() const override;
    void PostNcDestroy() override;

  private:
    // The icon and the grey brush: taken at construction, given back at destruction.
    void LoadAppearance();
    void ReleaseAppearance();
    // Gives an open network a hidden window when the control has none of its own; answers the window the
    // events go to.
    HWND KeepEventWindow();
    // 1 when the server listens and a worker runs, 0 when nothing was started.
    int StartNetwork();
    static DWORD WINAPI WorkerThreadProc(LPVOID pControl);
    void RunReceiveLoop();
    // Hands the next frame whole in `pRecvBuffer` (or a slice of a long one) to the protocol, into the
    // open hand-off, whose delivery answers it.
    void HandleFrames(CQZRealtimeLogComm& comm, ULONG nPeerAddress, DWORD nPeerPort, SOCKET sock,
                      CRecvBuffer* pRecvBuffer);
    // Sends the open hand-off's records to the UI thread in one message and then the answers to its
    // frames.
    void DeliverHandOff();
    // Whether the pump's report can join the open hand-off: one more connection's bytes, nothing else.
    bool JoinsHandOff(DWORD events, SOCKET sock, const CRecvBuffer* pRecvBuffer) const;
    LONG SendReply(int (CQZRealtimeLogComm::*pBuilder)(const char*, CFrameBuffer&), LPCSTR astrClientIP,
                   LONG anClientPort, LPCSTR astrResponse);

    // Waits until the last worker has ended, handling the messages sent to this thread; FALSE when the
    // wait itself failed.
    BOOL WaitForWorkerEnd();
    // A window for the events: the control's own, or a hidden one made now. FALSE when none can be had.
    BOOL EnsureNotifyWindow();

    template <class Record>
    void DeliverRecord(WPARAM kind, Record&& record);
    // Raises the events of one record of `kind`, which stays the caller's; -1 for an unknown kind.
    LRESULT FireRecordEvents(WPARAM kind, const void* record);
    void FireGLogData(const GLogRecord& record);
    void FireTextLog(const TextLogRecord& record);
    void FireTextImageLog(DISPID dispid, const TextImageLogRecord& record);
    // The connection events (ConnectionEvents.cpp): the worker passes on the server's reports and the
    // drops that are due, each delivered like a log; the UI thread raises them.
    void PassConnectionReports();
    void DeliverConnectionEvent(WPARAM kind, ConnectionEventRecord record);
    void FireConnectionEvent(WPARAM kind, const ConnectionEventRecord& record);

    // The control's fields.
    LONG m_nHostPort;
    HICON m_hIcon;
    HBRUSH m_hGrayBrush;
    CTcpEventServer m_server;
    std::atomic<LONG> m_bStopThread;
    // The worker of the last successful start. The UI thread owns the handle and closes it once the thread
    // has ended: the thread object is signalled only after the worker's routine has returned, so neither
    // the control nor the module that holds its code goes while any of it still runs.
    HANDLE m_hThread;
    std::atomic<LONG> m_nWorkers{0};

    // The records on their way from the worker to the UI thread, and the window they go to, published by
    // the UI thread whenever the control's window changes.
    CRecordDelivery m_delivery{WM_RTLOG_BATCH};
    BOOL m_bHiddenWindow = FALSE;  // the control's window is the hidden one made for the events

    // The worker's dropped bytes held back for their connection's next OnFrameDropped.
    CFrameDropCoalescer m_drops;

    // Worker thread: the hand-off being filled. The frames of the connections that are ready at once go
    // to the UI thread in one message, so that a host can store them in one commit; each is answered
    // after it. A connection has one frame in it at most, and a text or image log ends it.
    // A frame whose records did not all reach a handler (the window went, the control was let go) is
    // not answered, and its device sends it again.
    static constexpr size_t NO_FRAME = size_t(-1);
    struct CHandOffReply {
        SOCKET sock;
        ULONG nPeerAddress;
        DWORD nPeerPort;
        size_t nFrame;  // its records' frame in the hand-off; NO_FRAME when it had none
        CFrameBuffer reply;
        bool bAnswer;  // false for a slice of a long frame, whose answer comes with the frame's last
    };
    std::vector<CHandOffReply> m_handOffReplies;
    std::vector<SOCKET> m_handOffSockets;  // every connection served into it
    // Connections whose current long frame had a slice that reached no handler: its answer is not sent.
    std::vector<SOCKET> m_unansweredFrames;
    std::atomic<bool> m_bHandOffHasTextLog{false};  // also set by a log delivered on another thread
};
