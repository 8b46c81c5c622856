// Conformance with the web-platform-tests URL data vendored under
// tests/data/url: every urltestdata.json case with its base, expected
// failure or each component, and the host cases of toascii.json.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/wpt_json.h"

namespace vurn::url {
namespace {

using testing::JsonValue;

JsonValue load(const char* name) {
  const std::string path = std::string(VURN_DATA_DIR) + "/url/" + name;
  auto text = testing::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  auto json = testing::read_json(text.value_or("[]"));
  EXPECT_TRUE(json.has_value()) << path;
  return json.value_or(JsonValue{});
}

// Parses from a heap buffer of exactly the input's size, so that the address
// sanitizer sees any read past the end.
std::optional<Url> parse_exact(const std::string& input,
                               const Url* base = nullptr) {
  std::unique_ptr<char[]> buffer(new char[input.size()]);
  if (!input.empty()) std::memcpy(buffer.get(), input.data(), input.size());
  return parse(std::string_view(buffer.get(), input.size()), base);
}

std::string search_of(const Url& url) {
  const auto query = url.query();
  return query && !query->empty() ? "?" + std::string(*query) : "";
}

std::string hash_of(const Url& url) {
  const auto fragment = url.fragment();
  return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

std::string host_with_port(const Url& url) {
  std::string host(url.host());
  if (url.port()) host += ":" + url.port_text();
  return host;
}

TEST(UrlWpt, UrlTestData) {
  const JsonValue cases = load("urltestdata.json");
  int checked = 0;
  for (const JsonValue& c : cases.items) {
    if (!c.is_object()) continue;  // comments
    const std::string& input = c.find("input")->text;
    const JsonValue* base_value = c.find("base");
    const bool expect_failure = c.find("failure") != nullptr;
    SCOPED_TRACE(
        "input: <" + input + "> base: <" +
        (base_value && base_value->is_string() ? base_value->text : "null") +
        ">");
    ++checked;
    std::optional<Url> base;
    if (base_value && base_value->is_string()) {
      base = parse_exact(base_value->text);
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse_exact(input, base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.find("href")->text);
    EXPECT_EQ(std::string(url->scheme()) + ":", c.find("protocol")->text);
    EXPECT_EQ(url->username(), c.find("username")->text);
    EXPECT_EQ(url->password(), c.find("password")->text);
    EXPECT_EQ(host_with_port(*url), c.find("host")->text);
    EXPECT_EQ(url->host(), c.find("hostname")->text);
    EXPECT_EQ(url->port_text(), c.find("port")->text);
    EXPECT_EQ(url->pathname(), c.find("pathname")->text);
    EXPECT_EQ(search_of(*url), c.find("search")->text);
    EXPECT_EQ(hash_of(*url), c.find("hash")->text);
    // The serialization is a fixed point of parsing.
    const auto again = parse_exact(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_GT(checked, 800);
}

// Where libidn2's UTS #46 data (older than the Unicode version these tests
// follow) decides differently. Nothing else may differ.
const std::set<std::string> TOASCII_LIBIDN2_DIFFERENCES = {
    "look\u180Eout.net",  // U+180E: disallowed in libidn2's data, now ignored
    "look\u206Bout.net",  // U+206B: likewise
    "\u04C0.com",         // U+04C0: disallowed there, now mapped to U+04CF
    "\u1E9E.com",         // U+1E9E: mapped to "ss" there, now to U+00DF
    "\u1E9E.foo.com",     // likewise
    "\u2183.com",         // U+2183: disallowed there, now mapped to U+2184
    "\U0002F868.com",     // U+2F868: disallowed there, now mapped to U+36FC
};

TEST(UrlWpt, ToAscii) {
  const JsonValue cases = load("toascii.json");
  std::set<std::string> differing;
  int checked = 0;
  for (const JsonValue& c : cases.items) {
    if (!c.is_object()) continue;
    const std::string& input = c.find("input")->text;
    const JsonValue* output = c.find("output");
    ++checked;
    const auto url = parse_exact("https://" + input + "/x");
    bool same;
    if (output->is_null()) {
      same = !url.has_value();
    } else {
      same = url.has_value() && url->host() == output->text &&
             url->pathname() == "/x";
    }
    if (!same) differing.insert(input);
  }
  EXPECT_GT(checked, 80);
  EXPECT_EQ(differing, TOASCII_LIBIDN2_DIFFERENCES);
}

}  // namespace
}  // namespace vurn::url
