// vurn-keywords-service over loopback: what it serves, its refusals
// (403 without the right credentials, 404 for an unknown set, 405 for other
// methods, no file outside its directory whatever the request, a port that
// is already in use), its command line, and its log.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/tools/child_process.h"

namespace {

namespace fs = std::filesystem;
using vurn::testing::raw_get;
using vurn::testing::raw_request;
using vurn::testing::RawAnswer;
using vurn::testing::Service;
using vurn::testing::TempDir;

// Written to every trap file (a dotfile, a nested set, a file beside the set directory), so the
// traversal test can detect a leak from the body alone, whatever the status.
constexpr const char* SECRET = "SECRET-OUTSIDE-THE-SET-DIRECTORY";
// CHAT and CHAT_BETA differ in their keyword, so a test can tell which version file was served.
constexpr const char* CHAT = R"({"regex":{"keywords":["a"],"preprocess":"b"}})";
constexpr const char* CHAT_BETA =
    R"({"regex":{"keywords":["beta"],"preprocess":"b"}})";

// Binary mode keeps the bytes exactly as given. The temporary stream is flushed and closed at the
// end of the statement, before any service reads the file.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Puts the service binary in front as argv[0], for tests that run it directly through run()
// because they expect it to fail rather than become ready.
std::vector<std::string> service_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VURN_SERVICE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// True for a UTC time in RFC 3339 form with milliseconds:
// "2026-12-13T04:51:48.270Z".
bool is_utc_time(std::string_view text) {
  // 'd' marks a slot that must hold an ASCII digit, and every other character must match
  // literally. Only the shape is checked, not the ranges, so a month of "99" still passes.
  constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != SHAPE.size()) return false;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // In a 'd' slot, a non-digit fails the check. In any other slot, any character that differs
    // from SHAPE fails it.
    if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i]) return false;
  }
  return true;
}

// The log's lines without their leading times, each of which must be a UTC
// time in RFC 3339 form.
std::string without_times(const std::string& log) {
  std::string out;
  std::size_t start = 0;
  // An empty log gives "". A last line with no newline is still taken, because end falls back to
  // log.size(). For example, "T a\nT b\n" becomes "a\nb\n" with no extra empty line.
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line =
        std::string_view(log).substr(start, end - start);
    // A line without a space fails the expectation, but it is still copied whole, so the caller's
    // comparison shows it.
    const std::size_t space = line.find(' ');
    EXPECT_TRUE(space != std::string_view::npos &&
                is_utc_time(line.substr(0, space)))
        << line;
    out += line.substr(space == std::string_view::npos ? 0 : space + 1);
    out += '\n';
    // Skips the newline. After the last line, start reaches or passes log.size() and the loop
    // ends.
    start = end + 1;
  }
  return out;
}

// root/sets holds the served documents; root/secret_latest.json and a few
// traps around them must never be served.
class ServiceTest : public ::testing::Test {
 protected:
  // Each trap is named FILTER_latest.json, so only the name rules or the file checks keep it
  // unserved. The traps are a dotfile, a set in a subdirectory, a file outside the directory, a
  // symlink leading out, and a directory with a set's name.
  void SetUp() override {
    sets = fs::path(root.path()) / "sets";
    fs::create_directories(sets / "sub");
    write(sets / "chat_latest.json", CHAT);
    write(sets / "chat_beta.json", CHAT_BETA);
    write(sets / ".hidden_latest.json", SECRET);
    write(sets / "sub" / "inner_latest.json", SECRET);
    write(fs::path(root.path()) / "secret_latest.json", SECRET);
    // The relative target resolves from sets/, so the link points at root/secret_latest.json,
    // outside the served directory.
    fs::create_symlink("../secret_latest.json", sets / "link_latest.json");
    fs::create_directory(sets / "dir_latest.json");
  }

  TempDir root;
  // The served directory, root/sets. Tests start the service on it and add their own files to it.
  fs::path sets;
};

TEST_F(ServiceTest, ServesTheSetWithItsLifetime) {
  // The max-age value must come back unchanged in the Cache-Control header of every 200.
  Service service(VURN_SERVICE_PATH, sets.string(), {"--max-age", "42"});
  ASSERT_TRUE(service.ready());
  struct Case {
    const char* target;
    const char* body;
  };
  // Without a version the latest file is served, and parameter order does not matter.
  // Percent-encoded letters are decoded before lookup: %63 is 'c' and %65 is 'e', so the last case
  // names chat_beta.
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
    // The surrounding CRLFs make the whole header line match, not a fragment of another header.
    EXPECT_NE(answer->head.find("\r\nCache-Control: max-age=42\r\n"),
              std::string::npos);
    EXPECT_NE(answer->head.find("\r\nContent-Type: application/json\r\n"),
              std::string::npos);
  }
}

TEST_F(ServiceTest, UnknownSetIs404) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  // An unknown filter, an unknown version, a name that exists only as a directory, another path
  // and the root all give 404.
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
  // With --auth, every request needs a Basic header made from these credentials.
  Service service(VURN_SERVICE_PATH, sets.string(), {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  struct Case {
    const char* headers;
    int status;
  };
  // Only the exact header passes. A lost '=' padding, a wrong password, an extra character or the
  // Bearer scheme with the same token all get 403.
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
      // With valid credentials the unknown set gives 404. Without them both targets give 403, so
      // case {"", 403} on "nope" expects 403, not 404.
      const bool known = std::string(target).find("nope") == std::string::npos;
      EXPECT_EQ(answer->status, c.status == 200 && !known ? 404 : c.status);
      if (answer->status == 403) {
        // A refusal must not carry a document. Every set body starts with '{', so its absence is
        // enough.
        EXPECT_EQ(answer->body.find('{'), std::string::npos);
      }
    }
  }
}

TEST_F(ServiceTest, NoRequestReachesAFileOutsideTheSets) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  // The targets cover raw and encoded "..", '/' and '\', a NUL, overlong UTF-8 bytes, the dotfile,
  // the outward symlink, the subdirectory, file-path URLs, an empty or missing filter, and a
  // repeated filter.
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
    // Either a 400 for a malformed request or a 404 is accepted. The essential check is the next
    // one: the body never holds SECRET.
    EXPECT_TRUE(answer->status == 400 || answer->status == 404)
        << answer->status;
    EXPECT_EQ(answer->body.find(SECRET), std::string::npos);
  }
}

TEST_F(ServiceTest, LogsOneLinePerRequest) {
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  // The optional converts to bool, so this only requires that an answer arrived.
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=chat"));
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=nope"));
  // %01 decodes to a control byte, which gives 400. The log still shows the target as it was sent.
  ASSERT_TRUE(raw_get(service.port_number(), "/keywords?filter=%01x"));
  // The service is stopped before the log is read so every line is written. without_times also
  // checks each line's timestamp.
  const std::string log = without_times(service.stop_and_read_log());
  // find rather than equality, because the start-up lines listing the sets come first.
  EXPECT_NE(
      log.find("[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=chat "
               "200\n"
               "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=nope "
               "404\n"
               "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=%01x "
               "400\n"),
      std::string::npos)
      << log;
}

// At start: one line per set, and a warning for each file a client could
// not use, with the library's reason, and each pattern that does not
// compile; such files are still served as they are. Directories and files not
// named *.json are passed over.
TEST_F(ServiceTest, LogsTheSetsFoundAtStart) {
  // The files are written before the service starts, since the sets are scanned at start. The scan
  // meets a truncated document, one without "keywords", a name with no _VERSION part, a non-.json
  // file, and an uncompilable pattern.
  write(sets / "truncated_latest.json", R"({"regex":{"keywords":["a"])");
  write(sets / "nokeywords_latest.json", R"({"regex":{"preprocess":"x"}})");
  write(sets / "nameless.json", CHAT);
  write(sets / "notes.txt", "not a set");
  write(sets / "unclosed_latest.json",
        R"({"regex":{"keywords":["a","b(","c"],"preprocess":""}})");
  Service service(VURN_SERVICE_PATH, sets.string());
  ASSERT_TRUE(service.ready());
  // A file that drew a warning is still served: the truncated document comes back with 200.
  const std::optional<RawAnswer> served =
      raw_get(service.port_number(), "/keywords?filter=truncated");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
  const std::string unreachable =
      "no request reaches it (names are FILTER_VERSION.json of letters, "
      "digits, '-', '_' and '.', inside the directory)\n";
  // An exact comparison. In the expected text the entries follow the file names, and there are no
  // lines for notes.txt, dir_latest.json or sub/. The bad pattern at index 1 gets its own warning,
  // and keyword 2 is reported as never searched. The request line comes last.
  EXPECT_EQ(
      without_times(service.stop_and_read_log()),
      "[vurn-keywords-service] warning: .hidden_latest.json: " + unreachable +
          "[vurn-keywords-service] set chat_beta: 1 keyword\n"
          "[vurn-keywords-service] set chat_latest: 1 keyword\n"
          "[vurn-keywords-service] warning: link_latest.json: " +
          unreachable +
          "[vurn-keywords-service] warning: nameless.json: " + unreachable +
          "[vurn-keywords-service] warning: nokeywords_latest.json: not a "
          "keyword-set document: the member \"keywords\" is missing at byte "
          "26\n"
          "[vurn-keywords-service] warning: truncated_latest.json: not a "
          "keyword-set document: the text ends early at byte 26 in the member "
          "\"regex\"\n"
          "[vurn-keywords-service] set unclosed_latest: 3 keywords\n"
          "[vurn-keywords-service] warning: unclosed_latest.json: keyword 1 "
          "\"b(\": regex parse error at offset 1: unclosed group\n"
          "[vurn-keywords-service] warning: unclosed_latest.json: keyword 2 is "
          "never searched: checks stop at keyword 1 (a text that "
          "matches an earlier keyword still matches)\n"
          "[vurn-keywords-service] 127.0.0.1 GET /keywords?filter=truncated "
          "200\n");
}

TEST_F(ServiceTest, OnlyGetIsAllowed) {
  // Valid credentials are sent so that the 405 comes from the method check, not from
  // authentication.
  Service service(VURN_SERVICE_PATH, sets.string(), {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  for (const char* method :
       {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    SCOPED_TRACE(method);
    const std::optional<RawAnswer> answer =
        raw_request(service.port_number(), method, "/keywords?filter=chat",
                    "Authorization: Basic ZGVtbzpzM2NyZXQ=\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 405);
    // Allow must name GET alone.
    EXPECT_NE(answer->head.find("\r\nAllow: GET\r\n"), std::string::npos)
        << answer->head;
    EXPECT_EQ(answer->body.find('{'), std::string::npos);
  }
}

// A second service on a port in use refuses to start (no port sharing); a
// restarted one gets its port back at once, though the connections it
// closed still linger.
TEST_F(ServiceTest, PortInUseIsRefusedAndARestartGetsItBack) {
  // Declared outside the block so the restart can ask for the same port after the first service is
  // gone.
  int port = 0;
  {
    Service first(VURN_SERVICE_PATH, sets.string());
    ASSERT_TRUE(first.ready());
    port = first.port_number();
    // Run directly because this start must fail: exit status 2, nothing on standard output, and
    // the bind error on standard error. The 10-second bound keeps a hang from stalling the test.
    const vurn::testing::RunResult second = vurn::testing::run(
        service_argv({"--dir", sets.string(), "--port", std::to_string(port)}),
        vurn::testing::child_environment({}), "", std::chrono::seconds(10));
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(
        second.err.find("vurn-keywords-service: cannot listen on "
                        "127.0.0.1 port " +
                        std::to_string(port) + ": Address already in use\n"),
        std::string::npos)
        << second.err;
    // The first one still answers every request.
    for (int i = 0; i < 5; ++i) {
      const std::optional<RawAnswer> answer =
          raw_get(port, "/keywords?filter=chat");
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->body, CHAT);
    }
  }
  // The first service's scope has ended. The new one must bind the same port at once, even with
  // its closed connections lingering.
  Service restarted(VURN_SERVICE_PATH, sets.string(),
                    {"--port", std::to_string(port)});
  ASSERT_TRUE(restarted.ready());
  EXPECT_EQ(restarted.port_number(), port);
}

// With a certificate and key the service speaks HTTPS; a client that trusts
// the certificate gets the same answers.
TEST_F(ServiceTest, ServesOverTls) {
  // Written in root, not in sets, so they are not scanned as sets.
  const fs::path cert = fs::path(root.path()) / "cert.pem";
  const fs::path key = fs::path(root.path()) / "key.pem";
  // Makes a self-signed P-256 certificate for localhost with an unencrypted key (-nodes). openssl
  // is found through PATH by env. The subjectAltName lets hostname verification pass for
  // "localhost".
  const vurn::testing::RunResult made = vurn::testing::run(
      {"/usr/bin/env", "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
       key.string(), "-out", cert.string()},
      vurn::testing::child_environment({}), "", std::chrono::seconds(60));
  // Without openssl the test stops here and shows its standard error.
  ASSERT_EQ(made.exit_status, 0) << made.err;

  Service service(VURN_SERVICE_PATH, sets.string(),
                  {"--tls-cert", cert.string(), "--tls-key", key.string(),
                   "--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  // Connecting by the name "localhost" matches the certificate, which is the CA trusted here.
  httplib::SSLClient client("localhost", service.port_number());
  client.set_ca_cert_path(cert.string().c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);

  // No credentials yet, so the TLS connection works but the answer is 403.
  httplib::Result refused = client.Get("/keywords?filter=chat");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 403);

  // Applies to the requests made after it.
  client.set_basic_auth("demo", "s3cret");
  httplib::Result served = client.Get("/keywords?filter=chat");
  ASSERT_TRUE(served) << httplib::to_string(served.error());
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, CHAT);

  // Plain HTTP on the TLS port gets no document.
  const std::optional<RawAnswer> plain =
      raw_get(service.port_number(), "/keywords?filter=chat",
              "Authorization: Basic ZGVtbzpzM2NyZXQ=\r\n");
  // The plain request may get no answer or an error answer. It fails only if the document itself
  // came back.
  EXPECT_FALSE(plain.has_value() && plain->body == CHAT);
}

// Every case must exit with 2 and print no "listening". Where a message is given, standard error
// must equal it exactly after the program prefix.
TEST(ServiceCommandLine, RefusesBadArguments) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole of standard error, or "" for any
  };
  // One past 18446744073709551615, the largest --max-age the messages allow.
  const std::string big = "18446744073709551616";
  const std::string unsendable =
      " holds a character the library sends percent-encoded, so no client "
      "could present it; use letters, digits and ! $ & ' ( ) * + , - . _ ~ % "
      "only";
  // An empty message, as for the missing directory, only requires that something is written to
  // standard error. The unknown argument's escape byte is shown as '?'. "demo:pa:ss" fails on the
  // password, so the split is at the first colon.
  const Case cases[] = {
      {{},
       "--dir is required\nTry 'vurn-keywords-service --help' for more "
       "information."},
      {{"--dir", dir.path() + "/missing"}, ""},
      {{"--dir", dir.path(), "--port", "65536"}, "--port must be 0 to 65535"},
      {{"--dir", dir.path(), "--port", "-1"}, "--port must be 0 to 65535"},
      {{"--dir", dir.path(), "--max-age", "-5"},
       "--max-age must be a whole number of seconds"},
      {{"--dir", dir.path(), "--max-age", "1.5"},
       "--max-age must be a whole number of seconds"},
      {{"--dir", dir.path(), "--max-age", big},
       "--max-age must be at most 18446744073709551615 seconds"},
      {{"--dir", dir.path(), "--auth", "nocolon"},
       "--auth must be USER:PASS (a colon between the user name and the "
       "password)"},
      // Characters a client's URL would send percent-encoded: no client
      // could present them. The message does not repeat the secret.
      {{"--dir", dir.path(), "--auth", "demo:pa=ss"},
       "--auth: the password" + unsendable},
      {{"--dir", dir.path(), "--auth", "demo:pa:ss"},
       "--auth: the password" + unsendable},
      {{"--dir", dir.path(), "--auth", "demo:p\xc3\xa4ss"},
       "--auth: the password" + unsendable},
      {{"--dir", dir.path(), "--auth", "de mo:pass"},
       "--auth: the user name" + unsendable},
      {{"--dir", dir.path(), "--tls-cert", "x.pem"},
       "--tls-cert and --tls-key go together"},
      {{"--dir", dir.path(), "--tls-cert", "x.pem", "--tls-key", "y.pem"},
       "cannot load the TLS certificate or key"},
      {{"--dir", dir.path(), "--bogus\x1b"},
       "unknown argument '--bogus?'\nTry 'vurn-keywords-service --help' for "
       "more information."},
      {{"--dir"}, "--dir needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vurn::testing::RunResult result = vurn::testing::run(
        service_argv(c.args), vurn::testing::child_environment({}), "",
        std::chrono::seconds(20));
    EXPECT_EQ(result.exit_status, 2);
    if (c.message.empty()) {
      EXPECT_FALSE(result.err.empty());
    } else {
      EXPECT_EQ(result.err, "vurn-keywords-service: " + c.message + "\n");
    }
    // No failing start may announce that it is listening.
    EXPECT_EQ(result.out.find("listening"), std::string::npos);
  }
  // The edge itself is accepted.
  Service largest(VURN_SERVICE_PATH, dir.path(),
                  {"--max-age", "18446744073709551615", "--auth", "u:"});
  EXPECT_TRUE(largest.ready());
  Service sendable(VURN_SERVICE_PATH, dir.path(),
                   {"--auth", "A-z_0.9~:!$&'()*+,-._~%"});
  EXPECT_TRUE(sendable.ready());
}

TEST(ServiceCommandLine, HelpAndVersion) {
  const vurn::testing::RunResult version = vurn::testing::run(
      service_argv({"--version"}), vurn::testing::child_environment({}));
  EXPECT_EQ(version.exit_status, 0);
  // VURN_VERSION is a string literal joined to the expected text at compile time.
  EXPECT_EQ(version.out, "vurn-keywords-service " VURN_VERSION "\n");
  const vurn::testing::RunResult help = vurn::testing::run(
      service_argv({"--help"}), vurn::testing::child_environment({}));
  EXPECT_EQ(help.exit_status, 0);
  // rfind with position 0 returns 0 only when help.out starts with the usage line.
  EXPECT_EQ(help.out.rfind("usage: vurn-keywords-service --dir DIR", 0), 0u)
      << help.out;
}

}  // namespace
