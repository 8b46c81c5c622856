// Benchmark inputs from tests/data/bench: the word lists as escaped
// case-insensitive whole-word patterns, and the message texts.
#ifndef VURN_BENCH_BENCH_DATA_H_
#define VURN_BENCH_BENCH_DATA_H_

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vurn::bench {

inline std::string data_path(const std::string& relative) {
  return std::string(VURN_DATA_DIR) + "/bench/" + relative;
}

// Escapes the pattern syntax's meta characters so `word` matches literally.
inline std::string escape(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) !=
        std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// (?i)\bWORD\b for the first `limit` words of every list, lists taken in file
// name order.
inline std::vector<std::string> word_patterns(std::size_t limit = SIZE_MAX) {
  std::vector<std::filesystem::path> lists;
  for (const auto& entry :
       std::filesystem::directory_iterator(data_path("wordlists"))) {
    if (entry.path().extension() == ".json") lists.push_back(entry.path());
  }
  std::sort(lists.begin(), lists.end());
  std::vector<std::string> patterns;
  for (const auto& path : lists) {
    std::ifstream in(path);
    for (const auto& word : nlohmann::json::parse(in)) {
      if (patterns.size() == limit) return patterns;
      patterns.push_back("(?i)\\b" + escape(word.get<std::string>()) + "\\b");
    }
  }
  return patterns;
}

// One message per line of texts-LANG.txt.
inline std::vector<std::string> messages(const std::string& language) {
  std::ifstream in(data_path("texts-" + language + ".txt"));
  if (!in) throw std::runtime_error("missing benchmark texts for " + language);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vurn::bench

#endif  // VURN_BENCH_BENCH_DATA_H_
