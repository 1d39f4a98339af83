#include <host/OutputQueue.h>

#include <platform/kernel.h>

#include <algorithm>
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

namespace {

const char kWriterWindowClass[] = "LumaroOutputWriter";
// Sent to the writer's window: write what waits, then answer. lParam: the queue.
constexpr UINT kWriteNowMessage = WM_APP + 1;
// How long a line waited for is waited for before a stop is asked about again.
constexpr UINT kStopCheckMs = 100;
// The most bytes of several lines that go in one write.
constexpr size_t kMaxWriteBytes = 256 * 1024;

}  // namespace

COutputQueue::COutputQueue(OutputWriteFunction write, std::FILE* errors, size_t maxBytes)
    : m_write(std::move(write)),
      m_pErrors(errors),
      m_nMaxBytes(maxBytes),
      m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_writer([this] { Run(); }) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_bStarted; });
}

COutputQueue::~COutputQueue() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bClosing = true;
    }
    m_changed.notify_all();
    if (m_hWake)
        SetEvent(m_hWake);
    if (m_writer.joinable())
        m_writer.join();
    if (m_hWake)
        CloseHandle(m_hWake);
}

LRESULT CALLBACK COutputQueue::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kWriteNowMessage)
        return DefWindowProcA(window, message, wParam, lParam);
    reinterpret_cast<COutputQueue*>(lParam)->WriteWaiting();
    return 0;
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

bool COutputQueue::QueueLocked(std::string& line) {
    if (m_nError != 0 || m_bEnded) {
        ++m_nDropped;  // said when the output failed
        return false;
    }
    if (m_nQueuedBytes != 0 && m_nQueuedBytes + line.size() > m_nMaxBytes) {
        NoteDropLocked("standard output is not being read", m_bSaidFull);
        return false;
    }
    m_nQueuedBytes += line.size();
    m_lines.push_back(std::move(line));
    ++m_nPosted;
    return true;
}

void COutputQueue::Post(std::string line) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!QueueLocked(line))
        return;
    hold.unlock();
    SetEvent(m_hWake);
}

void COutputQueue::PostAll(std::vector<std::string>& lines) {
    std::unique_lock<std::mutex> hold(m_mutex);
    bool queued = false;
    for (std::string& line : lines) queued |= QueueLocked(line);
    lines.clear();
    hold.unlock();
    if (queued)
        SetEvent(m_hWake);
}

int COutputQueue::PostAndWait(std::string line, const std::function<bool()>& stopRequested) {
    std::vector<std::string> lines;
    lines.push_back(std::move(line));
    return PostAllAndWait(lines, stopRequested);
}

int COutputQueue::PostAllAndWait(std::vector<std::string>& lines,
                                 const std::function<bool()>& stopRequested) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_nError != 0)
        return m_nError;
    if (m_bEnded || (stopRequested && stopRequested()))
        return ECANCELED;
    // Lines waited for are never dropped for want of room: the caller waits for them instead.
    for (std::string& line : lines) {
        m_nQueuedBytes += line.size();
        m_lines.push_back(std::move(line));
    }
    m_nPosted += lines.size();
    lines.clear();
    const uint64_t sequence = m_nPosted;
    const HWND writer = m_hWindow;
    for (;;) {
        if (m_nError != 0)
            return m_nError;
        if (m_nDone >= sequence)
            return 0;
        if (m_bEnded || (stopRequested && stopRequested()))
            return ECANCELED;
        hold.unlock();
        // The writer answers once it has written what waits, these lines among it. A writer held up by the
        // output answers nothing in time: the message is taken back or let go, and the wait goes on here.
        // SMTO_BLOCK: no message sent to this thread is handled in the middle of a log's handling.
        DWORD_PTR answer = 0;
        const bool answered =
            writer && SendMessageTimeoutA(writer, kWriteNowMessage, 0, reinterpret_cast<LPARAM>(this),
                                          SMTO_BLOCK, kStopCheckMs, &answer) != 0;
        if (!answered)
            SetEvent(m_hWake);
        hold.lock();
        if (!answered)
            m_changed.wait_for(hold, std::chrono::milliseconds(kStopCheckMs),
                               [&] { return m_nError != 0 || m_nDone >= sequence || m_bEnded; });
    }
}

void COutputQueue::Run() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.lpszClassName = kWriterWindowClass;
    RegisterClassA(&windowClass);  // there already for a second queue
    // Without a window the lines waited for are handed over like the others, more slowly.
    HWND window =
        CreateWindowExA(0, kWriterWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_hWindow = window;
        m_bStarted = true;
    }
    m_changed.notify_all();
    while (WriteWaiting()) {
        MsgWaitForMultipleObjects(1, &m_hWake, FALSE, INFINITE, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    if (window)
        DestroyWindow(window);
}

bool COutputQueue::WriteWaiting() {
    std::unique_lock<std::mutex> hold(m_mutex);
    std::string bytes;
    while (!m_bEnded) {
        if (m_lines.empty()) {
            if (m_bClosing)
                break;
            return true;
        }
        // The lines waiting go in one write, so that a frame's lines cost one system call, not one each;
        // up to a bound, since a write the reader holds up keeps its bytes out of the queue's own bound.
        size_t taken = 0;
        bytes.clear();
        if (m_lines.size() == 1 || m_lines.front().size() >= kMaxWriteBytes) {
            bytes = std::move(m_lines.front());
            m_lines.pop_front();
            taken = 1;
        } else {
            bytes.reserve(std::min(m_nQueuedBytes, kMaxWriteBytes));
            while (!m_lines.empty() && bytes.size() + m_lines.front().size() <= kMaxWriteBytes) {
                bytes += m_lines.front();
                m_lines.pop_front();
                ++taken;
            }
        }
        m_nQueuedBytes -= std::min(m_nQueuedBytes, bytes.size());
        m_nWriting = taken;
        hold.unlock();
        int result = m_write(bytes);
        hold.lock();
        m_nWriting = 0;
        if (m_bAbandoned)
            break;  // Finish counted these lines and the rest as dropped
        m_nDone += taken;
        if (result != 0) {
            m_nError = result;
            // These lines and every one after them are lost to the output; the store has them.
            m_nDropped += taken + m_lines.size();
            m_lines.clear();
            m_nQueuedBytes = 0;
            std::fprintf(m_pErrors,
                         "lumaro-host: cannot write to standard output (%s): JSON lines are dropped and "
                         "counted from here on\n",
                         std::strerror(result));
            std::fflush(m_pErrors);
            break;
        }
        m_nWritten += taken;
        m_changed.notify_all();
    }
    m_bEnded = true;
    m_changed.notify_all();
    return false;
}

bool COutputQueue::Finish(unsigned milliseconds) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_bClosing = true;
    SetEvent(m_hWake);
    bool ended =
        m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_bEnded; });
    if (!ended) {
        // The output holds the writer up: what waits is given up now, the line being written too.
        m_nDropped += m_lines.size() + m_nWriting;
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
