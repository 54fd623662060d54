#pragma once
// Best-of-N wall time of a callable, in seconds.
#include <algorithm>
#include <chrono>

namespace vz::bench {

template <class F>
double best_seconds(int reps, F&& f) {
  using Clock = std::chrono::steady_clock;
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace vz::bench
