// One-line descriptions of why a refresh or a check failed, for the
// library's last-error text: "status 401 from http://***@host/keywords",
// "keyword 17: regex parse error at offset 3: unclosed group". Credentials
// in URLs are masked as in the status report. Pure functions; thread-safe.
#ifndef VURN_KEYWORDS_FAILURE_DETAIL_H_
#define VURN_KEYWORDS_FAILURE_DETAIL_H_

#include <string>

#include "http/answer.h"
#include "json/read_error.h"
#include "regex/sets/keyword_set.h"

namespace vurn::keywords {

// A failed exchange: the transport's own description, or for an error
// status the status and the URL that answered it (without its query).
std::string describe_failure(const http::Failure& failure);

// An answer body that is not a keyword-set document.
std::string describe_document_error(const json::ReadError& error);

// A pattern that does not compile: which one, and the engine's description.
std::string describe_invalid_pattern(const regex::CheckResult& result);

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_FAILURE_DETAIL_H_
