#pragma once
// The timing steps the benchmark programs share: the time since a moment, and the figures
// of a step run several times.
#include <algorithm>
#include <chrono>
#include <vector>

// Seconds from since to now, on the steady clock.
inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The times of the runs of one step, in the unit the caller adds them in.
struct TFigures {
  std::vector<double> runs;
  void Add(double t) { runs.push_back(t); }
  // The middle run (the upper of the two middle ones of an even count); 0 without runs.
  double Median() {
    std::sort(runs.begin(), runs.end());
    return runs.empty() ? 0 : runs[runs.size() / 2];
  }
  double Max() const { return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()); }
};
