// Conformance with the web-platform-tests URL data vendored under
// tests/data/url: every urltestdata.json case with its base, expected
// failure or each component, and the host cases of toascii.json.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "url/url.h"

namespace vurn::url {
namespace {

using nlohmann::json;

// The file's array of cases; empty (and a failure) when it cannot be read.
json load(const char* name) {
  const std::string path = std::string(VURN_DATA_DIR) + "/url/" + name;
  std::ifstream in(path, std::ios::binary);
  json cases = json::parse(in, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(cases.is_array()) << path;
  return cases.is_array() ? cases : json::array();
}

// A member's string value, or "" when it is missing or not a string.
std::string text_of(const json& c, const char* name) {
  const auto it = c.find(name);
  return it != c.end() && it->is_string() ? it->get<std::string>() : "";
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
  const json cases = load("urltestdata.json");
  int checked = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string input = text_of(c, "input");
    const bool has_base = c.contains("base") && c["base"].is_string();
    const std::string base_text = has_base ? text_of(c, "base") : "null";
    const bool expect_failure = c.contains("failure");
    SCOPED_TRACE("input: <" + input + "> base: <" + base_text + ">");
    ++checked;
    std::optional<Url> base;
    if (has_base) {
      base = parse_exact(base_text);
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse_exact(input, base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), text_of(c, "href"));
    EXPECT_EQ(std::string(url->scheme()) + ":", text_of(c, "protocol"));
    EXPECT_EQ(url->username(), text_of(c, "username"));
    EXPECT_EQ(url->password(), text_of(c, "password"));
    EXPECT_EQ(host_with_port(*url), text_of(c, "host"));
    EXPECT_EQ(url->host(), text_of(c, "hostname"));
    EXPECT_EQ(url->port_text(), text_of(c, "port"));
    EXPECT_EQ(url->pathname(), text_of(c, "pathname"));
    EXPECT_EQ(search_of(*url), text_of(c, "search"));
    EXPECT_EQ(hash_of(*url), text_of(c, "hash"));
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
  const json cases = load("toascii.json");
  std::set<std::string> differing;
  int checked = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = text_of(c, "input");
    ++checked;
    const auto url = parse_exact("https://" + input + "/x");
    bool same;
    if (c.value("output", json()).is_null()) {
      same = !url.has_value();
    } else {
      same = url.has_value() && url->host() == text_of(c, "output") &&
             url->pathname() == "/x";
    }
    if (!same) differing.insert(input);
  }
  EXPECT_GT(checked, 80);
  EXPECT_EQ(differing, TOASCII_LIBIDN2_DIFFERENCES);
}

}  // namespace
}  // namespace vurn::url
