// Spinning before sleeping (see spin_wait.h).
#include "spin_wait.h"

#include <platform/environment.h>
#include <sched.h>

#include <algorithm>

namespace platform {

namespace {

// One wait that outlasted every spin counts as this long, so that a long idle time raises the expected
// time past the limit at once and a few quick answers bring it back.
constexpr int64_t kLongestSample = 4 * std::chrono::nanoseconds(kSpinLimit).count();
// The spin covers twice the expected time, plus a little for the clock's own granularity.
constexpr int64_t kSpinSlackNs = 1000;

std::atomic<uint64_t> g_spins{0};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace

bool SpinningPays() {
    static const bool pays = [] {
        // LUMARO_SPIN=0 turns spinning off, so that a benchmark can show what it gains.
        char setting[8] = "";
        if (GetEnvironmentVariableA("LUMARO_SPIN", setting, sizeof setting) == 1 && setting[0] == '0')
            return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return false;
        return CPU_COUNT(&set) > 1;
    }();
    return pays;
}

CSpinDuration CAdaptiveSpin::Budget() const {
    const int64_t limit = std::chrono::nanoseconds(kSpinLimit).count();
    if (m_expectedNs > limit || !SpinningPays())
        return CSpinDuration(0);
    return CSpinDuration(std::min(limit, 2 * m_expectedNs + kSpinSlackNs));
}

void CAdaptiveSpin::Record(CSpinDuration waited) {
    const int64_t sample = std::clamp<int64_t>(waited.count(), 0, kLongestSample);
    // A moving average over about the last eight waits.
    m_expectedNs += (sample - m_expectedNs) / 8;
}

bool SpinWhileUnchanged(const std::atomic<uint32_t>& changes, uint32_t seen, CSpinDuration budget,
                        const std::atomic<bool>* done) {
    if (budget.count() <= 0)
        return false;
    g_spins.fetch_add(1, std::memory_order_relaxed);
    const auto begin = std::chrono::steady_clock::now();
    const auto until = begin + budget;
    // Within the first half of the budget (about the time the wait is expected to take) the spin only
    // watches: an offer of the CPU is a system call, and what comes during it is seen only after.
    const auto offersFrom = begin + budget / 2;
    for (unsigned round = 1;; ++round) {
        // A few turns between readings of the clock, which costs more than a turn.
        for (int turn = 0; turn < 8; ++turn) {
            if ((done != nullptr && done->load(std::memory_order_acquire)) ||
                changes.load(std::memory_order_acquire) != seen)
                return true;
            Pause();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return (done != nullptr && done->load(std::memory_order_acquire)) ||
                   changes.load(std::memory_order_acquire) != seen;
        // Later the CPU is offered now and then to whoever waits for it: the thread this one waits for may be
        // waiting for this very CPU (other work holds the rest), and would otherwise run only after the
        // spin. With no one waiting the offer returns at once.
        if (round % 8 == 0 && now >= offersFrom)
            sched_yield();
    }
}

uint64_t SpinsBegun() {
    return g_spins.load(std::memory_order_relaxed);
}

}  // namespace platform
