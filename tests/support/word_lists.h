// Realistic inputs from tests/data/bench for tests and benchmarks: the word
// lists as escaped case-insensitive whole-word patterns, and the messages.
// Header-only; VURN_DATA_DIR names tests/data.
#ifndef VURN_TESTS_SUPPORT_WORD_LISTS_H_
#define VURN_TESTS_SUPPORT_WORD_LISTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::test_support {

inline std::string bench_data_path(const std::string& relative) {
  return std::string(VURN_DATA_DIR) + "/bench/" + relative;
}

// Escapes the pattern syntax's meta characters so `word` matches literally.
inline std::string escape_pattern(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) !=
        std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// The words of every list, lists in file name order, at most `limit` in
// all. The lists are JSON arrays of plain strings without escapes, so each
// quoted run is one word.
inline std::vector<std::string> words(std::size_t limit = SIZE_MAX) {
  std::vector<std::filesystem::path> lists;
  for (const auto& entry :
       std::filesystem::directory_iterator(bench_data_path("wordlists"))) {
    if (entry.path().extension() == ".json") lists.push_back(entry.path());
  }
  std::sort(lists.begin(), lists.end());
  std::vector<std::string> out;
  for (const auto& path : lists) {
    std::ifstream in(path, std::ios::binary);
    const std::string doc((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
    for (std::size_t pos = doc.find('"'); pos != std::string::npos;
         pos = doc.find('"', pos + 1)) {
      if (out.size() == limit) return out;
      const std::size_t end = doc.find('"', pos + 1);
      out.push_back(doc.substr(pos + 1, end - pos - 1));
      pos = end;
    }
  }
  return out;
}

// (?i)\bWORD\b, escaped, for `word`.
inline std::string word_pattern(std::string_view word) {
  return "(?i)\\b" + escape_pattern(word) + "\\b";
}

// word_pattern() for the words of every list, at most `limit` in all.
inline std::vector<std::string> word_patterns(std::size_t limit = SIZE_MAX) {
  std::vector<std::string> patterns;
  for (const std::string& w : words(limit)) patterns.push_back(word_pattern(w));
  return patterns;
}

// One message per line of texts-LANGUAGE.txt.
inline std::vector<std::string> messages(const std::string& language) {
  std::ifstream in(bench_data_path("texts-" + language + ".txt"));
  if (!in) throw std::runtime_error("missing benchmark texts for " + language);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_WORD_LISTS_H_
