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

bool GzipDecoder::decode(std::string_view input, std::string& out) {
  if (failed) return false;
  z_stream& z = stream->z;
  unsigned char buffer[16384];
  while (!input.empty()) {
    if (!member_open) {
      // A new member starts: the previous one (if any) was complete.
      if (any_member && inflateReset(&z) != Z_OK) return !(failed = true);
      member_open = true;
    }
    const std::size_t piece =
        input.size() < (1u << 30) ? input.size() : (1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(piece);
    int rc = Z_OK;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return !(failed = true);
      }
      out.append(reinterpret_cast<const char*>(buffer),
                 sizeof buffer - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    input.remove_prefix(piece - z.avail_in);
    if (rc == Z_STREAM_END) {
      member_open = false;
      any_member = true;
    } else if (rc == Z_BUF_ERROR && z.avail_in > 0) {
      return !(failed = true);
    }
  }
  return true;
}

bool GzipDecoder::finish() const {
  return !failed && any_member && !member_open;
}

}  // namespace vurn::http
