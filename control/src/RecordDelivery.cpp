// The hand-off of record batches from the worker to the UI thread (see RecordDelivery.h).
#include <control/RecordDelivery.h>

#include <new>

void CRecordDelivery::BeginBatch(std::string strClientIP, int32_t nClientPort) {
    m_bBatching = TRUE;
    m_bFrameOpened = FALSE;  // a frame takes its place in the batch with its first record
    m_strBatchIP = std::move(strClientIP);
    m_nBatchPort = nClientPort;
}

void CRecordDelivery::EndBatch(BOOL bSend) {
    m_bBatching = FALSE;
    m_bFrameOpened = FALSE;
    if (bSend)
        SendOpen();
}

size_t CRecordDelivery::SendOpen() {
    std::unique_ptr<CRecordBatch> open = std::move(m_pOpen);
    if (open == nullptr || open->empty())
        return 0;
    return Send(std::move(open));
}

BOOL CRecordDelivery::OpenFrame(const std::string& strClientIP, int32_t nClientPort) {
    try {
        if (m_pOpen == nullptr) {
            m_pOpen = std::make_unique<CRecordBatch>();
            m_pOpen->strClientIP = strClientIP;
            m_pOpen->nClientPort = nClientPort;
        }
        m_pOpen->frames.push_back(CFrameOrigin{strClientIP, nClientPort, m_pOpen->size()});
        return TRUE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

BOOL CRecordDelivery::Deliver(CQueuedRecord record, const std::string& strClientIP, int32_t nClientPort) {
    const BOOL alone = !m_bBatching && m_pOpen == nullptr;
    if (m_bBatching) {
        if (!m_bFrameOpened && !OpenFrame(m_strBatchIP, m_nBatchPort))
            return FALSE;
        m_bFrameOpened = TRUE;
    } else if (!OpenFrame(strClientIP, nClientPort)) {
        return FALSE;
    }
    try {
        m_pOpen->push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    // Outside a frame and with no batch open, the record goes at once.
    if (alone)
        SendOpen();
    return TRUE;
}

size_t CRecordDelivery::Send(std::unique_ptr<CRecordBatch> batch) {
    CRecordBatch* const sent = batch.release();
    const size_t frames = sent->frames.size();
    size_t raised = 0;
    m_pInFlight.store(sent);
    HWND window;
    {
        std::lock_guard<std::mutex> hold(m_windowMutex);
        window = m_hWindow;
    }
    while (window != nullptr) {
        const LRESULT answer = SendMessageA(window, m_nMessage, 0, reinterpret_cast<LPARAM>(sent));
        if (m_pInFlight.load() == nullptr) {
            // A handler took it; an answer out of range is no count of frames.
            raised = answer > 0 && size_t(answer) <= frames ? size_t(answer) : 0;
            break;
        }
        // The window went before it took the batch: there may be a new one by now.
        std::lock_guard<std::mutex> hold(m_windowMutex);
        if (m_hWindow == window)
            break;
        window = m_hWindow;
    }
    // Still here, the batch reached no handler and is still this thread's: no event is raised for it.
    if (m_pInFlight.exchange(nullptr) == sent)
        delete sent;
    delete m_pGivenBack.exchange(nullptr);
    m_bAwaitingReply.store(FALSE);
    return raised;
}

std::unique_ptr<CRecordBatch> CRecordDelivery::Take(LPARAM lParam) {
    CRecordBatch* expected = reinterpret_cast<CRecordBatch*>(lParam);
    if (expected == nullptr || !m_pInFlight.compare_exchange_strong(expected, nullptr))
        return nullptr;
    m_bAwaitingReply.store(TRUE);
    return std::unique_ptr<CRecordBatch>(reinterpret_cast<CRecordBatch*>(lParam));
}

void CRecordDelivery::GiveBack(std::unique_ptr<CRecordBatch> batch) {
    if (batch == nullptr)
        return;
    // Answered already, the worker may have gone on; not sent from another thread, there is no worker
    // waiting. Either way the batch goes here.
    if ((InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) != ISMEX_SEND)
        return;
    delete m_pGivenBack.exchange(batch.release());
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
    m_bHasWindow.store(window != nullptr ? TRUE : FALSE);
}

BOOL CRecordDelivery::HasWindow() {
    return m_bHasWindow.load();
}
