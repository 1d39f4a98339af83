// Stores the logs of a hand-off on a thread of its own while the rest of the hand-off is still taken in,
// so that the database's work on the first logs overlaps the events of the last ones. The steps run one
// after the other, in the order they were given, on the one thread; the commit is left to the caller.
#pragma once

#include <host/LogStore.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CStoreAhead {
  public:
    CStoreAhead() = default;
    CStoreAhead(const CStoreAhead&) = delete;
    CStoreAhead& operator=(const CStoreAhead&) = delete;
    // Waits for the steps given, then ends the thread.
    ~CStoreAhead();

    // Queues a step; the thread starts with the first. Once a step gives more than STORE_OK, the steps
    // after it are not run: each is passed over until Finish.
    void Add(std::function<StoreResult()> step);
    // Waits until every step given has run or been passed over, and gives STORE_OK or the first other
    // result. The next step given begins a new run.
    StoreResult Finish();
    // Whether steps were given since the last Finish.
    bool Open() const { return m_bOpen; }

  private:
    void Run();

    bool m_bOpen = false;  // the caller's
    std::mutex m_mutex;
    std::condition_variable m_wake;                     // steps were given, or the end
    std::condition_variable m_done;                     // the queue ran dry
    std::vector<std::function<StoreResult()>> m_steps;  // under m_mutex
    StoreResult m_result = STORE_OK;                    // under m_mutex
    bool m_bRunning = false;                            // the thread runs steps it took; under m_mutex
    bool m_bWaiting = false;                            // the thread waits for steps; under m_mutex
    bool m_bStop = false;                               // under m_mutex
    std::thread m_thread;
};
