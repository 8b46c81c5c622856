// Decoder for the gzip content coding (RFC 1952) over zlib, fed in pieces.
// Every member's CRC-32 and length trailer is checked; members may follow
// one another. Each call's decoded output is bounded by the caller's
// allowance, so a small bomb cannot fill memory. Thread-compatible.
#ifndef VURN_HTTP_GZIP_DECODER_H_
#define VURN_HTTP_GZIP_DECODER_H_

#include <cstdint>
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

  enum class Result {
    Ok,        // all of the input was decoded
    Corrupt,   // the data is not gzip or is corrupt
    TooLarge,  // the decoded bytes would pass `max_out`
  };

  // Decodes all of `input`, appending the decoded bytes to `out`, at most
  // `max_out` of them in this call. After Corrupt or TooLarge do not call
  // again; `out` then holds at most `max_out` new bytes.
  Result decode(std::string_view input, std::string& out,
                std::uint64_t max_out = UINT64_MAX);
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
