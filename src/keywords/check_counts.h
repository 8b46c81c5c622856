// Counts of the checks and matches one thread made against one cache key of
// a checker, for its sets() figures, and the small thread numbers that pick
// a thread's counts. Each CheckCounts is written by one thread at a time (the
// holder of its thread number) on a cache line of its own, and read by
// sets() on any thread: a check shares no written cache line with another
// thread's checks. Thread-safe.
#ifndef VURN_KEYWORDS_CHECK_COUNTS_H_
#define VURN_KEYWORDS_CHECK_COUNTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vurn::keywords {

struct alignas(64) CheckCounts {
  std::atomic<std::uint64_t> checks{0};
  std::atomic<std::uint64_t> matches{0};

  // Only the thread holding this counter's thread number calls it, so a
  // load and a store suffice: no read-modify-write on a shared line.
  void add(bool matched) noexcept {
    checks.store(checks.load(std::memory_order_relaxed) + 1,
                 std::memory_order_relaxed);
    if (matched) {
      matches.store(matches.load(std::memory_order_relaxed) + 1,
                    std::memory_order_relaxed);
    }
  }
};

// The calling thread's number: the smallest not held by a running thread
// when it first asked, given back when the thread ends. So the numbers, and
// the counters indexed by them, stay as few as the threads that ever ran at
// once, however many threads come and go.
std::size_t thread_number();

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_CHECK_COUNTS_H_
