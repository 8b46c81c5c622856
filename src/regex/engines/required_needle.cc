#include "regex/engines/required_needle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "regex/syntax/char_class.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

// How common a byte is in chat text, roughly (higher: more common): spaces
// and frequent Latin letters, the lead bytes of Cyrillic and of CJK, and
// the continuation bytes of every non-ASCII character.
int commonness(unsigned char b) {
  if (b == ' ' || std::strchr("etaoinsrhld", b) != nullptr) return 3;
  if (b == 0xD0 || b == 0xD1 || (b >= 0xE3 && b <= 0xE9)) return 3;
  if (b >= 0x80 && b <= 0xBF) return 3;
  if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
      std::strchr(".,!?'\"-", b) != nullptr) {
    return 2;
  }
  if (b >= 'A' && b <= 'Z') return 1;
  return 0;
}

// The single code point `node` matches, if it is a class of exactly one.
std::optional<char32_t> single_code_point(const Node& node) {
  if (node.kind != Node::Kind::Class || node.bytes) return std::nullopt;
  const auto& items = node.cls.items();
  if (items.size() != 1 || items.front().lo != items.front().hi) {
    return std::nullopt;
  }
  return items.front().lo;
}

}  // namespace

std::optional<RequiredNeedle> RequiredNeedle::of(const Node& node) {
  // The top-level sequence, nested concatenations flattened; runs of exact
  // code points, which assertions do not break (they read no character).
  std::string best;
  std::string run;
  const auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  const auto append = [&](char32_t c, std::uint64_t times) {
    std::string encoded;
    text::append_utf8(encoded, c);
    for (std::uint64_t k = 0; k < times && run.size() < MAX_BYTES; ++k) {
      run += encoded;
    }
  };
  std::vector<const Node*> pending{&node};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    switch (n->kind) {
      case Node::Kind::Concat:
        for (auto sub = n->subs.rbegin(); sub != n->subs.rend(); ++sub) {
          pending.push_back(&*sub);
        }
        break;
      case Node::Kind::Look:
      case Node::Kind::Empty:
        break;
      case Node::Kind::Class:
        if (const auto c = single_code_point(*n)) {
          append(*c, 1);
        } else {
          end_run();
        }
        break;
      case Node::Kind::Repeat: {
        const auto c = single_code_point(n->subs[0]);
        if (c && n->min > 0) append(*c, n->min);
        // Whatever it may add beyond its fewest copies ends the run.
        if (!c || n->max != n->min) end_run();
        break;
      }
      case Node::Kind::Alternate:
        end_run();
        break;
    }
  }
  end_run();
  if (best.size() > MAX_BYTES) best.resize(MAX_BYTES);
  // A cut inside a character would leave a needle that is not UTF-8; that
  // is still a run of bytes every match holds.
  if (best.size() < MIN_BYTES) return std::nullopt;
  RequiredNeedle out;
  out.needle = std::move(best);
  for (std::size_t k = 1; k < out.needle.size(); ++k) {
    if (commonness(static_cast<unsigned char>(out.needle[k])) <
        commonness(static_cast<unsigned char>(out.needle[out.rare]))) {
      out.rare = k;
    }
  }
  return out;
}

bool RequiredNeedle::may_hold(std::string_view text) const {
  const std::size_t length = needle.size();
  if (text.size() < length) return false;
  const char* const data = text.data();
  const std::size_t last_start = text.size() - length;
  const char rare_byte = needle[rare];
  // Places checked in vain before the engine is left to decide.
  std::size_t budget = 16 + text.size() / 64;
  std::size_t start = 0;
  while (start <= last_start) {
    const void* hit =
        std::memchr(data + start + rare, rare_byte, last_start - start + 1);
    if (hit == nullptr) return false;
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const char*>(hit) - data) - rare;
    if (std::memcmp(data + at, needle.data(), length) == 0) return true;
    if (budget-- == 0) return true;
    start = at + 1;
  }
  return false;
}

}  // namespace vurn::regex
