// What the benchmarks measure with: the calling thread's CPU time, the
// process's resident memory and the median of a run's samples; and how a
// benchmark ends once it has held its figures against their limits.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace qo::bench {

// Milliseconds of CPU the calling thread has used.
inline double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The exit status of a benchmark that held its figures against their limits:
// non-zero, with a line saying so, when any was over, so a run of all of them
// can tell which failed.
inline int limits_exit_status(bool within_limits) {
  if (!within_limits) std::printf("FAILED: a figure is over its limit\n");
  return within_limits ? 0 : 1;
}

}  // namespace qo::bench
