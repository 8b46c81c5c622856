// Hop lines: one line on standard error per hop of an exchange, for an
// operator looking at what the keyword service answers. The process-wide
// checker writes them when the process starts with VURN_KEYWORDS_VERBOSE
// set to a non-empty value (see lib/matcher.cc); `vurn-keywords --verbose`
// sets it. Each is a single line:
//
//   vurn-keywords: hop 1 GET https://***@host/keywords?filter=spam: status
//     200, lifetime 60 s (max-age), Content-Encoding gzip, 812 body bytes,
//     14 ms
//   vurn-keywords: hop 1 GET http://***@host/k?filter=spam: status 302,
//     2 ms, redirect to http://host/k2?filter=spam (credentials dropped:
//     the Location names none)
//
// Credentials are always shown as ***, control bytes escaped. Thread-safe:
// every line is one write(2).
#ifndef VURN_KEYWORDS_HOP_LINES_H_
#define VURN_KEYWORDS_HOP_LINES_H_

#include <string>

#include "http/hop_observer.h"

namespace vurn::keywords {

// The line for one hop, without the program prefix and newline.
std::string hop_line(const http::Hop& hop);

// An observer that writes each hop's line to standard error; one for the
// process, never destroyed.
http::HopObserver& hop_lines_to_stderr();

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_HOP_LINES_H_
