#include "keywords/refresh_memory.h"

#include <pthread.h>

#include <algorithm>
#include <new>

namespace vurn::keywords {

bool LargeRefreshes::enter(Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(lock);
  if (!freed.wait_until(hold, deadline, [&] { return taken < places; })) {
    return false;
  }
  ++taken;
  most = std::max(most, taken);
  return true;
}

void LargeRefreshes::leave() noexcept {
  {
    std::lock_guard<std::mutex> hold(lock);
    --taken;
  }
  freed.notify_one();
}

std::size_t LargeRefreshes::most_at_once() const {
  std::lock_guard<std::mutex> hold(lock);
  return most;
}

LargeRefreshes& LargeRefreshes::process() {
  // Never destroyed: refreshes may still run while the process exits.
  static LargeRefreshes* const shared = [] {
    auto* made = new LargeRefreshes(PROCESS_PLACES);
    pthread_atfork(nullptr, nullptr, [] {
      LargeRefreshes& places = process();
      new (&places.lock) std::mutex();
      new (&places.freed) std::condition_variable();
      places.taken = 0;
    });
    return made;
  }();
  return *shared;
}

bool LargeRefreshPlace::allows(std::uint64_t bytes,
                               LargeRefreshes::Clock::time_point deadline) {
  if (held || bytes <= LargeRefreshes::SMALL_BODY_BYTES) return true;
  held = refreshes.enter(deadline);
  return held;
}

}  // namespace vurn::keywords
