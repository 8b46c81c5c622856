#include "regex/engines/offset_map.h"

#include <algorithm>

namespace vurn::regex {

void OffsetMap::keep(std::size_t input, std::size_t length) {
  if (length == 0) return;
  // Where the last kept stretch ends in the input; one that continues it
  // extends it.
  const std::size_t end_of_last =
      stretches.empty() ? leading
                        : stretches.back().input +
                              (prepared_size - stretches.back().prepared);
  if (input == end_of_last) {
    if (stretches.empty()) leading += length;
  } else {
    stretches.push_back({prepared_size, input});
  }
  prepared_size += length;
}

std::size_t OffsetMap::position(std::size_t at, std::size_t input_size) const {
  if (at >= prepared_size) return input_size;
  if (at < leading) return at;
  // The last stretch that starts at or before `at`.
  const auto after = std::upper_bound(
      stretches.begin(), stretches.end(), at,
      [](std::size_t value, const Stretch& s) { return value < s.prepared; });
  const Stretch& s = *(after - 1);
  return s.input + (at - s.prepared);
}

Span OffsetMap::to_input(Span prepared, std::size_t input_size) const {
  const std::size_t begin = position(prepared.begin, input_size);
  if (prepared.end <= prepared.begin) return {begin, begin};
  return {begin, position(prepared.end - 1, input_size) + 1};
}

}  // namespace vurn::regex
