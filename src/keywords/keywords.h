// The records of a keyword-set document: the set itself (Keywords) and the
// whole answer (ApiResponse). Plain values; thread-compatible.
#ifndef VURN_KEYWORDS_KEYWORDS_H_
#define VURN_KEYWORDS_KEYWORDS_H_

#include <ostream>
#include <string>
#include <vector>

namespace vurn::keywords {

// One keyword set, exactly as the service sent it.
struct Keywords {
  std::vector<std::string> keywords;  // keyword patterns, in document order
  std::string preprocess;             // removed from the input before matching

  friend bool operator==(const Keywords&, const Keywords&) = default;
};

// The whole document.
struct ApiResponse {
  Keywords regex;

  friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

// Diagnostic forms naming the record and its members.
std::ostream& operator<<(std::ostream& out, const Keywords& keywords);
std::ostream& operator<<(std::ostream& out, const ApiResponse& response);

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_KEYWORDS_H_
