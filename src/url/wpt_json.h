// A small JSON reader for the vendored web-platform-tests URL data, used by
// the URL conformance tests only. It reads the well-formed subset those
// files use; a lone surrogate escape becomes U+FFFD, as when a browser
// converts a JavaScript string to a URL string.
#ifndef VURN_URL_WPT_JSON_H_
#define VURN_URL_WPT_JSON_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::url::testing {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string value, or the number's literal text
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_null() const { return kind == Kind::Null; }
  const JsonValue* find(const std::string& name) const {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
  }
};

// Empty when `text` is not a JSON value the reader understands.
std::optional<JsonValue> read_json(std::string_view text);

// The whole file; empty when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace vurn::url::testing

#endif  // VURN_URL_WPT_JSON_H_
