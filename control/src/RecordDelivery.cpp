// The hand-off of record batches from the worker to the UI thread (see RecordDelivery.h).
#include <control/RecordDelivery.h>

#include <new>

void CRecordDelivery::BeginBatch(std::string strClientIP, int32_t nClientPort) {
    m_pOpen.reset();  // what a failed turn left behind reached no handler
    m_bBatching = TRUE;
    m_strBatchIP = std::move(strClientIP);
    m_nBatchPort = nClientPort;
}

void CRecordDelivery::EndBatch() {
    m_bBatching = FALSE;
    if (m_pOpen != nullptr && !m_pOpen->empty())
        Send(std::move(m_pOpen));
    m_pOpen.reset();
}

BOOL CRecordDelivery::Deliver(CQueuedRecord record, const std::string& strClientIP, int32_t nClientPort) {
    try {
        if (m_bBatching) {
            if (m_pOpen == nullptr) {
                m_pOpen = std::make_unique<CRecordBatch>();
                m_pOpen->strClientIP = m_strBatchIP;
                m_pOpen->nClientPort = m_nBatchPort;
            }
            m_pOpen->push_back(std::move(record));
            return TRUE;
        }
        auto single = std::make_unique<CRecordBatch>();
        single->strClientIP = strClientIP;
        single->nClientPort = nClientPort;
        single->push_back(std::move(record));
        Send(std::move(single));
        return TRUE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

void CRecordDelivery::Send(std::unique_ptr<CRecordBatch> batch) {
    CRecordBatch* const sent = batch.release();
    m_pInFlight.store(sent);
    HWND window;
    {
        std::lock_guard<std::mutex> hold(m_windowMutex);
        window = m_hWindow;
    }
    while (window != nullptr) {
        SendMessageA(window, m_nMessage, 0, reinterpret_cast<LPARAM>(sent));
        if (m_pInFlight.load() == nullptr)
            break;  // a handler took it
        // The window went before it took the batch: there may be a new one by now.
        std::lock_guard<std::mutex> hold(m_windowMutex);
        if (m_hWindow == window)
            break;
        window = m_hWindow;
    }
    // Still here, the batch reached no handler and is still this thread's: no event is raised for it.
    if (m_pInFlight.exchange(nullptr) == sent)
        delete sent;
    m_bAwaitingReply.store(FALSE);
}

std::unique_ptr<CRecordBatch> CRecordDelivery::Take(LPARAM lParam) {
    CRecordBatch* expected = reinterpret_cast<CRecordBatch*>(lParam);
    if (expected == nullptr || !m_pInFlight.compare_exchange_strong(expected, nullptr))
        return nullptr;
    m_bAwaitingReply.store(TRUE);
    return std::unique_ptr<CRecordBatch>(reinterpret_cast<CRecordBatch*>(lParam));
}

void CRecordDelivery::AnswerPending() {
    // Inside the handler of the worker's batch the worker waits for this thread, which may be about to
    // wait for the worker. The batch is the handler's already; answering now lets the worker go on.
    if (m_bAwaitingReply.load() && InSendMessage())
        ReplyMessage(0);
}

void CRecordDelivery::SetWindow(HWND window) {
    std::lock_guard<std::mutex> hold(m_windowMutex);
    m_hWindow = window;
}

BOOL CRecordDelivery::HasWindow() {
    std::lock_guard<std::mutex> hold(m_windowMutex);
    return m_hWindow != nullptr ? TRUE : FALSE;
}
