#pragma once
// Timing for the benchmarks: every figure is taken over many rounds with its reference in the
// same round (so that a machine whose speed drifts affects both alike), and reported as the
// median of the per-round ratios beside the median times. Each figure is also printed as one
// line beginning "@@" that scripts/bench.sh gathers into the summary table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace vz::bench {

using Clock = std::chrono::steady_clock;

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure and its reference, round by round.
struct Pair {
  std::vector<double> ours, reference;

  void add(double o, double r) {
    ours.push_back(o);
    reference.push_back(r);
  }
  std::vector<double> ratios() const {
    std::vector<double> q;
    for (std::size_t i = 0; i < ours.size(); ++i) q.push_back(ours[i] / reference[i]);
    return q;
  }
  double ratio() const { return median(ratios()); }
  double ratio_min() const {
    auto q = ratios();
    return q.empty() ? 0.0 : *std::min_element(q.begin(), q.end());
  }
  double ratio_max() const {
    auto q = ratios();
    return q.empty() ? 0.0 : *std::max_element(q.begin(), q.end());
  }
};

// The summary line: figure, our value, the reference's name and value, the median ratio, its
// spread over the rounds, the goal (text) and whether the median meets it.
inline void summary(const std::string& figure, double ours, const std::string& unit, const std::string& reference,
                    double ref, const Pair& pair, const std::string& goal, bool met) {
  std::printf("@@ %s\t%.4g %s\t%s\t%.4g %s\t%.3f\t%.3f..%.3f\t%zu\t%s\t%s\n", figure.c_str(), ours, unit.c_str(),
              reference.c_str(), ref, unit.c_str(), pair.ratio(), pair.ratio_min(), pair.ratio_max(),
              pair.ours.size(), goal.c_str(), goal.empty() ? "" : (met ? "met" : "NOT MET"));
}

// How busy the machine was: the load averages, as uptime prints them.
inline std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  // "0.52 0.58 0.59 1/467 12345": the three averages.
  std::size_t cut = 0;
  for (int spaces = 0; cut < s.size(); ++cut) {
    if (s[cut] == ' ' && ++spaces == 3) break;
  }
  return s.substr(0, cut);
}

}  // namespace vz::bench
