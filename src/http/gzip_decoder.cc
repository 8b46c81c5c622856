#include "http/gzip_decoder.h"

#include <zlib.h>

#include <cstddef>

namespace vurn::http {

struct GzipDecoder::Stream {
  z_stream z{};
  bool initialised = false;
  ~Stream() {
    if (initialised) inflateEnd(&z);
  }
};

GzipDecoder::GzipDecoder() : stream(std::make_unique<Stream>()) {
  // 16 + MAX_WBITS: gzip wrapper only (no zlib or raw deflate).
  stream->initialised = inflateInit2(&stream->z, 16 + MAX_WBITS) == Z_OK;
  failed = !stream->initialised;
}

GzipDecoder::~GzipDecoder() = default;

GzipDecoder::Result GzipDecoder::decode(std::string_view input,
                                        std::string& out,
                                        std::uint64_t max_out) {
  if (failed) return Result::Corrupt;
  // Decoded straight into `out`, a step at a time, so no buffer sits on the
  // stack and the allowance is checked before `out` grows past it.
  constexpr std::size_t STEP = 16384;
  z_stream& z = stream->z;
  std::uint64_t allowed = max_out;
  while (!input.empty()) {
    if (!member_open) {
      // A new member starts: the previous one (if any) was complete.
      if (any_member && inflateReset(&z) != Z_OK) {
        failed = true;
        return Result::Corrupt;
      }
      member_open = true;
    }
    const std::size_t piece =
        input.size() < (1u << 30) ? input.size() : (1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(piece);
    int rc = Z_OK;
    do {
      // One byte more than allowed shows that the output goes on.
      const std::size_t room =
          allowed >= STEP ? STEP : static_cast<std::size_t>(allowed) + 1;
      const std::size_t before = out.size();
      out.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z.avail_out = static_cast<uInt>(room);
      rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = room - z.avail_out;
      out.resize(before + produced);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        failed = true;
        return Result::Corrupt;
      }
      if (produced > allowed) {
        out.resize(before + static_cast<std::size_t>(allowed));
        failed = true;
        return Result::TooLarge;
      }
      allowed -= produced;
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    input.remove_prefix(piece - z.avail_in);
    if (rc == Z_STREAM_END) {
      member_open = false;
      any_member = true;
    } else if (rc == Z_BUF_ERROR && z.avail_in > 0) {
      failed = true;
      return Result::Corrupt;
    }
  }
  return Result::Ok;
}

bool GzipDecoder::finish() const {
  return !failed && any_member && !member_open;
}

}  // namespace vurn::http
