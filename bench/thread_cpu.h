// CPU time of the calling thread, for benchmarks that report their own
// counters: unlike the wall clock, not inflated when other processes share
// the machine. Header-only.
#ifndef VURN_BENCH_THREAD_CPU_H_
#define VURN_BENCH_THREAD_CPU_H_

#include <time.h>

namespace vurn::bench {

inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace vurn::bench

#endif  // VURN_BENCH_THREAD_CPU_H_
