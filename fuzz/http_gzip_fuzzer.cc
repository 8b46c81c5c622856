// Fuzzes the gzip decoder two ways: the input as a (usually broken) gzip
// stream, fed in pieces the first byte chooses; and the input compressed by
// zlib, which must decode back to itself.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/gzip_decoder.h"
#include "tests/support/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  const std::size_t step = 1 + data[0] % 64;
  {
    vurn::http::GzipDecoder decoder;
    std::string out;
    bool ok = true;
    for (std::size_t at = 0; at < text.size() && ok; at += step) {
      const std::size_t n = std::min(step, text.size() - at);
      auto buffer = std::make_unique<char[]>(n);
      std::copy_n(text.data() + at, n, buffer.get());
      // The allowance keeps runs fast and exercises the size limit.
      constexpr std::size_t CAP = std::size_t{1} << 24;
      const auto result =
          decoder.decode({buffer.get(), n}, out, CAP - out.size());
      if (out.size() > CAP) __builtin_trap();
      if (result == vurn::http::GzipDecoder::Result::TooLarge) break;
      ok = result == vurn::http::GzipDecoder::Result::Ok;
    }
    if (ok) (void)decoder.finish();
  }
  {
    const std::string packed = vurn::test_support::gzip(text, 1);
    vurn::http::GzipDecoder decoder;
    std::string out;
    for (std::size_t at = 0; at < packed.size(); at += step) {
      if (decoder.decode(std::string_view(packed).substr(at, step), out) !=
          vurn::http::GzipDecoder::Result::Ok) {
        __builtin_trap();
      }
    }
    if (!decoder.finish() || out != text) __builtin_trap();
  }
  return 0;
}
