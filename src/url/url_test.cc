// The URL API as the HTTP exchange uses it: components, hosts, ports,
// relative resolution of redirect targets, form-urlencoded query parameters.
// Conformance with the full web-platform-tests data is in url_wpt_test.cc.
#include "url/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace vurn::url {
namespace {

// Parses from a heap buffer of exactly the input's size, so that the address
// sanitizer sees any read past the end.
std::optional<Url> parse_exact(std::string_view input,
                               const Url* base = nullptr) {
  std::unique_ptr<char[]> buffer(new char[input.size()]);
  if (!input.empty()) std::memcpy(buffer.get(), input.data(), input.size());
  return parse(std::string_view(buffer.get(), input.size()), base);
}

TEST(FormUrlencode, Bytes) {
  struct Case {
    std::string_view bytes;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._"},
      {"a b", "a+b"},
      {"  ", "++"},
      {"+", "%2B"},
      {"a&b=c", "a%26b%3Dc"},
      {"!'()~", "%21%27%28%29%7E"},
      {"/?#[]@:", "%2F%3F%23%5B%5D%40%3A"},
      {"%", "%25"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"$,;", "%24%2C%3B"},
      {std::string_view("\0\t\n\x7F", 4), "%00%09%0A%7F"},
      {"\xC3\xA4", "%C3%A4"},  // UTF-8 "ä", byte by byte
      {"\xFF\x80", "%FF%80"},  // not UTF-8: still byte by byte
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(form_urlencode(c.bytes), c.encoded);
  }
}

TEST(Url, AppendQueryParameterToEachQueryShape) {
  struct Case {
    const char* url;
    const char* version;  // null: only the filter parameter
    const char* href;
    const char* query;
  };
  const Case cases[] = {
      {"https://h/keywords", nullptr, "https://h/keywords?filter=chat+de",
       "filter=chat+de"},
      {"https://h/keywords", "1.2",
       "https://h/keywords?filter=chat+de&version=1.2",
       "filter=chat+de&version=1.2"},
      {"https://h/keywords?", nullptr, "https://h/keywords?filter=chat+de",
       "filter=chat+de"},
      {"https://h/keywords?", "v&1",
       "https://h/keywords?filter=chat+de&version=v%261",
       "filter=chat+de&version=v%261"},
      {"https://h/keywords?a=1", nullptr,
       "https://h/keywords?a=1&filter=chat+de", "a=1&filter=chat+de"},
      {"https://h/keywords?a=1&", nullptr,
       "https://h/keywords?a=1&&filter=chat+de", "a=1&&filter=chat+de"},
      {"https://h/keywords#top", nullptr,
       "https://h/keywords?filter=chat+de#top", "filter=chat+de"},
      {"https://h/keywords?#top", nullptr,
       "https://h/keywords?filter=chat+de#top", "filter=chat+de"},
      {"https://h/keywords?a=%20b#top", "x",
       "https://h/keywords?a=%20b&filter=chat+de&version=x#top",
       "a=%20b&filter=chat+de&version=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_exact(c.url);
    ASSERT_TRUE(url.has_value());
    url->append_query_parameter("filter", "chat de");
    if (c.version != nullptr) url->append_query_parameter("version", c.version);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->query(), c.query);
    // What goes on the wire: the fragment is dropped, nothing else changes.
    url->clear_fragment();
    EXPECT_EQ(url->fragment(), std::nullopt);
    EXPECT_EQ(url->href().find('#'), std::string::npos);
    EXPECT_EQ(url->query(), c.query);
  }
}

TEST(Url, ComponentsForTheRequest) {
  struct Case {
    const char* input;
    const char* username;
    const char* password;
    const char* host;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
    const char* pathname;
  };
  const Case cases[] = {
      {"https://user:pa%20ss@keywords.example/keywords", "user", "pa%20ss",
       "keywords.example", std::nullopt, 443, "/keywords"},
      // Credentials inserted unchanged into the built-in endpoint.
      {"https://us er:p@ss:w\xC3\xB6rd@keywords.example/keywords", "us%20er",
       "p%40ss%3Aw%C3%B6rd", "keywords.example", std::nullopt, 443,
       "/keywords"},
      {"https://token@keywords.example/keywords", "token", "",
       "keywords.example", std::nullopt, 443, "/keywords"},
      {"https://:secret@h/", "", "secret", "h", std::nullopt, 443, "/"},
      {"https://@h/", "", "", "h", std::nullopt, 443, "/"},
      {"HTTP://H.Example:80", "", "", "h.example", std::nullopt, 80, "/"},
      {"http://h:8080/a/../b/./c", "", "", "h", 8080, 8080, "/b/c"},
      {"https://h:443/", "", "", "h", std::nullopt, 443, "/"},
      {"https://h:80/", "", "", "h", 80, 80, "/"},
      {"https://[::1]:8443/x?y", "", "", "[::1]", 8443, 8443, "/x"},
      {"https://0x7f.1/", "", "", "127.0.0.1", std::nullopt, 443, "/"},
      {"https://B\xC3\xBC"
       "cher.example/",
       "", "", "xn--bcher-kva.example", std::nullopt, 443, "/"},
      {"ftp://h/", "", "", "h", std::nullopt, 21, "/"},
      {"wss://h/", "", "", "h", std::nullopt, 443, "/"},
      {"gopher://h:70/", "", "", "h", 70, 70, "/"},
      {"foo://h/p", "", "", "h", std::nullopt, std::nullopt, "/p"},
      {"file:///etc/hosts", "", "", "", std::nullopt, std::nullopt,
       "/etc/hosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_exact(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->port_or_default(), c.port_or_default);
    EXPECT_EQ(url->pathname(), c.pathname);
  }
}

// The built-in endpoint with credentials inserted unchanged before "@":
// user-info splits at the first colon, and "/", "?" or "#" end the authority
// early, so the URL then names another host.
TEST(Url, CredentialsInsertedIntoTheEndpoint) {
  struct Case {
    const char* auth;
    const char* username;
    const char* password;
    const char* host;
    const char* pathname;
  };
  const Case cases[] = {
      {"user:secret", "user", "secret", "keywords.example", "/keywords"},
      {"token", "token", "", "keywords.example", "/keywords"},
      {"", "", "", "keywords.example", "/keywords"},
      {"user:", "user", "", "keywords.example", "/keywords"},
      {":secret", "", "secret", "keywords.example", "/keywords"},
      {"us:er:pw", "us", "er%3Apw", "keywords.example", "/keywords"},
      {"a@b:c", "a%40b", "c", "keywords.example", "/keywords"},
      {"a b:%41", "a%20b", "%41", "keywords.example", "/keywords"},
      {"us/er:pw", "", "", "us", "/er:pw@keywords.example/keywords"},
      {"user?x", "", "", "user", "/"},
      {"user#x", "", "", "user", "/"},
  };
  for (const Case& c : cases) {
    const std::string input =
        std::string("https://") + c.auth + "@keywords.example/keywords";
    SCOPED_TRACE(input);
    const auto url = parse_exact(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->pathname(), c.pathname);
  }
  // "a:b/c": the slash ends the authority at "a:b", whose port is no number.
  EXPECT_FALSE(
      parse_exact("https://a:b/c@keywords.example/keywords").has_value());
}

// Any scheme parses; whether the URL has a host tells an unusable endpoint
// from an unsupported scheme.
TEST(Url, HostPresenceAcrossSchemes) {
  struct Case {
    const char* input;
    bool has_host;
    const char* scheme;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", false, "mailto"},
      {"data:,hello", false, "data"},
      {"urn:isbn:123", false, "urn"},
      {"foo:/path/only", false, "foo"},
      {"foo://host/path", true, "foo"},
      {"foo://", true, "foo"},
      {"gopher://g.example/", true, "gopher"},
      {"file:///x", true, "file"},
      {"https://h/", true, "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_exact(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->scheme(), c.scheme);
  }
}

TEST(Url, RejectedInputs) {
  const char* const cases[] = {
      "",                              // the empty endpoint
      "keywords.example/keywords",     // no scheme
      "https://",                      // special scheme without host
      "https://user@/",                // credentials without host
      "https://h:65536/",              // port out of range
      "https://h:12a/",                // port not a number
      "https://exa mple/",             // forbidden host code point
      "https://a%00b/",                // forbidden after percent-decoding
      "https://[::1/",                 // unterminated IPv6
      "https://[1:2:3:4:5:6:7:8:9]/",  // too many IPv6 pieces
      "https://1.2.3.256/",            // IPv4 part out of range
      "https://1.2.3.4.5/",            // too many IPv4 parts
      "https://09/",                   // invalid octal
      "https://xn--a.\xC3\x9F/",       // invalid punycode label
      "foo://h:x/",                    // port on a non-special scheme
      "foo://a b/",                    // forbidden in an opaque host
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_exact(input).has_value());
  }
}

TEST(Url, ResolvesRedirectLocations) {
  struct Case {
    const char* location;
    const char* href;
  };
  const Case cases[] = {
      {"/other", "https://u:p@h.example:8443/other"},
      {"other?x=1", "https://u:p@h.example:8443/a/other?x=1"},
      {"../up", "https://u:p@h.example:8443/up"},
      {"?only=query", "https://u:p@h.example:8443/a/b?only=query"},
      {"#frag", "https://u:p@h.example:8443/a/b?q=1#frag"},
      {"", "https://u:p@h.example:8443/a/b?q=1"},
      {"//elsewhere/x", "https://elsewhere/x"},
      {"http://plain.example/", "http://plain.example/"},
      {"https:rel", "https://u:p@h.example:8443/a/rel"},
      {"\\\\back\\slash", "https://back/slash"},
      {" /trimmed\t\n ", "https://u:p@h.example:8443/trimmed"},
  };
  const auto base = parse_exact("https://u:p@h.example:8443/a/b?q=1#f");
  ASSERT_TRUE(base.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto url = parse_exact(c.location, &*base);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(parse_exact("https://bad host/", &*base).has_value());
  EXPECT_FALSE(parse_exact("//:0/", &*base).has_value());
}

TEST(Url, SetQueryAndClearFragmentReserialize) {
  auto url = parse_exact("https://h/p?old#f");
  ASSERT_TRUE(url.has_value());
  url->set_query("a=1");
  EXPECT_EQ(url->href(), "https://h/p?a=1#f");
  url->set_query(std::string());
  EXPECT_EQ(url->href(), "https://h/p?#f");
  url->set_query(std::nullopt);
  url->clear_fragment();
  EXPECT_EQ(url->href(), "https://h/p");
  EXPECT_EQ(url->query(), std::nullopt);
}

TEST(Url, InvalidUtf8IsReplacedNotRejected) {
  const auto url = parse_exact(
      "https://h/a\xFF"
      "b?\xC3#\xE2\x82");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(parse_exact("https://h\xFF/").has_value());
}

// Labels longer than DNS allows still parse (the URL Standard sets no length
// limit); only labels beyond 1024 code points are refused, which bounds the
// quadratic Punycode work a hostile redirect target could ask for.
TEST(Url, LongInternationalLabels) {
  // A label of `code_points` code points: "äa" repeated, and one more "a"
  // for an odd count.
  auto label_of = [](int code_points) {
    std::string label;
    for (int i = 0; i < code_points / 2; ++i)
      label +=
          "\xC3\xA4"
          "a";
    if (code_points % 2 != 0) label += "a";
    return label;
  };
  struct Case {
    int code_points;
    bool accepted;
  };
  const Case cases[] = {
      {1000, true}, {1024, true}, {1025, false}, {1026, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_points);
    const auto url =
        parse_exact("https://" + label_of(c.code_points) + ".example/");
    EXPECT_EQ(url.has_value(), c.accepted);
    if (url.has_value()) {
      EXPECT_EQ(url->host().substr(0, 4), "xn--");
      EXPECT_GT(url->host().size(), 1000u);
    }
  }
}

}  // namespace
}  // namespace vurn::url
