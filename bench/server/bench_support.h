// Timing for the Windows benchmarks of the automation server, which run under Wine where
// Google Benchmark is not built: each case runs in doubling batches until a batch lasts
// long enough, and the best of a few repetitions is reported.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace quillet::bench {

inline double Seconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

// Nanoseconds per call of `body(i)`; the best of `repetitions` batches of at least
// `minSeconds` each.
template <typename TBody>
double NsPerIteration(TBody&& body, double minSeconds = 0.25, int repetitions = 3) {
    double best = 1e300;
    uint64_t i = 0;
    for (int r = 0; r < repetitions; ++r) {
        for (uint64_t batch = 64;; batch *= 2) {
            const double start = Seconds();
            for (uint64_t n = 0; n < batch; ++n) body(i++);
            const double elapsed = Seconds() - start;
            if (elapsed >= minSeconds) {
                best = std::min(best, elapsed * 1e9 / static_cast<double>(batch));
                break;
            }
        }
    }
    return best;
}

}  // namespace quillet::bench
