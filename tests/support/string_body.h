// An answer body held in memory, handed out in one piece: for tests and
// benchmarks that put a fake service behind the keyword checker.
#ifndef VURN_TESTS_SUPPORT_STRING_BODY_H_
#define VURN_TESTS_SUPPORT_STRING_BODY_H_

#include <memory>
#include <string>
#include <utility>

#include "http/answer.h"

namespace vurn::test_support {

class StringBody : public http::BodyStream {
 public:
  explicit StringBody(std::string body) : bytes(std::move(body)) {}

  Read read(std::string& out) override {
    if (bytes.empty()) return Read::End;
    out += bytes;
    bytes.clear();
    return Read::Data;
  }

 private:
  std::string bytes;
};

// A 200 answer whose body is `body`.
inline http::Answer answer_with_body(std::string body) {
  http::Answer answer;
  answer.status = 200;
  answer.reason = "OK";
  answer.body = std::make_unique<StringBody>(std::move(body));
  return answer;
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_STRING_BODY_H_
