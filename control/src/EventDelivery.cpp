// Delivery of decoded logs to the host: the worker copies each record to the heap and queues it in the
// frame's batch, which goes to the control's window with WM_RTLOG_BATCH, together with the frames of the
// other connections that were ready at the same time, before the frames are answered; on the UI thread
// OnRtLogBatch raises the events record by record, then each frame's OnFrameDelivered, and gives the batch
// back to the worker to free.
// WM_RTLOG_NOTIFY carries one record the same way.
#include <control/ControlTesting.h>
#include <control/LumaroCtrl.h>

#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

std::atomic<LONG> g_nFailRecordCopies{0};

// One heap record moved from the worker's own copy; null when memory has run out.
template <class Record>
Record* NewRecord(Record&& record) {
    LONG failing = g_nFailRecordCopies.load();
    while (failing > 0) {
        if (g_nFailRecordCopies.compare_exchange_weak(failing, failing - 1))
            return nullptr;
    }
    // Moving the texts allocates nothing: the only allocation is the record itself.
    return new (std::nothrow) Record(std::move(record));
}

}  // namespace

void LumaroTestFailRecordCopies(LONG count) {
    g_nFailRecordCopies.store(count > 0 ? count : 0);
}

AFX_EVENTMAP CLumaroCtrl::GetEventMap() const {
    static const AFX_EVENTMAP_ENTRY entries[] = {
        EVENT_CUSTOM_ID("OnReceiveGLogData", DISPID_ONRECEIVEGLOGDATA,
                        VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_DATE VTS_BSTR),
        EVENT_CUSTOM_ID("OnReceiveGLogDataExtend", DISPID_ONRECEIVEGLOGDATAEXTEND,
                        VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_DATE VTS_BSTR),
        EVENT_CUSTOM_ID("OnReceiveGLogTextAndImage", DISPID_ONRECEIVEGLOGTEXTANDIMAGE,
                        VTS_BSTR VTS_I4 VTS_BSTR VTS_BSTR),
        EVENT_CUSTOM_ID("OnReceiveGLogText", DISPID_ONRECEIVEGLOGTEXT, VTS_BSTR VTS_I4 VTS_BSTR),
        EVENT_CUSTOM_ID("OnReceiveGLogTextOnDoorOpen", DISPID_ONRECEIVEGLOGTEXTONDOOROPEN,
                        VTS_BSTR VTS_I4 VTS_BSTR VTS_BSTR),
        EVENT_CUSTOM_ID("OnDeviceConnected", DISPID_ONDEVICECONNECTED, VTS_BSTR VTS_I4),
        EVENT_CUSTOM_ID("OnDeviceDisconnected", DISPID_ONDEVICEDISCONNECTED, VTS_BSTR VTS_I4 VTS_I4),
        EVENT_CUSTOM_ID("OnDeviceRefused", DISPID_ONDEVICEREFUSED, VTS_BSTR VTS_I4),
        EVENT_CUSTOM_ID("OnFrameDropped", DISPID_ONFRAMEDROPPED, VTS_BSTR VTS_I4 VTS_I4 VTS_I4),
        EVENT_CUSTOM_ID("OnFrameDelivered", DISPID_ONFRAMEDELIVERED, VTS_BSTR VTS_I4 VTS_I4),
    };
    return entries;
}

void CLumaroCtrl::OnGLogData(GLogRecord record) {
    DeliverRecord(KIND_GLOG_DATA, std::move(record));
}

void CLumaroCtrl::OnGLogText(TextLogRecord record) {
    DeliverRecord(KIND_GLOG_TEXT, std::move(record));
}

void CLumaroCtrl::OnGLogTextAndImage(TextImageLogRecord record) {
    DeliverRecord(KIND_GLOG_TEXT_AND_IMAGE, std::move(record));
}

void CLumaroCtrl::OnGLogTextOnDoorOpen(TextImageLogRecord record) {
    DeliverRecord(KIND_GLOG_TEXT_ON_DOOR_OPEN, std::move(record));
}

void CLumaroCtrl::DeliverConnectionEvent(WPARAM kind, ConnectionEventRecord record) {
    DeliverRecord(kind, std::move(record));
}

namespace {

// The connection a record came from, for the batch it travels in alone. A general log carries its
// connection's address, not its port.
int32_t ClientPortOf(const GLogRecord&) {
    return 0;
}
const std::string& ClientIPOf(const GLogRecord& r) {
    return r.strRootIP;
}
template <class Record>
int32_t ClientPortOf(const Record& r) {
    return r.nClientPort;
}
template <class Record>
const std::string& ClientIPOf(const Record& r) {
    return r.strClientIP;
}

bool IsLogKind(WPARAM kind) {
    return kind <= KIND_GLOG_TEXT_ON_DOOR_OPEN;
}

// Frees a record of a known kind.
void FreeRecord(WPARAM kind, void* record) {
    switch (kind) {
        case KIND_GLOG_DATA:
            delete static_cast<GLogRecord*>(record);
            break;
        case KIND_GLOG_TEXT:
            delete static_cast<TextLogRecord*>(record);
            break;
        case KIND_GLOG_TEXT_AND_IMAGE:
        case KIND_GLOG_TEXT_ON_DOOR_OPEN:
            delete static_cast<TextImageLogRecord*>(record);
            break;
        case KIND_DEVICE_CONNECTED:
        case KIND_DEVICE_DISCONNECTED:
        case KIND_DEVICE_REFUSED:
        case KIND_FRAME_DROPPED:
            delete static_cast<ConnectionEventRecord*>(record);
            break;
        default:
            break;  // of an unknown type: left alone
    }
}

// Frees a record of a known kind when it goes out of scope.
struct CRecordFree {
    WPARAM kind;
    void* record;
    ~CRecordFree() {
        if (record != nullptr)
            FreeRecord(kind, record);
    }
};

}  // namespace

template <class Record>
void CLumaroCtrl::DeliverRecord(WPARAM kind, Record&& record) {
    // A text or image log ends the worker's hand-off: the host answers such logs one by one.
    if (IsLogKind(kind) && kind != KIND_GLOG_DATA)
        m_bHandOffHasTextLog = true;
    Record* copy = NewRecord(std::move(record));
    // Without memory for it the worker waits until the box is closed; the log is dropped.
    if (copy == nullptr ||
        !m_delivery.Deliver(CQueuedRecord(kind, copy), ClientIPOf(*copy), ClientPortOf(*copy)))
        AfxMessageBox(LUMARO_NO_MEMORY_FOR_LOG, MB_OK);
}

LRESULT CLumaroCtrl::OnRtLogBatch(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<CRecordBatch> batch = m_delivery.Take(lParam, wParam);
    if (batch == nullptr)
        return -1;
    // The logs raised of each frame of the batch, for its OnFrameDelivered: on the stack for the frames a
    // worker puts in one hand-off, so that a record alone costs no allocation here.
    LONG inlineLogs[64] = {};
    std::vector<LONG> moreLogs;
    LONG* logs = inlineLogs;
    const size_t frames = batch->frames.size();
    if (frames > std::size(inlineLogs)) {
        moreLogs.assign(frames, 0);
        logs = moreLogs.data();
    }
    size_t frame = 0;
    bool released = false;
    size_t raised = 0;  // records raised, from the first
    for (size_t i = 0; i < batch->size(); ++i) {
        while (frame + 1 < batch->frames.size() && batch->frames[frame + 1].nFirst <= i) ++frame;
        CQueuedRecord& entry = (*batch)[i];
        if (i + 1 < batch->size())
            CRecordDelivery::PrefetchRecord((*batch)[i + 1].Record());
        // As if each record came in a message of its own: once the host has let the control go (only the
        // window message's own hold on it is left) or its window has gone, the rest raise nothing.
        AddRef();
        const bool log = IsLogKind(entry.Kind());
        if (FireRecordEvents(entry.Kind(), entry.Record()) == 0 && log && frame < frames)
            ++logs[frame];
        released = Release() <= 1;
        raised = i + 1;
        if (released || !m_delivery.HasWindow())
            break;
    }
    // The batch's logs are all raised and none of its frames is answered yet: a host may commit them
    // here, all at the first of these events. The logs raised before a window went are told of too: the
    // host keeps what it has, and the frame, not answered, comes again.
    for (size_t k = 0; k < frames && !released; ++k) {
        if (logs[k] == 0)
            continue;
        AddRef();
        FireEvent(DISPID_ONFRAMEDELIVERED, EVENT_PARAM(VTS_BSTR VTS_I4 VTS_I4), batch->frames[k].strClientIP,
                  batch->frames[k].nClientPort, logs[k]);
        released = Release() <= 1;
    }
    // The frames whose records were all raised: the worker answers those, and the devices of the others
    // send them again.
    size_t whole = 0;
    while (whole < frames && (whole + 1 < frames ? batch->frames[whole + 1].nFirst : batch->size()) <= raised)
        ++whole;
    // The records are freed with the batch, by the worker that made them when it still waits here.
    m_delivery.GiveBack(std::move(batch));
    return LRESULT(whole);
}

LRESULT CLumaroCtrl::OnRtLogNotify(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0)
        return -1;
    // Of an unknown kind the record's type is unknown: it is left alone, not freed.
    CRecordFree owned{wParam, reinterpret_cast<void*>(lParam)};
    return FireRecordEvents(wParam, owned.record);
}

LRESULT CLumaroCtrl::FireRecordEvents(WPARAM kind, const void* record) {
    switch (kind) {
        case KIND_GLOG_DATA: {
            FireGLogData(*static_cast<const GLogRecord*>(record));
            break;
        }
        case KIND_GLOG_TEXT: {
            FireTextLog(*static_cast<const TextLogRecord*>(record));
            break;
        }
        case KIND_GLOG_TEXT_AND_IMAGE: {
            FireTextImageLog(DISPID_ONRECEIVEGLOGTEXTANDIMAGE,
                             *static_cast<const TextImageLogRecord*>(record));
            break;
        }
        case KIND_GLOG_TEXT_ON_DOOR_OPEN: {
            FireTextImageLog(DISPID_ONRECEIVEGLOGTEXTONDOOROPEN,
                             *static_cast<const TextImageLogRecord*>(record));
            break;
        }
        case KIND_DEVICE_CONNECTED:
        case KIND_DEVICE_DISCONNECTED:
        case KIND_DEVICE_REFUSED:
        case KIND_FRAME_DROPPED: {
            FireConnectionEvent(kind, *static_cast<const ConnectionEventRecord*>(record));
            break;
        }
        default:
            // Of a kind this control never sends, the record's type is unknown: it is left alone.
            return -1;
    }
    return 0;
}

void CLumaroCtrl::FireGLogData(const GLogRecord& r) {
    // The first form carries the connection's peer as the device address; the second adds the address
    // that the record itself carries. Both give the record's own port. The two share their arguments,
    // made once: the first form's are the second's without the record's address.
    VARIANT extended[9];
    MakeEventArguments(EVENT_PARAM(VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_DATE VTS_BSTR),
                       extended, r.strRootIP, r.strDeviceIP, r.nDevicePort, r.nDeviceID, r.nSEnrollNumber,
                       r.nVerifyMode, r.nInOutMode, r.dtLogDate, r.strSerialNo);
    const VARIANT first[8] = {extended[0], extended[2], extended[3], extended[4],
                              extended[5], extended[6], extended[7], extended[8]};
    FireEventV(DISPID_ONRECEIVEGLOGDATA, VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_DATE VTS_BSTR, first,
               UINT(std::size(first)));
    FireEventV(DISPID_ONRECEIVEGLOGDATAEXTEND,
               VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_I4 VTS_DATE VTS_BSTR, extended,
               UINT(std::size(extended)));
    for (VARIANT& v : extended) VariantClear(&v);
}

void CLumaroCtrl::FireTextLog(const TextLogRecord& r) {
    FireEvent(DISPID_ONRECEIVEGLOGTEXT, EVENT_PARAM(VTS_BSTR VTS_I4 VTS_BSTR), r.strClientIP, r.nClientPort,
              r.strLogText);
}

void CLumaroCtrl::FireTextImageLog(DISPID dispid, const TextImageLogRecord& r) {
    FireEvent(dispid, EVENT_PARAM(VTS_BSTR VTS_I4 VTS_BSTR VTS_BSTR), r.strClientIP, r.nClientPort,
              r.strLogText, r.strLogImage);
}
