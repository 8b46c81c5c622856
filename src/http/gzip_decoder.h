// Decoder for the gzip content coding (RFC 1952) over zlib, fed in pieces.
// Every member's CRC-32 and length trailer is checked; members may follow
// one another. The decoded size is not limited. Thread-compatible.
#ifndef VURN_HTTP_GZIP_DECODER_H_
#define VURN_HTTP_GZIP_DECODER_H_

#include <memory>
#include <string>
#include <string_view>

namespace vurn::http {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes all of `input`, appending the decoded bytes to `out`. False when
  // the data is not gzip or is corrupt; do not call again after that.
  bool decode(std::string_view input, std::string& out);
  // At the end of the encoded data: true when it ended after a complete
  // member (an empty or cut-off stream is an error).
  bool finish() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream;
  bool member_open = false;  // inside a member
  bool any_member = false;   // at least one member completed
  bool failed = false;
};

}  // namespace vurn::http

#endif  // VURN_HTTP_GZIP_DECODER_H_
