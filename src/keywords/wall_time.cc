#include "keywords/wall_time.h"

#include <time.h>

#include <limits>

namespace vurn::keywords {

WallTime add_seconds_saturating(WallTime start, std::uint64_t seconds) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  // Modular arithmetic: MAX - start fits in 64 unsigned bits for any start.
  const std::uint64_t room = static_cast<std::uint64_t>(MAX) -
                             static_cast<std::uint64_t>(start.seconds);
  if (seconds > room) return WALL_TIME_MAX;
  return WallTime{static_cast<std::int64_t>(
                      static_cast<std::uint64_t>(start.seconds) + seconds),
                  start.nanos};
}

WallTime system_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<std::int64_t>(now.tv_sec),
                  static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace vurn::keywords
