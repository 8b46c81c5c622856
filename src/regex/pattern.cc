#include "regex/pattern.h"

#include <re2/re2.h>

namespace vurn::regex {
namespace {

// Length of the UTF-8 sequence starting at text[pos], at least 1.
std::size_t char_width(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(width, text.size() - pos);
}

}  // namespace

Pattern::Pattern(std::unique_ptr<re2::RE2> compiled) : re(std::move(compiled)) {}
Pattern::~Pattern() = default;

std::variant<std::unique_ptr<Pattern>, CompileError> Pattern::compile(
    std::string_view source) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(10 << 20);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(source.data(), source.size()),
                                       options);
  if (!re->ok()) return CompileError{re->error()};
  return std::unique_ptr<Pattern>(new Pattern(std::move(re)));
}

bool Pattern::search(std::string_view text) const {
  return re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                   RE2::UNANCHORED, nullptr, 0);
}

std::string Pattern::remove_all(std::string_view text) const {
  const re2::StringPiece whole(text.data(), text.size());
  std::string out;
  std::size_t copied_to = 0;  // text before this is already in `out` or removed
  std::size_t pos = 0;        // where the next search starts
  std::size_t last_end = std::string_view::npos;  // end of the last counted match
  while (pos <= text.size()) {
    re2::StringPiece match;
    if (!re->Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) break;
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = begin + match.size();
    if (begin == end) {
      // Zero-length: removes nothing; step over one character.
      if (begin != last_end) last_end = end;
      if (begin >= text.size()) break;
      pos = begin + char_width(text, begin);
      continue;
    }
    out.append(text.substr(copied_to, begin - copied_to));
    copied_to = end;
    last_end = end;
    pos = end;
  }
  out.append(text.substr(copied_to));
  return out;
}

}  // namespace vurn::regex
