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
      ok = decoder.decode({buffer.get(), n}, out);
      if (out.size() > (std::size_t{1} << 26)) break;  // keep runs fast
    }
    if (ok) (void)decoder.finish();
  }
  {
    const std::string packed = vurn::test_support::gzip(text, 1);
    vurn::http::GzipDecoder decoder;
    std::string out;
    for (std::size_t at = 0; at < packed.size(); at += step) {
      if (!decoder.decode(std::string_view(packed).substr(at, step), out)) {
        __builtin_trap();
      }
    }
    if (!decoder.finish() || out != text) __builtin_trap();
  }
  return 0;
}
