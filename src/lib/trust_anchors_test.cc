#include "lib/trust_anchors.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "net/builtin_roots.h"
#include "net/tls_client.h"
#include "scripted_server.h"

namespace vurn::lib {
namespace {

class TrustAnchorsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vurn-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    for (const char* name : {"ca.pem", "big.pem"}) {
      ::unlink((folder + "/" + name).c_str());
    }
    ::rmdir(folder.c_str());
  }

  std::string write(const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static TrustAnchors from(std::optional<std::string> path) {
    return trust_anchors([&](const char* name) -> std::optional<std::string> {
      EXPECT_STREQ(name, "VURN_KEYWORDS_CA_FILE");
      return path;
    });
  }

  std::string folder;
};

TEST_F(TrustAnchorsTest, UnsetMeansTheBuiltinRootsOnly) {
  const TrustAnchors anchors = from(std::nullopt);
  EXPECT_EQ(anchors.pem, "");
  EXPECT_EQ(anchors.problem, "");
}

TEST_F(TrustAnchorsTest, FileAddsToTheBuiltinRoots) {
  const std::string ca =
      test_support::read_file(test_support::cert_path("ca.pem"));
  const TrustAnchors anchors = from(write("ca.pem", ca));
  EXPECT_EQ(anchors.problem, "");
  EXPECT_EQ(anchors.pem.find(net::builtin_roots_pem()), 0u);
  EXPECT_NE(anchors.pem.find(ca), std::string::npos);
  EXPECT_TRUE(net::holds_certificates(anchors.pem));
}

TEST_F(TrustAnchorsTest, UnusableFiles) {
  const std::string ca =
      test_support::read_file(test_support::cert_path("ca.pem"));
  std::string broken = ca;
  broken[broken.size() / 2] ^= 0x01;  // one bit flipped inside the Base64
  const struct {
    const char* name;
    std::string path;
    const char* problem;
  } cases[] = {
      {"missing", folder + "/none.pem", "cannot open the CA file"},
      {"empty value", "", "cannot open the CA file"},
      {"a folder", folder, "cannot read the CA file"},
      {"no certificate", write("ca.pem", "just text\n"),
       "holds no certificate"},
      {"a private key only",
       write("ca.pem",
             test_support::read_file(test_support::cert_path("localhost.key"))),
       "holds no certificate"},
      {"a broken certificate", write("ca.pem", broken), "holds no certificate"},
      {"too large", write("big.pem", ca + std::string(MAX_CA_FILE_BYTES, '\n')),
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustAnchors anchors = from(c.path);
    EXPECT_EQ(anchors.pem, "");
    EXPECT_NE(anchors.problem.find(c.problem), std::string::npos)
        << anchors.problem;
  }
}

}  // namespace
}  // namespace vurn::lib
