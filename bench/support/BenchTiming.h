// Timing that every benchmark program may use, the protocol's included: the best of several runs.
#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

// The shortest of `repeats` runs, in seconds: the run least disturbed by the rest of the machine.
template <typename F>
double BestSeconds(int repeats, F&& run) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace bench
