// The removal loop of a preprocess pattern over any engine's leftmost-first
// search: matches scanned from the start, never overlapping; a zero-length
// match removes nothing and the search moves on one character; a zero-length
// match right where the previous match ended is not counted (it would remove
// nothing either). A match that begins or ends inside a character (a byte
// class of (?-u) can read half of one) cannot be removed without leaving
// text that is not UTF-8: the removal then fails. Header-only template; pure.
#ifndef VURN_REGEX_ENGINES_REMOVAL_H_
#define VURN_REGEX_ENGINES_REMOVAL_H_

#include <re2/re2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "regex/engines/offset_map.h"
#include "regex/engines/pike_vm.h"

namespace vurn::regex {

// True when `pos` of the UTF-8 text `text` is not inside a character.
inline bool at_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() ||
         (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The bytes a match that removes something can begin with (see Pattern).
using FirstBytes = std::array<bool, 256>;

// The text being rebuilt without the matches, stretch by stretch.
class WithoutMatches {
 public:
  WithoutMatches(std::string_view input, OffsetMap* kept_map)
      : text(input), kept(kept_map) {}

  // Drops [begin, end), keeping what came before it since the last drop.
  void drop(std::size_t begin, std::size_t end) {
    keep_until(begin);
    copied_to = end;
  }
  // The text without the dropped stretches.
  std::string finish() {
    keep_until(text.size());
    return std::move(out);
  }

 private:
  void keep_until(std::size_t end) {
    out.append(text.substr(copied_to, end - copied_to));
    if (kept != nullptr) kept->keep(copied_to, end - copied_to);
  }

  std::string_view text;
  OffsetMap* kept;
  std::string out;
  std::size_t copied_to = 0;  // text before this is in `out` or dropped
};

// The same removal for a pattern that matches empty almost everywhere
// (`\s*`), without a search at every position: only where a character
// begins with one of `first` can a match remove something, and there the
// leftmost-first match is the one that begins exactly there, which
// `find_at(pos)` returns. Elsewhere the loop above would find a zero-length
// match or none, and move on.
template <typename FindAt>
std::optional<std::string> remove_matches_at(std::string_view text,
                                             const FirstBytes& first,
                                             FindAt&& find_at,
                                             OffsetMap* kept = nullptr) {
  WithoutMatches result(text, kept);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!first[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    const std::optional<Span> match = find_at(pos);
    if (!match || match->begin == match->end) {
      pos += decode_utf8(text, pos).second;
      continue;
    }
    if (!at_char_boundary(text, match->end)) return std::nullopt;
    result.drop(match->begin, match->end);
    pos = match->end;
  }
  return result.finish();
}

// `find(from)` returns the leftmost-first match beginning at or after `from`.
// The text without the matches, or nothing when a match to remove begins or
// ends inside a character of the UTF-8 text. `kept`, when given, records
// where each kept stretch came from.
template <typename Find>
std::optional<std::string> remove_matches(std::string_view text, Find&& find,
                                          OffsetMap* kept = nullptr) {
  WithoutMatches result(text, kept);
  std::size_t pos = 0;  // where the next search starts
  while (pos <= text.size()) {
    const std::optional<Span> match = find(pos);
    if (!match) break;
    if (match->begin == match->end) {
      if (match->begin >= text.size()) break;
      pos = match->begin + decode_utf8(text, match->begin).second;
      continue;
    }
    if (!at_char_boundary(text, match->begin) ||
        !at_char_boundary(text, match->end)) {
      return std::nullopt;
    }
    result.drop(match->begin, match->end);
    pos = match->end;
  }
  return result.finish();
}

// The removal loop over RE2's leftmost-first search.
inline std::optional<std::string> remove_matches(const RE2& re,
                                                 std::string_view text,
                                                 OffsetMap* kept = nullptr) {
  const re2::StringPiece whole(text.data(), text.size());
  return remove_matches(
      text,
      [&](std::size_t from) -> std::optional<Span> {
        re2::StringPiece match;
        if (!re.Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
          return std::nullopt;
        }
        const auto begin = static_cast<std::size_t>(match.data() - text.data());
        return Span{begin, begin + match.size()};
      },
      kept);
}

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_REMOVAL_H_
