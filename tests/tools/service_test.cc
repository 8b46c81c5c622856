// vurn-keywords-service over loopback: what it serves, its refusals
// (403 without the right credentials, 404 for an unknown set, no file outside
// its directory whatever the request), and its log.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tools/child_process.h"

namespace {

namespace fs = std::filesystem;
using vurn::testing::raw_get;
using vurn::testing::RawAnswer;
using vurn::testing::Service;
using vurn::testing::TempDir;

constexpr const char* SECRET = "SECRET-OUTSIDE-THE-SET-DIRECTORY";
constexpr const char* CHAT = R"({"regex":{"keywords":["a"],"preprocess":"b"}})";
constexpr const char* CHAT_BETA =
    R"({"regex":{"keywords":["beta"],"preprocess":"b"}})";

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// root/sets holds the served documents; root/secret_latest.json and a few
// traps around them must never be served.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sets = fs::path(root.path()) / "sets";
    fs::create_directories(sets / "sub");
    write(sets / "chat_latest.json", CHAT);
    write(sets / "chat_beta.json", CHAT_BETA);
    write(sets / ".hidden_latest.json", SECRET);
    write(sets / "sub" / "inner_latest.json", SECRET);
    write(fs::path(root.path()) / "secret_latest.json", SECRET);
    fs::create_symlink("../secret_latest.json", sets / "link_latest.json");
    fs::create_directory(sets / "dir_latest.json");
  }

  TempDir root;
  fs::path sets;
};

TEST_F(ServiceTest, ServesTheSetWithItsLifetime) {
  Service service(VURN_SERVICE_PATH, sets.string(), {"--max-age", "42"});
  ASSERT_TRUE(service.ready());
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/keywords?filter=chat", CHAT},
      {"/keywords?filter=chat&version=latest", CHAT},
      {"/keywords?version=beta&filter=chat", CHAT_BETA},
      {"/keywords?filter=%63hat&version=b%65ta", CHAT_BETA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<RawAnswer> answer =
        raw_get(service.port_number(), c.target);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_NE(answer->head.find("\r\nCache-Control: max-age=42\r\n"),
              std::string::npos);
    EXPECT_NE(answer->head.find("\r\nContent-Type: application/json\r\n"),
              std::string::npos);
  }
}

TEST_F(ServiceTest, UnknownSetIs404) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  for (const char* target :
       {"/keywords?filter=nope", "/keywords?filter=chat&version=9",
        "/keywords?filter=dir", "/other?filter=chat", "/"}) {
    SCOPED_TRACE(target);
    const std::optional<RawAnswer> answer =
        raw_get(service.port_number(), target);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 404);
  }
}

TEST_F(ServiceTest, CredentialsAreRequiredWhenConfigured) {
  Service service(VURN_SERVICE_PATH, sets.string(), {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  struct Case {
    const char* headers;
    int status;
  };
  const Case cases[] = {
      {"", 403},
      {"Authorization: Basic ZGVtbzpzM2NyZXQ=\r\n", 200},  // demo:s3cret
      {"Authorization: Basic ZGVtbzpzM2NyZXQ\r\n", 403},   // padding lost
      {"Authorization: Basic ZGVtbzp3cm9uZw==\r\n", 403},  // demo:wrong
      {"Authorization: Basic ZGVtbzpzM2NyZXQh\r\n", 403},  // demo:s3cret!
      {"Authorization: Bearer ZGVtbzpzM2NyZXQ=\r\n", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // Credentials are checked before the set is looked up, so an unknown
    // set tells an unauthenticated client nothing either.
    for (const char* target :
         {"/keywords?filter=chat", "/keywords?filter=nope"}) {
      SCOPED_TRACE(target);
      const std::optional<RawAnswer> answer =
          raw_get(service.port_number(), target, c.headers);
      ASSERT_TRUE(answer.has_value());
      const bool known = std::string(target).find("nope") == std::string::npos;
      EXPECT_EQ(answer->status, c.status == 200 && !known ? 404 : c.status);
      if (answer->status == 403) {
        EXPECT_EQ(answer->body.find('{'), std::string::npos);
      }
    }
  }
}

TEST_F(ServiceTest, NoRequestReachesAFileOutsideTheSets) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  const char* targets[] = {
      "/keywords?filter=..%2Fsecret",
      "/keywords?filter=../secret",
      "/keywords?filter=%2e%2e%2fsecret",
      "/keywords?filter=%2E%2E/secret",
      "/keywords?filter=chat&version=..%2F..%2Fsecret_latest",
      "/keywords?filter=..&version=%2F..%2Fsecret",
      "/keywords?filter=sub%2Finner",
      "/keywords?filter=sub/inner",
      "/keywords?filter=%2Ftmp%2Fsecret",
      "/keywords?filter=.hidden",
      "/keywords?filter=link",
      "/keywords?filter=secret%00",
      "/keywords?filter=..%5Csecret",
      "/keywords?filter=%C0%AE%C0%AEsecret",
      "/keywords/../secret_latest.json",
      "/keywords/..%2Fsecret_latest.json",
      "/secret_latest.json",
      "/../secret_latest.json",
      "/sets/chat_latest.json",
      "/keywords?filter=",
      "/keywords?version=latest",
      "/keywords?filter=chat&filter=secret",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const std::optional<RawAnswer> answer =
        raw_get(service.port_number(), target);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->status == 400 || answer->status == 404)
        << answer->status;
    EXPECT_EQ(answer->body.find(SECRET), std::string::npos);
  }
}

TEST_F(ServiceTest, LogsOneLinePerRequest) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=chat"));
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=nope"));
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=%01x"));
  const std::string log = service.stop_and_read_log();
  EXPECT_EQ(log,
            "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=chat 200\n"
            "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=nope 404\n"
            "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=%01x "
            "400\n");
}

// With a certificate and key the service speaks HTTPS; a client that trusts
// the certificate gets the same answers.
TEST_F(ServiceTest, ServesOverTls) {
  const fs::path cert = fs::path(root.path()) / "cert.pem";
  const fs::path key = fs::path(root.path()) / "key.pem";
  const vurn::testing::RunResult made = vurn::testing::run(
      {"/usr/bin/env", "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
       key.string(), "-out", cert.string()},
      vurn::testing::child_environment({}), "", std::chrono::seconds(60));
  ASSERT_EQ(made.exit_status, 0) << made.err;

  Service service(VURN_SERVICE_PATH, sets.string(),
                  {"--tls-cert", cert.string(), "--tls-key", key.string(),
                   "--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  httplib::SSLClient client("localhost", service.port_number());
  client.set_ca_cert_path(cert.string().c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);

  httplib::Result refused = client.Get("/keywords?filter=chat");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 403);

  client.set_basic_auth("demo", "s3cret");
  httplib::Result served = client.Get("/keywords?filter=chat");
  ASSERT_TRUE(served) << httplib::to_string(served.error());
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, CHAT);

  // Plain HTTP on the TLS port gets no document.
  const std::optional<RawAnswer> plain =
      raw_get(service.port_number(), "/keywords?filter=chat",
              "Authorization: Basic ZGVtbzpzM2NyZXQ=\r\n");
  EXPECT_FALSE(plain.has_value() && plain->body == CHAT);
}

TEST(ServiceCommandLine, RefusesBadArguments) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{}},
      {{"--dir", dir.path() + "/missing"}},
      {{"--dir", dir.path(), "--port", "65536"}},
      {{"--dir", dir.path(), "--port", "-1"}},
      {{"--dir", dir.path(), "--max-age", "-5"}},
      {{"--dir", dir.path(), "--max-age", "1.5"}},
      {{"--dir", dir.path(), "--tls-cert", "x.pem"}},
      {{"--dir", dir.path(), "--tls-cert", "x.pem", "--tls-key", "y.pem"}},
      {{"--dir", dir.path(), "--bogus"}},
      {{"--dir"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VURN_SERVICE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vurn::testing::RunResult result =
        vurn::testing::run(argv, vurn::testing::child_environment({}), "",
                           std::chrono::seconds(20));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.out.find("listening"), std::string::npos);
  }
}

}  // namespace
