// Reads an answer body as a keyword-set document. The JSON rules are strict
// (RFC 8259) with the document's own acceptance rules on top; see
// keywords_document.cc. Pure function; thread-safe.
#ifndef VURN_KEYWORDS_KEYWORDS_DOCUMENT_H_
#define VURN_KEYWORDS_KEYWORDS_DOCUMENT_H_

#include <string_view>
#include <variant>

#include "json/read_error.h"
#include "keywords/keywords.h"

namespace vurn::keywords {

// The document's ApiResponse, or why and where it was rejected.
std::variant<ApiResponse, json::ReadError> read_api_response(
    std::string_view body);

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_KEYWORDS_DOCUMENT_H_
