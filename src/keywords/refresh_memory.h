// The memory refreshes in flight may hold at once, shared by every checker
// of the process, so many large refreshes at the same time (one per key, on
// many threads) cannot add up to gigabytes. A refresh whose body stays
// within SMALL_BODY_BYTES never waits here. One that grows past it must hold
// one of a few places for large refreshes until it has compiled and stored
// its set; it waits for a place up to its deadline. A refresh that holds a
// place never waits again, so refreshes cannot block each other for ever.
// The bound is therefore the places times the body limit (and what a body
// of that size becomes once read and compiled), plus SMALL_BODY_BYTES per
// small refresh. When the last large refresh leaves, the allocator is asked
// to return the memory freed since to the system. Thread-safe.
#ifndef VURN_KEYWORDS_REFRESH_MEMORY_H_
#define VURN_KEYWORDS_REFRESH_MEMORY_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vurn::keywords {

class LargeRefreshes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t SMALL_BODY_BYTES = std::uint64_t{1} << 20;
  // Places in the process: four bodies at the 64 MiB limit.
  static constexpr std::size_t PROCESS_PLACES = 4;

  explicit LargeRefreshes(std::size_t at_once) : places(at_once) {}
  LargeRefreshes(const LargeRefreshes&) = delete;
  LargeRefreshes& operator=(const LargeRefreshes&) = delete;

  // Takes a place, waiting until `deadline` for one to come free; false
  // when the deadline passes first.
  bool enter(Clock::time_point deadline);
  void leave() noexcept;

  // The most places ever taken at once.
  std::size_t most_at_once() const;

  // The process-wide places. A forked child starts with all of them free:
  // the refreshes that held them ran on its parent's threads.
  static LargeRefreshes& process();

 private:
  const std::size_t places;
  mutable std::mutex lock;
  std::condition_variable freed;
  std::size_t taken = 0;  // guarded by lock
  std::size_t most = 0;   // guarded by lock
};

// A refresh's place, if it needed one; left when the refresh ends.
class LargeRefreshPlace {
 public:
  explicit LargeRefreshPlace(LargeRefreshes& bound) : refreshes(bound) {}
  ~LargeRefreshPlace() {
    if (held) refreshes.leave();
  }
  LargeRefreshPlace(const LargeRefreshPlace&) = delete;
  LargeRefreshPlace& operator=(const LargeRefreshPlace&) = delete;

  // Whether a body of `bytes` may be held: at once while it is small or a
  // place is held, else once a place is had before `deadline`.
  bool allows(std::uint64_t bytes, LargeRefreshes::Clock::time_point deadline);

 private:
  LargeRefreshes& refreshes;
  bool held = false;
};

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_REFRESH_MEMORY_H_
