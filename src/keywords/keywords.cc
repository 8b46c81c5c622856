/*
 * Writes Keywords and ApiResponse as one-line diagnostic text, each string quoted and escaped by
 * std::quoted; the response form embeds the Keywords form.
 */
#include "keywords/keywords.h"

#include <iomanip>

namespace vurn::keywords {

std::ostream& operator<<(std::ostream& out, const Keywords& keywords) {
  out << "Keywords { keywords: [";
  for (std::size_t i = 0; i < keywords.keywords.size(); ++i) {
    // The separator goes only between elements, so an empty list prints [] with no stray comma.
    if (i > 0) out << ", ";
    out << std::quoted(keywords.keywords[i]);
  }
  return out << "], preprocess: " << std::quoted(keywords.preprocess) << " }";
}

std::ostream& operator<<(std::ostream& out, const ApiResponse& response) {
  return out << "ApiResponse { regex: " << response.regex << " }";
}

}  // namespace vurn::keywords
