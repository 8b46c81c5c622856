// Hop lines: one line on standard error per hop of an exchange, written
// only when the process was started with VURN_KEYWORDS_VERBOSE set to a
// non-empty value (read once, at the first exchange). For an operator
// looking at what the keyword service answers:
//
//   vurn-keywords: hop 1 GET https://***@host/keywords?filter=spam: status
//     200, lifetime 60 s (max-age), Content-Encoding gzip, 812 body bytes,
//     14 ms
//   vurn-keywords: hop 1 GET http://***@host/k?filter=spam: status 302,
//     2 ms, redirect to http://host/k2?filter=spam (credentials dropped: the
//     Location names none)
//
// (each a single line). Credentials are always shown as ***. Nothing is
// written otherwise, and the exchange's outcome never depends on it.
// Thread-safe: every line is one write(2).
#ifndef VURN_HTTP_HOP_TRACE_H_
#define VURN_HTTP_HOP_TRACE_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/answer.h"

namespace vurn::http {

class HopTrace {
 public:
  // Whether hop lines are written in this process.
  static bool enabled();

  // Starts the timing of hop `number` (from 1) to `url` (serialized).
  HopTrace(int number, std::string_view url);

  // A redirect answer followed to `target`; `credentials` says what
  // happened to the user-info: "kept", "dropped: ..." or "none".
  void redirect(int status, std::string_view target,
                std::string_view credentials) const;
  // The hop failed before an answer head.
  void failed(std::string_view why) const;
  // A final answer with an error status; its body is not read.
  void refused(const Answer& answer) const;
  // The final answer: the line is written when its body has been read (or
  // dropped), with the body's size and the time until then.
  std::unique_ptr<BodyStream> final_answer(const Answer& answer,
                                           std::unique_ptr<BodyStream> body);

 private:
  std::string head() const;  // "hop N GET URL: "
  std::string elapsed() const;

  int number;
  std::string url;
  std::chrono::steady_clock::time_point start;
};

// Writes "vurn-keywords: " + line + "\n" to standard error in one write.
void write_hop_line(std::string_view line);

}  // namespace vurn::http

#endif  // VURN_HTTP_HOP_TRACE_H_
