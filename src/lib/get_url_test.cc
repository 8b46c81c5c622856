#include "lib/get_url.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vurn::lib {
namespace {

TEST(GetUrl, DecisionTable) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> url;  // empty: AuthOrUrlMissing
  };
  const Case cases[] = {
      {"url only",
       {{"VURN_KEYWORDS_URL", "http://127.0.0.1:8080/k?x=1"}},
       "http://127.0.0.1:8080/k?x=1"},
      {"empty url is present", {{"VURN_KEYWORDS_URL", ""}}, ""},
      {"url without scheme kept",
       {{"VURN_KEYWORDS_URL", "host/keywords"}},
       "host/keywords"},
      {"auth only",
       {{"VURN_KEYWORDS_AUTH", "user:pass"}},
       "https://user:pass@keywords.vurn.example/keywords"},
      {"auth inserted unescaped",
       {{"VURN_KEYWORDS_AUTH", "u/s?r#"}},
       "https://u/s?r#@keywords.vurn.example/keywords"},
      {"empty auth is present",
       {{"VURN_KEYWORDS_AUTH", ""}},
       "https://@keywords.vurn.example/keywords"},
      {"both",
       {{"VURN_KEYWORDS_URL", "http://h/"}, {"VURN_KEYWORDS_AUTH", "a"}},
       std::nullopt},
      {"both empty",
       {{"VURN_KEYWORDS_URL", ""}, {"VURN_KEYWORDS_AUTH", ""}},
       std::nullopt},
      {"neither", {}, std::nullopt},
      {"non-UTF-8 url counts as absent",
       {{"VURN_KEYWORDS_URL", "http://h/\xFF"}, {"VURN_KEYWORDS_AUTH", "a:b"}},
       "https://a:b@keywords.vurn.example/keywords"},
      {"non-UTF-8 auth counts as absent",
       {{"VURN_KEYWORDS_URL", "http://h/"}, {"VURN_KEYWORDS_AUTH", "\xC3"}},
       "http://h/"},
      {"both non-UTF-8",
       {{"VURN_KEYWORDS_URL", "\xFF"}, {"VURN_KEYWORDS_AUTH", "\xFF"}},
       std::nullopt},
      {"other variables ignored",
       {{"VURN_KEYWORDS_URLS", "x"}, {"HTTPS_PROXY", "y"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> read;
    const VurnResult<std::string> result =
        resolve_url([&](const char* name) -> std::optional<std::string> {
          read.emplace_back(name);
          const auto it = c.env.find(name);
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        });
    if (c.url.has_value()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result.value(), *c.url);
    } else {
      EXPECT_EQ(result.error(), VurnError::AuthOrUrlMissing);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"VURN_KEYWORDS_URL",
                                              "VURN_KEYWORDS_AUTH"}));
  }
}

}  // namespace
}  // namespace vurn::lib
