#include <host/OutputQueue.h>

#include <cerrno>
#include <chrono>
#include <cstring>

OutputWriteFunction StreamWriteFunction(std::FILE* stream) {
    return [stream](const std::string& bytes) {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() || std::fflush(stream) != 0)
            return errno ? errno : EIO;
        return 0;
    };
}

COutputQueue::COutputQueue(OutputWriteFunction write, std::FILE* errors, size_t maxBytes)
    : m_write(std::move(write)), m_pErrors(errors), m_nMaxBytes(maxBytes), m_writer([this] { Run(); }) {}

COutputQueue::~COutputQueue() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bClosing = true;
    }
    m_changed.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

void COutputQueue::NoteDropLocked(const char* cause, bool& said) {
    ++m_nDropped;
    if (said)
        return;
    said = true;
    std::fprintf(m_pErrors,
                 "lumaro-host: %s: JSON lines are dropped and counted; every log is still stored\n", cause);
    std::fflush(m_pErrors);
}

void COutputQueue::Post(std::string line) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_nError != 0 || m_bEnded) {
        ++m_nDropped;  // said when the output failed
        return;
    }
    if (m_nQueuedBytes != 0 && m_nQueuedBytes + line.size() > m_nMaxBytes) {
        NoteDropLocked("standard output is not being read", m_bSaidFull);
        return;
    }
    m_nQueuedBytes += line.size();
    m_lines.push_back(std::move(line));
    ++m_nPosted;
    hold.unlock();
    m_changed.notify_all();
}

int COutputQueue::PostAndWait(std::string line, const std::function<bool()>& stopRequested) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_nError != 0)
        return m_nError;
    if (m_bEnded || (stopRequested && stopRequested()))
        return ECANCELED;
    m_nQueuedBytes += line.size();
    m_lines.push_back(std::move(line));
    const uint64_t sequence = ++m_nPosted;
    m_changed.notify_all();
    for (;;) {
        if (m_nError != 0)
            return m_nError;
        if (m_nDone >= sequence)
            return 0;
        if (stopRequested && stopRequested())
            return ECANCELED;
        m_changed.wait_for(hold, std::chrono::milliseconds(100));
    }
}

void COutputQueue::Run() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_changed.wait(hold, [this] { return !m_lines.empty() || m_bClosing; });
        if (m_lines.empty())
            break;
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        m_nQueuedBytes -= line.size();
        m_bWriting = true;
        hold.unlock();
        int result = m_write(line);
        hold.lock();
        m_bWriting = false;
        if (m_bAbandoned)
            break;  // Finish counted this line and the rest as dropped
        ++m_nDone;
        if (result != 0) {
            m_nError = result;
            // This line and every one after it are lost to the output; the store has them.
            m_nDropped += 1 + m_lines.size();
            m_lines.clear();
            m_nQueuedBytes = 0;
            std::fprintf(m_pErrors,
                         "lumaro-host: cannot write to standard output (%s): JSON lines are dropped and "
                         "counted from here on\n",
                         std::strerror(result));
            std::fflush(m_pErrors);
            break;
        }
        ++m_nWritten;
        m_changed.notify_all();
    }
    m_bEnded = true;
    m_changed.notify_all();
}

bool COutputQueue::Finish(unsigned milliseconds) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_bClosing = true;
    m_changed.notify_all();
    bool ended =
        m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_bEnded; });
    if (!ended) {
        // The output holds the writer up: what waits is given up now, the line being written too.
        m_nDropped += m_lines.size() + (m_bWriting ? 1 : 0);
        m_bAbandoned = true;
        m_lines.clear();
        m_nQueuedBytes = 0;
        return false;
    }
    hold.unlock();
    if (m_writer.joinable())
        m_writer.join();
    return true;
}

uint64_t COutputQueue::Written() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_nWritten;
}

uint64_t COutputQueue::Dropped() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_nDropped;
}

int COutputQueue::OutputError() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_nError;
}
