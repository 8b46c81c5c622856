// A host program with a function of its own named like one of the library's
// exported ones: each side keeps calling its own. The library's get_url()
// has this very signature apart from the return type, which C++ names leave
// out, so the two share one symbol name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "vurn/keywords_c.h"

std::string get_url() { return "http://host.invalid/the-host-program-s-own"; }

namespace {

TEST(HostSymbols, LibraryIgnoresTheHostsGetUrl) {
  using vurn::test_support::expected_get;
  const std::string document =
      R"({"regex":{"keywords":["bad"],"preprocess":"x"}})";
  vurn::test_support::ScriptedServer server(
      {{expected_get("/k?filter=chat"),
        {vurn::test_support::with_length("HTTP/1.1 200 OK\r\n", document)}}});
  vurn::test_support::use_endpoint(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/k");
  testing::internal::CaptureStderr();
  EXPECT_EQ(c_vurn_keywords_match("a bad word", "chat", nullptr), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  EXPECT_EQ(get_url(), "http://host.invalid/the-host-program-s-own");
}

}  // namespace
