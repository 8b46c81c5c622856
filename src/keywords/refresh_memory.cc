#include "keywords/refresh_memory.h"

#include <malloc.h>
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
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    --taken;
    last = taken == 0;
  }
  freed.notify_one();
#if defined(__GLIBC__)
  // The bodies of the large refreshes, and what was built from them but not
  // kept, are freed by now; glibc keeps such memory in its arenas (one per
  // thread that refreshed) unless asked to hand it back.
  if (last) malloc_trim(0);
#endif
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
