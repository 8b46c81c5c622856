// The local keyword service's name rules, file lookup and credentials.
#include "set_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tools/child_process.h"

namespace {

namespace fs = std::filesystem;
using vurn::tools::find_set_file;
using vurn::tools::SetLookup;

TEST(SetStore, SetNames) {
  // Letters, digits, '-', '_' and '.' are accepted, including a trailing dot.
  for (const char* name : {"chat", "chat-en", "v1.2", "a_b", "A9", "x."}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(vurn::tools::valid_set_name(name));
  }
  // At 129 characters the name is rejected, while 128 is accepted below, so the limit is 128.
  const std::string long_name(129, 'a');
  // The rejected names are empty, "." and "..", a leading dot, '/' or '\', a space, '%', a NUL
  // kept by the explicit length 3, and a non-ASCII letter.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."),
        std::string(".hidden"), std::string("a/b"), std::string("../x"),
        std::string("a\\b"), std::string("a b"), std::string("a%2Fb"),
        std::string("a\0b", 3), std::string("ä"), long_name}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vurn::tools::valid_set_name(name));
  }
  EXPECT_TRUE(vurn::tools::valid_set_name(std::string(128, 'a')));
}

TEST(SetStore, FindsOnlyRegularFilesInsideTheDirectory) {
  vurn::testing::TempDir root;
  const fs::path dir = fs::path(root.path()) / "sets";
  fs::create_directories(dir);
  // The contents do not matter: only the lookup is tested.
  std::ofstream(dir / "chat_latest.json") << "{}";
  std::ofstream(dir / "chat_2.json") << "{}";
  std::ofstream(fs::path(root.path()) / "outside_latest.json") << "{}";
  fs::create_symlink("../outside_latest.json", dir / "escape_latest.json");
  fs::create_symlink("chat_2.json", dir / "alias_latest.json");
  fs::create_directory(dir / "folder_latest.json");
  // Both the lookup and the expected paths use the canonical directory, so the paths compare
  // equal.
  const fs::path canonical = fs::canonical(dir);

  struct Case {
    const char* filter;
    std::optional<std::string_view> version;
    SetLookup outcome;
    const char* file;
  };
  // An absent version means latest, but an empty version is Refused. A symlink inside the
  // directory resolves to its target file. A directory gives NotFound, a link leading out gives
  // Refused, and invalid names give Refused.
  const Case cases[] = {
      {"chat", std::nullopt, SetLookup::Found, "chat_latest.json"},
      {"chat", "latest", SetLookup::Found, "chat_latest.json"},
      {"chat", "2", SetLookup::Found, "chat_2.json"},
      {"alias", std::nullopt, SetLookup::Found, "chat_2.json"},
      {"chat", "3", SetLookup::NotFound, ""},
      {"folder", std::nullopt, SetLookup::NotFound, ""},
      {"escape", std::nullopt, SetLookup::Refused, ""},
      {"..", "/outside", SetLookup::Refused, ""},
      {"chat", "", SetLookup::Refused, ""},
      {"", std::nullopt, SetLookup::Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " +
                 std::string(c.version.value_or("(none)")));
    const vurn::tools::SetFile found =
        find_set_file(canonical, c.filter, c.version);
    EXPECT_EQ(found.outcome, c.outcome);
    if (c.outcome == SetLookup::Found) {
      // The path returned is the resolved target, so "alias" expects chat_2.json.
      EXPECT_EQ(found.path, canonical / c.file);
    }
  }
}

TEST(SetStore, BasicAuthorization) {
  struct Case {
    const char* credentials;
    const char* header;
  };
  // The cases cover every base64 padding: 3 bytes give none, 4 bytes give "==", 5 bytes give "=".
  // Empty credentials give just "Basic ", and non-UTF-8 bytes are encoded as they are.
  const Case cases[] = {
      {"Aladdin:open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"a:b", "Basic YTpi"},
      {"ab:c", "Basic YWI6Yw=="},
      {"ab:cd", "Basic YWI6Y2Q="},
      {"", "Basic "},
      {"\xc3\xa4:\xff", "Basic w6Q6/w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    EXPECT_EQ(vurn::tools::basic_authorization(c.credentials), c.header);
  }
}

TEST(SetStore, SameSecret) {
  // Different content, a shorter or longer value, and an empty value must all compare unequal.
  EXPECT_TRUE(vurn::tools::same_secret("Basic YTpi", "Basic YTpi"));
  EXPECT_FALSE(vurn::tools::same_secret("Basic YTpj", "Basic YTpi"));
  EXPECT_FALSE(vurn::tools::same_secret("Basic YTp", "Basic YTpi"));
  EXPECT_FALSE(vurn::tools::same_secret("Basic YTpiX", "Basic YTpi"));
  EXPECT_FALSE(vurn::tools::same_secret("", "Basic YTpi"));
}

}  // namespace
