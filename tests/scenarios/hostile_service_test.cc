// A hostile or broken keyword service against the whole checker, over
// loopback HTTP. Where memory is the point, the check runs in a child
// process under an address-space limit, as in a container: the host must
// survive with the right code instead of dying of an allocation failure.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/exchange.h"
#include "keywords/vurn_keywords.h"
#include "limited_child.h"
#include "scripted_server.h"

namespace vurn {
namespace {

using namespace std::chrono_literals;
using test_support::ChildOutcome;
using test_support::expected_get;
using test_support::run_limited;
using test_support::ScriptedServer;
using test_support::Step;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
constexpr std::size_t MIB = std::size_t{1} << 20;

// A child's result: 100 plus the check's 1, 0 or negative code.
int encode(const VurnResult<bool>& result) {
  return 100 + (result.has_value() ? static_cast<int>(result.value())
                                   : static_cast<int>(result.error()));
}

ChildOutcome code(int value) { return {true, 100 + value}; }
ChildOutcome code(VurnError error) { return code(static_cast<int>(error)); }

// One check of filter "f" through a checker whose exchange uses `options`;
// the log lines go nowhere.
VurnResult<bool> check_once(const ScriptedServer& server,
                            const std::string& input,
                            const http::ExchangeOptions& options = {}) {
  keywords::Environment environment;
  environment.fetch = [options](const http::Request& request) {
    return http::exchange(request, options);
  };
  environment.write_stderr = [](std::string_view) {};
  environment.write_stdout = [](std::string_view) {};
  keywords::VurnKeywords checker(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/k",
      std::move(environment));
  return checker.verify(input, "f", std::nullopt);
}

Step answer(std::vector<std::string> reply, std::size_t repeat_last = 0) {
  Step step{expected_get("/k?filter=f"), std::move(reply)};
  step.repeat_last = repeat_last;
  return step;
}

std::string document(const std::string& keywords_json) {
  return R"({"regex":{"keywords":)" + keywords_json + R"(,"preprocess":"^$"}})";
}

// `head` gzip-compressed and followed by `spaces` bytes of white space,
// compressed as they are produced: a small answer that expands enormously.
std::string gzip_bomb(const std::string& head, std::uint64_t spaces) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_RLE);  // runs: fast
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  const std::string block(MIB, ' ');
  auto pump = [&](const std::string& data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()),
                 buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  pump(head, Z_NO_FLUSH);
  for (std::uint64_t sent = 0; sent < spaces; sent += block.size())
    pump(block, Z_NO_FLUSH);
  pump("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

TEST(HostileService, GzipBombFailsWithParseError) {
  const std::string bomb = gzip_bomb(document(R"(["bad"])"), GIB);
  ScriptedServer server(
      {answer({"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(bomb.size()) + "\r\n\r\n",
               bomb})});
  EXPECT_EQ(run_limited(GIB, [&] { return encode(check_once(server, "bad")); }),
            code(VurnError::ParseError));
  server.finish();
}

TEST(HostileService, BodiesAboveTheLimitFailWithParseError) {
  const std::string megabyte(MIB, ' ');
  const std::string chunk = "100000\r\n" + megabyte + "\r\n";
  struct Case {
    const char* name;
    Step step;
  };
  const Case cases[] = {
      {"an endless chunked body",
       answer({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk},
              4096)},
      {"a length above the limit",
       answer({"HTTP/1.1 200 OK\r\nContent-Length: 73400320\r\n\r\n", megabyte},
              70)},
      {"until close, no length",
       answer({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", megabyte},
              4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.step});
    EXPECT_EQ(
        run_limited(GIB, [&] { return encode(check_once(server, "bad")); }),
        code(VurnError::ParseError));
    server.finish();
  }
}

TEST(HostileService, EndlessHeadOfDroppedLinesFails) {
  ScriptedServer server({answer(
      {"HTTP/1.1 200 OK\r\n", std::string(64 * 1024, 'x') + "\r\n"}, 4096)});
  EXPECT_EQ(run_limited(GIB, [&] { return encode(check_once(server, "bad")); }),
            code(VurnError::CacheRefreshError));
  server.finish();
}

TEST(HostileService, DripEndsAtTheOverallDeadline) {
  http::ExchangeOptions options;
  options.idle_limit = 5s;  // a byte every 15 ms never trips it
  options.overall_limit = 500ms;
  ScriptedServer server(
      {answer({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", " "}, 999)});
  EXPECT_EQ(check_once(server, "bad", options).error(),
            VurnError::CacheRefreshError);
  server.finish();
}

TEST(HostileService, HugePatternIsRefusedWithInvalidPattern) {
  const std::string body = document("[\"" + std::string(5 * MIB, 'a') + "\"]");
  ScriptedServer server({answer({"HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n",
                                 body})});
  EXPECT_EQ(run_limited(GIB, [&] { return encode(check_once(server, "b")); }),
            code(VurnError::InvalidPattern));
  server.finish();
}

// A million plain keywords compile within 4 GiB, and neither regex engine
// writes a line of its own to standard error.
TEST(HostileService, MillionKeywordsWithinFourGiBAndQuiet) {
  std::string keywords = "[";
  for (int i = 0; i < 1'000'000; ++i) {
    if (i > 0) keywords += ',';
    keywords += "\"keyword" + std::to_string(i) + "\"";
  }
  const std::string body = document(keywords + "]");
  ScriptedServer server({answer({"HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n",
                                 body})});
  const ChildOutcome outcome = run_limited(
      4 * GIB,
      [&] {
        // Standard error into a file, read back after the checks.
        std::FILE* captured = std::tmpfile();
        if (captured == nullptr || ::dup2(::fileno(captured), 2) < 0) return 1;
        const int found = encode(check_once(server, "say keyword999999 now"));
        const long written = std::ftell(captured) >= 0
                                 ? ::lseek(::fileno(captured), 0, SEEK_END)
                                 : -1;
        return written == 0 ? found : 2;
      },
      540s);
  EXPECT_EQ(outcome, code(1));
  server.finish();
}

// Whatever allocation fails first under a tight limit (reading the body,
// the document, compiling), the check ends with a code and the process
// lives on.
TEST(HostileService, OutOfMemoryIsACodeNotACrash) {
  std::string keywords = "[";
  for (int i = 0; i < 1'000'000; ++i) {
    if (i > 0) keywords += ',';
    keywords += "\"keyword" + std::to_string(i) + "\"";
  }
  const std::string body = document(keywords + "]");
  for (const std::uint64_t limit : {GIB / 4, GIB / 2}) {
    SCOPED_TRACE(limit);
    ScriptedServer server({answer({"HTTP/1.1 200 OK\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n",
                                   body})});
    const ChildOutcome outcome = run_limited(
        limit,
        [&] {
          const int first = encode(check_once(server, "keyword999999"));
          // The process goes on: the next allocations work again.
          std::string after(1 << 20, 'x');
          return after.size() == 1 << 20 ? first : 1;
        },
        540s);
    ASSERT_TRUE(outcome.exited);
    const int code = outcome.value - 100;
    EXPECT_TRUE(code == 1 ||
                code == static_cast<int>(VurnError::CacheRefreshError) ||
                code == static_cast<int>(VurnError::InvalidPattern))
        << code;
    server.finish();
  }
}

}  // namespace
}  // namespace vurn
