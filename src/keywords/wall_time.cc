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

namespace {

WallTime read_clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return WallTime{static_cast<std::int64_t>(now.tv_sec),
                  static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace

WallTime system_now() { return read_clock(CLOCK_REALTIME); }

bool system_clock_before(WallTime deadline) {
  // The coarse clock is the exact one as of the last tick, so the exact
  // reading is at most a tick later than it.
  const WallTime coarse = read_clock(CLOCK_REALTIME_COARSE);
  if (add_seconds_saturating(coarse, COARSE_MARGIN_SECONDS) < deadline)
    return true;
  return system_now() < deadline;
}

}  // namespace vurn::keywords
