// The hand-off of decoded records from the worker thread to the control's window on the UI thread. The
// worker opens a batch for each frame it decodes, queues the frame's records in it and, before it answers
// the frame, sends the batch to the window in one message, which returns once the window's handler has
// raised the records' events. A record delivered outside a batch goes at once, in a batch of its own.
//
// The batch in flight has one owner at a time: the worker until a handler takes it (Take), the handler
// from then on, and the worker again once the handler gives it back (GiveBack) before it answers. A batch
// that reaches no handler (the window went, the control was destroyed) is freed by the worker without an
// event. When the window changes while a batch is on its way, the worker sends it
// once more to the new one.
#pragma once

#include <platform/winuser.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One record and its kind, owned until a handler takes it out.
class CQueuedRecord {
  public:
    template <class Record>
    CQueuedRecord(WPARAM kind, Record* record)
        : m_kind(kind), m_pRecord(record), m_pfnFree([](void* p) { delete static_cast<Record*>(p); }) {}
    CQueuedRecord(CQueuedRecord&& other) noexcept
        : m_kind(other.m_kind),
          m_pRecord(std::exchange(other.m_pRecord, nullptr)),
          m_pfnFree(other.m_pfnFree) {}
    CQueuedRecord& operator=(CQueuedRecord&&) = delete;
    ~CQueuedRecord() {
        if (m_pRecord != nullptr)
            m_pfnFree(m_pRecord);
    }

    WPARAM Kind() const { return m_kind; }
    // The record, still owned here (null once taken).
    const void* Record() const { return m_pRecord; }
    // Hands the record to the caller, who frees it.
    void* Take() { return std::exchange(m_pRecord, nullptr); }

  private:
    WPARAM m_kind;
    void* m_pRecord;
    void (*m_pfnFree)(void*);
};

// The connection a frame of a batch came from, and where its records begin in the batch.
struct CFrameOrigin {
    std::string strClientIP;  // dotted decimal
    int32_t nClientPort = 0;  // host order; 0 when not known
    size_t nFirst = 0;        // index of its first record; its records run to the next frame's first
};

// The records of one or more frames, in the order they were decoded, and the frames they came from (a
// record delivered outside a frame is a frame of its own). strClientIP and nClientPort name the first.
struct CRecordBatch : std::vector<CQueuedRecord> {
    std::string strClientIP;
    int32_t nClientPort = 0;
    std::vector<CFrameOrigin> frames;
};

class CRecordDelivery {
  public:
    // `message` carries a batch to the window: wParam a hint (the batch's first record, whose lines the
    // handler may ask for before it has read the batch), lParam the batch.
    explicit CRecordDelivery(UINT message) : m_nMessage(message) {}
    ~CRecordDelivery() { delete m_pGivenBack.exchange(nullptr); }
    CRecordDelivery(const CRecordDelivery&) = delete;
    CRecordDelivery& operator=(const CRecordDelivery&) = delete;

    // Worker thread. The records delivered between BeginBatch and EndBatch are one frame of the batch,
    // which names the connection given here; BeginBatch opens the batch when none is open. EndBatch sends
    // the batch in one message and returns once the window's handler has returned or the batch has been
    // freed; EndBatch(FALSE) leaves it open for the frames of other connections, for SendOpen to send.
    void BeginBatch(std::string strClientIP = {}, int32_t nClientPort = 0);
    void EndBatch(BOOL bSend = TRUE);
    // Sends the open batch, if any, and gives how many of its frames, from the first, the handler raised
    // whole (what the handler answers; 0 when the batch reached no handler or was answered early).
    size_t SendOpen();
    // Worker thread: the frames of the open batch (0: none is open).
    size_t OpenFrames() const { return m_pOpen != nullptr ? m_pOpen->frames.size() : 0; }
    // Queues the record in the open batch, or sends it at once when none is open, as a frame of its own
    // that names the connection given here. FALSE when there is no memory to queue it: the record is
    // freed.
    BOOL Deliver(CQueuedRecord record, const std::string& strClientIP = {}, int32_t nClientPort = 0);

    // UI thread, in the handler of the batch message: the batch, owned by the caller from now on, when
    // it is the worker's batch in flight; null for anything else (which is left alone). The handler
    // answers the number of frames, from the first, whose records it raised whole.
    // `hint` is the message's wParam, only ever prefetched.
    std::unique_ptr<CRecordBatch> Take(LPARAM lParam, WPARAM hint = 0);
    // UI thread, at the end of the handler of the batch message: done with the batch taken. While its
    // worker still waits for the answer, the worker frees it (and the records left in it) when it comes
    // back, so that their memory stays with the thread that allocates it; once the message has been
    // answered early, or when it came from this thread, it is freed here.
    void GiveBack(std::unique_ptr<CRecordBatch> batch);
    // UI thread: when this thread is inside the handler of the worker's batch, answers the worker's
    // message now, so that it goes on (to its end, say) while the handler still raises the events.
    void AnswerPending();

    // UI thread: the window that batches go to (null: none, the batches are freed).
    void SetWindow(HWND window);
    // UI thread: runs `change` with the window lock held (a worker that finds its window gone meanwhile
    // waits for the lock, then finds the new one); the window `change` returns is published.
    template <class Change>
    void ChangeWindow(Change&& change) {
        std::lock_guard<std::mutex> hold(m_windowMutex);
        m_bChangingWindow = TRUE;
        m_hWindow = change();
        m_bHasWindow.store(m_hWindow != nullptr ? TRUE : FALSE);
        m_bChangingWindow = FALSE;
    }
    // UI thread: inside ChangeWindow's `change`, where SetWindow must not be called.
    BOOL ChangingWindow() const { return m_bChangingWindow; }
    BOOL HasWindow();

    // UI thread: asks for the lines of the record at `record` ahead of its events (a hint).
    static void PrefetchRecord(const void* record);

  private:
    size_t Send(std::unique_ptr<CRecordBatch> batch);
    // Worker thread: frees a batch's records and keeps the batch for the next frames (null: nothing).
    void Recycle(CRecordBatch* batch);

    // Adds a frame naming the connection to the open batch, opening one when none is: FALSE without
    // memory for it.
    BOOL OpenFrame(const std::string& strClientIP, int32_t nClientPort);

    // The fields fall in three groups of cache lines of their own, so that a hand-off moves between the
    // two threads only the lines it must: the worker's, which the UI thread touches only to change the
    // window; the hand-off's, which both write; and the UI thread's.

    // The window lock: the worker takes it for each batch, the UI thread only to change the window.
    alignas(64) std::mutex m_windowMutex;
    const UINT m_nMessage;
    HWND m_hWindow = nullptr;  // window lock held
    // Worker thread: the open batch (null when none is open), whether a frame of it is open, and the
    // connection that frame names, for its first record.
    std::unique_ptr<CRecordBatch> m_pOpen;
    // Worker thread: an emptied batch for the next frames, of at most this many records and frames.
    std::unique_ptr<CRecordBatch> m_pSpare;
    static constexpr size_t kSpareRecords = 4096;
    static constexpr size_t kSpareFrames = 64;
    BOOL m_bBatching = FALSE;
    BOOL m_bFrameOpened = FALSE;  // the open frame has its entry in m_pOpen->frames
    std::string m_strBatchIP;
    int32_t m_nBatchPort = 0;

    // The batch the worker is sending; the handler takes it out, so that the worker frees a batch that
    // never reached a handler.
    alignas(64) std::atomic<CRecordBatch*> m_pInFlight{nullptr};
    // The UI thread has taken the worker's batch and the worker has not come back from sending it.
    std::atomic<BOOL> m_bAwaitingReply{FALSE};
    // A batch the handler is done with, for the worker to free once its message is answered.
    std::atomic<CRecordBatch*> m_pGivenBack{nullptr};

    // Whether there is a window, for the UI thread's look after each record without the lock; set with it.
    alignas(64) std::atomic<BOOL> m_bHasWindow{FALSE};
    BOOL m_bChangingWindow = FALSE;  // UI thread
};
