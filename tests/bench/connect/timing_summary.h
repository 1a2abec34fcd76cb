// The figures every benchmark of this folder prints: a run of timings in milliseconds summed up.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace wrenlow::bench {

struct Summary {
  double mean, median, p95, max;
};

inline Summary summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

inline void print(const char* what, const Summary& s) {
  std::printf("%-52s mean %7.3f ms  median %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", what, s.mean, s.median, s.p95,
              s.max);
}

}  // namespace wrenlow::bench
