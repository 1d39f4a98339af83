// The hand-off of record batches from the worker to the UI thread (see RecordDelivery.h).
#include <control/RecordDelivery.h>

#include <cstdint>
#include <new>

namespace {

// Asks for the cache line at `address` ahead of its use (a hint: it never faults).
void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The line `offset` bytes after `address`, as a hint (the address need not be of the same object).
void PrefetchAfter(const void* address, uintptr_t offset) {
    Prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(address) + offset));
}

}  // namespace

void CRecordDelivery::PrefetchRecord(const void* record) {
    // A record of the largest kind with texts held in place spans three lines.
    Prefetch(record);
    PrefetchAfter(record, 64);
    PrefetchAfter(record, 128);
}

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
            m_pOpen = m_pSpare != nullptr ? std::move(m_pSpare) : std::make_unique<CRecordBatch>();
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
    bool taken = false;
    // The handler's hint: the first record, a line away from the batch by two pointers otherwise.
    const WPARAM firstRecord = sent->empty() ? 0 : reinterpret_cast<WPARAM>(sent->front().Record());
    HWND window;
    {
        std::lock_guard<std::mutex> hold(m_windowMutex);
        window = m_hWindow;
    }
    // Published to the handler by the message itself.
    m_pInFlight.store(sent, std::memory_order_release);
    while (window != nullptr) {
        const LRESULT answer = SendMessageA(window, m_nMessage, firstRecord, reinterpret_cast<LPARAM>(sent));
        // Once the message is answered no handler of it takes the batch any more: what the handler wrote
        // is read, and reset, with plain loads and stores. (A locked instruction here would wait for the
        // lines of the batch that this thread's stores are still fetching back.)
        if (m_pInFlight.load(std::memory_order_acquire) == nullptr) {
            // A handler took it; an answer out of range is no count of frames.
            raised = answer > 0 && size_t(answer) <= frames ? size_t(answer) : 0;
            taken = true;
            break;
        }
        // The window went before it took the batch: there may be a new one by now.
        std::lock_guard<std::mutex> hold(m_windowMutex);
        if (m_hWindow == window)
            break;
        window = m_hWindow;
    }
    // Not taken, the batch reached no handler and is still this thread's: no event is raised for it.
    if (!taken) {
        m_pInFlight.store(nullptr, std::memory_order_relaxed);
        Recycle(sent);
    }
    CRecordBatch* const givenBack = m_pGivenBack.load(std::memory_order_acquire);
    if (givenBack != nullptr)
        m_pGivenBack.store(nullptr, std::memory_order_relaxed);
    Recycle(givenBack);
    m_bAwaitingReply.store(FALSE, std::memory_order_relaxed);
    return raised;
}

void CRecordDelivery::Recycle(CRecordBatch* batch) {
    if (batch == nullptr)
        return;
    // The records go now, on the thread that made them; the batch, emptied, carries the next frames
    // without allocating again, unless it grew beyond what a hand-off needs.
    batch->clear();
    batch->frames.clear();
    if (m_pSpare == nullptr && batch->capacity() <= kSpareRecords && batch->frames.capacity() <= kSpareFrames)
        m_pSpare.reset(batch);
    else
        delete batch;
}

std::unique_ptr<CRecordBatch> CRecordDelivery::Take(LPARAM lParam, WPARAM hint) {
    CRecordBatch* expected = reinterpret_cast<CRecordBatch*>(lParam);
    if (expected == nullptr)
        return nullptr;
    // Most likely the worker's batch and its first record: their first lines are asked for while that
    // is made sure of.
    Prefetch(expected);
    PrefetchAfter(expected, 64);
    if (hint != 0)
        PrefetchRecord(reinterpret_cast<const void*>(hint));
    // The worker sets the batch in flight before it sends it and looks again only once it is answered:
    // while its message is handled here, nothing else changes it.
    if (m_pInFlight.load(std::memory_order_acquire) != expected)
        return nullptr;
    m_pInFlight.store(nullptr, std::memory_order_relaxed);
    m_bAwaitingReply.store(TRUE, std::memory_order_relaxed);
    CRecordBatch* batch = reinterpret_cast<CRecordBatch*>(lParam);
    // The worker has just written the batch, its lists and its first records: asked for together, their
    // lines come from the worker's cache at once instead of one after the other as the handler reaches
    // them.
    Prefetch(batch->frames.data());
    Prefetch(batch->data());
    if (!batch->empty() && batch->front().Record() != reinterpret_cast<const void*>(hint))
        PrefetchRecord(batch->front().Record());
    return std::unique_ptr<CRecordBatch>(batch);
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
