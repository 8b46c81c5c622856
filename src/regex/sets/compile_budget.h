// CompileBudget: what compiling one keyword set may spend, shared by all of
// its patterns, so a short document cannot buy compiled state out of
// proportion to its size (a hundred short patterns that each expand to
// megabytes). Units are bytes by the caller's accounting. Thread-safe:
// patterns of one set compile lazily on different threads.
#ifndef VURN_REGEX_SETS_COMPILE_BUDGET_H_
#define VURN_REGEX_SETS_COMPILE_BUDGET_H_

#include <atomic>
#include <cstdint>

namespace vurn::regex {

class CompileBudget {
 public:
  explicit CompileBudget(std::uint64_t bytes) : total(bytes), left(bytes) {}
  CompileBudget(const CompileBudget&) = delete;
  CompileBudget& operator=(const CompileBudget&) = delete;

  // Takes `bytes`; false, taking nothing, when fewer are left.
  bool take(std::uint64_t bytes) {
    std::uint64_t now = left.load(std::memory_order_relaxed);
    do {
      if (now < bytes) return false;
    } while (!left.compare_exchange_weak(now, now - bytes,
                                         std::memory_order_relaxed));
    return true;
  }

  // What has been taken so far.
  std::uint64_t spent() const {
    return total - left.load(std::memory_order_relaxed);
  }

 private:
  const std::uint64_t total;
  std::atomic<std::uint64_t> left;
};

// The budgets of one keyword set.
struct SetBudget {
  // Compiled programs kept for the PikeVM and the RE2 text built for the
  // combined search: a pattern whose program does not fit is refused.
  CompileBudget memory;
  // RE2 compiling, the slow part, counted by the compiled size of what RE2
  // is given: a pattern that does not fit runs on the PikeVM alone.
  CompileBudget engine;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_COMPILE_BUDGET_H_
