// The vector check follows the nibble-table method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021): each
// byte is classified together with the byte before it through three 16-entry
// tables, so every error that two adjacent bytes can show sets a bit; the
// positions that must hold the third or fourth byte of a sequence are
// worked out from the bytes two and three places back. An ASCII block only
// has to show that no sequence was left open before it.
#include "text/utf8_fast.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VURN_UTF8_VECTOR 1
#endif

// AddressSanitizer rightly reports the C string pass's reads past the NUL
// (harmless, they stay on the page), so check_c_string does not use it
// there.
#if defined(__SANITIZE_ADDRESS__)
#define VURN_UTF8_NO_OVERREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VURN_UTF8_NO_OVERREAD 1
#endif
#endif

namespace vurn::text {
namespace {

#ifdef VURN_UTF8_VECTOR

// Error bits: each names a fault seen in a pair (previous byte, this byte).
constexpr std::uint8_t TOO_SHORT = 1 << 0;       // lead, then no continuation
constexpr std::uint8_t TOO_LONG = 1 << 1;        // ASCII, then a continuation
constexpr std::uint8_t OVERLONG_3 = 1 << 2;      // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;       // F4 90.., F5..
constexpr std::uint8_t SURROGATE = 1 << 4;       // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;      // C0, C1
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;  // F5.. 80..8F
constexpr std::uint8_t OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;  // continuation after continuation
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// By the high nibble of the previous byte.
alignas(16) constexpr std::uint8_t PREV_HIGH[16] = {
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TOO_LONG,
    TWO_CONTS,
    TWO_CONTS,
    TWO_CONTS,
    TWO_CONTS,
    TOO_SHORT | OVERLONG_2,
    TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE,
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4,
};

// By the low nibble of the previous byte.
alignas(16) constexpr std::uint8_t PREV_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
    CARRY | OVERLONG_2,
    CARRY,
    CARRY,
    CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
};

// By the high nibble of this byte.
alignas(16) constexpr std::uint8_t THIS_HIGH[16] = {
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 |
        OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
};

// A block's last three bytes above these open a sequence that the block
// does not finish.
alignas(16) constexpr std::uint8_t OPEN_AT_END[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     0xFF,     0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};

class Ssse3Checker {
 public:
  __attribute__((target("ssse3"))) Ssse3Checker()
      : prev_high(load(PREV_HIGH)),
        prev_low(load(PREV_LOW)),
        this_high(load(THIS_HIGH)),
        open_at_end(load(OPEN_AT_END)),
        error(_mm_setzero_si128()),
        previous(_mm_setzero_si128()),
        open(_mm_setzero_si128()) {}

  // A block of ASCII: nothing may be left open before it.
  __attribute__((target("ssse3"))) void ascii_block() {
    error = _mm_or_si128(error, open);
    open = _mm_setzero_si128();
  }

  __attribute__((target("ssse3"))) void block(__m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
      ascii_block();
    } else {
      const __m128i nibble = _mm_set1_epi8(0x0F);
      const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
      const __m128i by_prev_high = _mm_shuffle_epi8(
          prev_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
      const __m128i by_prev_low =
          _mm_shuffle_epi8(prev_low, _mm_and_si128(prev1, nibble));
      const __m128i by_this_high = _mm_shuffle_epi8(
          this_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
      const __m128i pair_errors =
          _mm_and_si128(_mm_and_si128(by_prev_high, by_prev_low), by_this_high);
      // Third and fourth bytes of a sequence must be continuations; the
      // pair tables mark them as TWO_CONTS, which these positions expect.
      const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
      const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
      const __m128i third =
          _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
      const __m128i fourth =
          _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m128i expected = _mm_and_si128(
          _mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
      error = _mm_or_si128(error, _mm_xor_si128(expected, pair_errors));
      open = _mm_subs_epu8(input, open_at_end);
    }
    previous = input;
  }

  __attribute__((target("ssse3"))) bool valid() const {
    const __m128i all = _mm_or_si128(error, open);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) ==
           0xFFFF;
  }

 private:
  __attribute__((target("ssse3"))) static __m128i load(
      const std::uint8_t* table) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  }

  const __m128i prev_high, prev_low, this_high, open_at_end;
  __m128i error;
  __m128i previous;
  __m128i open;
};

// Whether the `n` bytes at `p`, fewer than 16, are all ASCII: read as a few
// words (overlapping where `n` is not a sum of them), which is quicker than
// copying them into a block.
bool short_run_is_ascii(const unsigned char* p, std::size_t n) noexcept {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  std::uint64_t bits = 0;
  if (n >= 8) {
    std::uint64_t first = 0, last = 0;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    bits = first | last;
  } else if (n >= 4) {
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    bits = first | last;
  } else {
    for (std::size_t i = 0; i < n; ++i) bits |= p[i];
  }
  return (bits & HIGH_BITS) == 0;
}

__attribute__((target("ssse3"))) bool valid_ssse3(const unsigned char* p,
                                                  std::size_t n) noexcept {
  Ssse3Checker checker;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    checker.block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  }
  if (i < n) {
    if (short_run_is_ascii(p + i, n - i)) {
      // Padded with NUL bytes it would be an ASCII block.
      checker.ascii_block();
    } else {
      // The tail padded with NUL bytes: ASCII, so a sequence cut by the end
      // shows as too short.
      alignas(16) unsigned char tail[16] = {};
      std::memcpy(tail, p + i, n - i);
      checker.block(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    }
  }
  return checker.valid();
}

// Keeps the bytes of a block from `from` on (0 to 16) and zeroes the
// others: a load at KEEP_FROM + 16 - from. Zeroed bytes read as ASCII.
alignas(16) constexpr std::uint8_t KEEP_FROM[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Keeps the first `n` bytes of a block (0 to 16): a load at
// KEEP_FIRST + 16 - n.
alignas(16) constexpr std::uint8_t KEEP_FIRST[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

__attribute__((target("ssse3"))) __m128i keep(const std::uint8_t* table,
                                              std::size_t shift,
                                              __m128i block) {
  return _mm_and_si128(
      block,
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 - shift)));
}

// The NUL search and the UTF-8 check in one pass over aligned blocks; the
// bytes before the text in its first block and after the NUL in its last
// count as NUL, which is ASCII and ends no sequence.
__attribute__((target("ssse3"))) CStringCheck check_c_string_ssse3(
    const char* c_str) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(c_str);
  const std::size_t offset = start & 15;
  const auto* block_at = reinterpret_cast<const __m128i*>(start - offset);
  const __m128i zero = _mm_setzero_si128();
  Ssse3Checker checker;
  // The first block: only the bytes from the text's start count.
  __m128i block = _mm_load_si128(block_at);
  auto nuls =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))) >>
      offset << offset;
  block = keep(KEEP_FROM, offset, block);
  while (nuls == 0) {
    checker.block(block);
    block = _mm_load_si128(++block_at);
    nuls =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
  }
  const auto nul_at = static_cast<std::size_t>(__builtin_ctz(nuls));
  checker.block(keep(KEEP_FIRST, nul_at, block));
  const auto end = reinterpret_cast<std::uintptr_t>(block_at) + nul_at;
  return {static_cast<std::size_t>(end - start), checker.valid()};
}

bool has_vector_unit() noexcept {
  static const bool HAS = __builtin_cpu_supports("ssse3");
  return HAS;
}

#endif  // VURN_UTF8_VECTOR

}  // namespace

std::optional<bool> is_valid_utf8_vector(std::string_view bytes) noexcept {
#ifdef VURN_UTF8_VECTOR
  if (has_vector_unit()) {
    return valid_ssse3(reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
  }
#endif
  return std::nullopt;
}

// With the vector unit, one pass over aligned 16-byte blocks finds the NUL
// and checks the bytes: the reads past the NUL stay on its memory page.
CStringCheck check_c_string(const char* c_str) noexcept {
#if defined(VURN_UTF8_VECTOR) && !defined(VURN_UTF8_NO_OVERREAD)
  if (has_vector_unit()) return check_c_string_ssse3(c_str);
#endif
  const std::string_view text(c_str);
  return {text.size(), is_valid_utf8(text)};
}

std::optional<CStringCheck> check_c_string_blocks(const char* c_str) noexcept {
#ifdef VURN_UTF8_VECTOR
  if (has_vector_unit()) return check_c_string_ssse3(c_str);
#endif
  (void)c_str;
  return std::nullopt;
}

}  // namespace vurn::text
