// The example nginx configuration (examples/nginx) served by a real nginx and
// checked through the C entry point, as an operator would publish sets. Each
// TEST runs in its own process with its own nginx: the library reads its
// environment once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::NginxServer;
using Log = std::vector<std::string>;

// The password holds every punctuation character a URL's user-info carries
// unchanged.
const std::string USER_INFO = "reader:s3cret!$&'()*+,-._~@";

// SCHEME://USER_INFO HOST:PORT PATH
void use_endpoint(const NginxServer& nginx, const std::string& user_info,
                  const std::string& path, const std::string& scheme = "http",
                  const std::string& host = "127.0.0.1") {
  const std::string url = scheme + "://" + user_info + host + ":" +
                          std::to_string(nginx.port()) + path;
  ::setenv("VURN_KEYWORDS_URL", url.c_str(), 1);
  ::unsetenv("VURN_KEYWORDS_AUTH");
  ::unsetenv("VURN_KEYWORDS_CA_FILE");
}

std::int64_t check(const char* input, const char* filter,
                   const char* version = nullptr) {
  // Keeps the refresh and status lines out of the test's output.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const std::int64_t code = c_vurn_keywords_match(input, filter, version);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return code;
}

TEST(Nginx, SetsByFilterAndVersionGzipAndLifetime) {
  NginxServer nginx("sets");
  ASSERT_TRUE(nginx.ready()) << nginx.error();
  use_endpoint(nginx, USER_INFO, "/keywords");

  EXPECT_EQ(check("a *bad* word", "chat"), 1);  // chat_latest.json
  EXPECT_EQ(check("spam", "chat"), 0);          // from the cache
  EXPECT_EQ(check("spam", "chat", "2"), 1);     // chat_2.json
  EXPECT_EQ(check("a bad word", "chat", "2"), 0);
  EXPECT_EQ(check("a need-le", "big"), 1);  // big_latest.json, gzip
  EXPECT_EQ(check("a needles", "big"), 0);
  // A missing set fails, and so does the next check: failures are not kept.
  EXPECT_EQ(check("text", "nope"), VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(check("text", "nope"), VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  // A name that is not a plain name selects nothing.
  EXPECT_EQ(check("text", "../sets/chat"), VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(check("text", "chat", ".hidden"),
            VURN_KEYWORDS_CACHE_REFRESH_ERROR);

  const std::string cached = " cc=max-age=300 user=reader";
  EXPECT_EQ(nginx.stop_and_read_access_log(),
            (Log{
                "200 /keywords?filter=chat enc=-" + cached,
                "200 /keywords?filter=chat&version=2 enc=-" + cached,
                "200 /keywords?filter=big enc=gzip" + cached,
                "404 /keywords?filter=nope enc=- cc=- user=reader",
                "404 /keywords?filter=nope enc=- cc=- user=reader",
                "404 /keywords?filter=..%2Fsets%2Fchat enc=- cc=- user=reader",
                "404 /keywords?filter=chat&version=.hidden enc=- cc=- "
                "user=reader",
            }));
}

TEST(Nginx, WrongPasswordIsInvalidCredentials) {
  NginxServer nginx("wrong-password");
  ASSERT_TRUE(nginx.ready()) << nginx.error();
  use_endpoint(nginx, "reader:secret@", "/keywords");
  EXPECT_EQ(check("a bad word", "chat"), VURN_KEYWORDS_INVALID_CREDENTIALS);
  EXPECT_EQ(nginx.stop_and_read_access_log(),
            Log{"403 /keywords?filter=chat enc=- cc=- user=reader"});
}

TEST(Nginx, MissingPasswordIsInvalidCredentials) {
  NginxServer nginx("no-password");
  ASSERT_TRUE(nginx.ready()) << nginx.error();
  use_endpoint(nginx, "", "/keywords");
  EXPECT_EQ(check("a bad word", "chat"), VURN_KEYWORDS_INVALID_CREDENTIALS);
  EXPECT_EQ(nginx.stop_and_read_access_log(),
            Log{"403 /keywords?filter=chat enc=- cc=- user=-"});
}

TEST(Nginx, RedirectKeepsTheCredentials) {
  NginxServer nginx("redirect");
  ASSERT_TRUE(nginx.ready()) << nginx.error();
  use_endpoint(nginx, USER_INFO, "/v0/keywords");
  EXPECT_EQ(check("a bad word", "chat", "latest"), 1);
  EXPECT_EQ(nginx.stop_and_read_access_log(),
            (Log{"308 /v0/keywords?filter=chat&version=latest enc=- cc=- "
                 "user=reader",
                 "200 /keywords?filter=chat&version=latest enc=- "
                 "cc=max-age=300 user=reader"}));
}

TEST(Nginx, HttpsWithThePrivateCaFile) {
  NginxServer nginx("https", NginxServer::Transport::Tls);
  ASSERT_TRUE(nginx.ready()) << nginx.error();
  use_endpoint(nginx, USER_INFO, "/keywords", "https", "localhost");
  ::setenv("VURN_KEYWORDS_CA_FILE", VURN_TEST_CERTS_DIR "/ca.pem", 1);
  EXPECT_EQ(check("a bad word", "chat"), 1);
  EXPECT_EQ(check("a need-le", "big"), 1);
  EXPECT_EQ(nginx.stop_and_read_access_log(),
            (Log{"200 /keywords?filter=chat enc=- cc=max-age=300 user=reader",
                 "200 /keywords?filter=big enc=gzip cc=max-age=300 "
                 "user=reader"}));
}

}  // namespace
