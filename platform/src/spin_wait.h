// Spinning before sleeping: the one place where the platform spins. A thread that expects what it waits for
// within microseconds (the answer to a message it sent to another thread, or the next message after one it
// has just handled) first spins for a short, bounded time, as the real platform's critical sections do,
// and sleeps only when the spin has not seen it come. Sleeping and being woken costs two system calls and
// a scheduler round trip, tens of microseconds; a spin costs the CPU it runs on.
//
// The time to spin is learned per thread and kind of wait from how long recent waits of that kind took: a
// thread whose answers take longer than it may spin sleeps at once. It is never spun on a single CPU
// (the awaited thread could not run meanwhile), never for a zero time-out, and never without traffic: each
// spin follows a message of the spinning thread's own, so a thread that has nothing to do sleeps. The spin
// watches the thread's own queue only: a handle of the same wait that is signalled meanwhile is seen when
// the spin ends, at most kSpinLimit later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

using CSpinDuration = std::chrono::nanoseconds;

// The longest a thread spins before it sleeps.
inline constexpr CSpinDuration kSpinLimit = std::chrono::microseconds(50);

// What one thread has learned of one kind of wait. Used by its own thread only.
class CAdaptiveSpin {
  public:
    // How long to spin now: zero when spinning does not pay on this machine, or when recent waits of this
    // kind took longer than a spin may last.
    CSpinDuration Budget() const;
    // A wait of this kind took `waited` until what it waited for came (spinning included), or ended
    // without it after `waited`.
    void Record(CSpinDuration waited);

    // The learned time a wait of this kind takes; for tests.
    CSpinDuration Expected() const { return CSpinDuration(m_expectedNs); }

  private:
    // Starts low enough that the first waits spin and learn.
    int64_t m_expectedNs = std::chrono::nanoseconds(kSpinLimit).count() / 4;
};

// Whether this process may use more than one CPU and spinning is not turned off (LUMARO_SPIN=0). Read once.
bool SpinningPays();

// Spins, one pause instruction per turn, until `changes` differs from `seen`, `done` (when given) is set,
// or `budget` has passed; answers whether one of the first two came. A sender waiting for its answer
// watches the answer itself: it is set before the sender's queue is signalled, and seeing it at once
// saves the wait for the signal's own cache line.
bool SpinWhileUnchanged(const std::atomic<uint32_t>& changes, uint32_t seen, CSpinDuration budget,
                        const std::atomic<bool>* done = nullptr);

// Asks for the cache line at `address` ahead of its use: a hint, which never faults, whatever the address.
inline void Prefetch(const void* address) {
    __builtin_prefetch(address);
}

// How many spins the process has begun; for tests.
uint64_t SpinsBegun();

}  // namespace platform
