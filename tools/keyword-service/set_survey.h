// What the local keyword service finds in its directory at start: for each
// JSON file, the set it serves and its keyword count, or why a client would
// not get a usable set from it. The documents are read with the library's
// own document reader, so a warning here is exactly a -4 on the client.
// Pure function of the directory's contents; safe from any thread.
#ifndef VURN_TOOLS_KEYWORD_SERVICE_SET_SURVEY_H_
#define VURN_TOOLS_KEYWORD_SERVICE_SET_SURVEY_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vurn::tools {

struct SurveyedFile {
  std::string file_name;     // "spam_latest.json"
  std::string set_key;       // "spam_latest": the file name without .json
  bool usable = false;       // served and read as a keyword-set document
  std::size_t keywords = 0;  // the keyword count, when usable
  std::string problem;       // why not, when not usable
  // For a usable set: its patterns that do not compile, one line each, as
  // `vurn-keywords --check-set` prints them.
  std::vector<std::string> pattern_problems;
};

// Files larger than this are not read at start (and reported as such).
inline constexpr std::size_t MAX_SURVEYED_DOCUMENT = 16 * 1024 * 1024;

// Every regular file named *.json in `dir` (canonical, as for
// find_set_file), in file-name order.
std::vector<SurveyedFile> survey_sets(const std::filesystem::path& dir);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_KEYWORD_SERVICE_SET_SURVEY_H_
