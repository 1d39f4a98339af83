/*
 * Runs storing steps on one background thread, in the order given, while the caller goes on. Add
 * queues a step and starts the thread at the first one; Finish waits for the queue to drain and
 * returns the first failure.
 */
#include <host/StoreAhead.h>

#include <utility>

CStoreAhead::~CStoreAhead() {
    if (!m_thread.joinable())
        return;
    // Steps still queued run before the stop; their result is dropped.
    Finish();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CStoreAhead::Add(std::function<StoreResult()> step) {
    m_bOpen = true;
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_steps.push_back(std::move(step));
        wake = m_bWaiting;
        m_bWaiting = false;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    else if (wake)
        m_wake.notify_one();
}

StoreResult CStoreAhead::Finish() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // An empty queue is not enough: Run empties it before the steps have run, and m_bRunning
    // covers that gap.
    m_done.wait(hold, [this] { return m_steps.empty() && !m_bRunning; });
    const StoreResult result = m_result;
    m_result = STORE_OK;
    m_bOpen = false;
    return result;
}

void CStoreAhead::Run() {
    std::vector<std::function<StoreResult()>> taken;
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        if (m_steps.empty()) {
            m_bRunning = false;
            m_done.notify_all();
            if (m_bStop)
                return;
            // Add wakes the thread only when it says it waits: a step given while it works costs no call.
            m_bWaiting = true;
            m_wake.wait(hold, [this] { return !m_steps.empty() || m_bStop; });
            m_bWaiting = false;
            continue;
        }
        taken.swap(m_steps);
        m_bRunning = true;
        // A failure carries over to later batches, whose steps are skipped until Finish resets it.
        StoreResult result = m_result;
        hold.unlock();
        for (std::function<StoreResult()>& step : taken)
            if (result == STORE_OK)
                result = step();
        taken.clear();
        hold.lock();
        m_result = result;
    }
}
