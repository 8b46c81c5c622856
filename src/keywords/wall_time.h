// Wall-clock time points for cache expiry, and the clock seam. Thread-safe.
#ifndef VURN_KEYWORDS_WALL_TIME_H_
#define VURN_KEYWORDS_WALL_TIME_H_

#include <compare>
#include <cstdint>

namespace vurn::keywords {

// Seconds and nanoseconds since the Unix epoch.
struct WallTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999

  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// The latest representable time point: a set that expires then never does.
inline constexpr WallTime WALL_TIME_MAX{INT64_MAX, 999'999'999};

// `start` plus `seconds`, saturating at WALL_TIME_MAX instead of overflowing.
WallTime add_seconds_saturating(WallTime start, std::uint64_t seconds);

// The system's real-time clock.
WallTime system_now();

// Whether system_now() is before `deadline`. Far from the deadline, the
// coarse clock (a few nanoseconds to read, at most one tick behind) settles
// it; within COARSE_MARGIN of it, the exact clock does, so the answer is
// system_now() < deadline either way.
bool system_clock_before(WallTime deadline);

// How far behind the exact clock the coarse one may be taken to run: many
// ticks, to leave room for a late tick on a busy machine.
inline constexpr std::uint64_t COARSE_MARGIN_SECONDS = 1;

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_WALL_TIME_H_
