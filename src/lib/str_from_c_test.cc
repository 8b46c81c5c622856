#include "lib/str_from_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace vurn::lib {
namespace {

TEST(StrFromC, NullValidAndEmpty) {
  EXPECT_FALSE(str_from_c(nullptr).value().has_value());
  EXPECT_EQ(str_from_c("").value(), std::string_view(""));
  EXPECT_EQ(str_from_c("gr\xC3\xBC\xC3\x9F").value(),
            std::string_view("gr\xC3\xBC\xC3\x9F"));
}

TEST(StrFromC, MalformedIsAFaultWithItsDescription) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  const Case cases[] = {
      {"ab\xFF",
       "Malformed UTF-8 string: invalid utf-8 sequence of 1 bytes from index "
       "2"},
      {"abc\xE2\x82",
       "Malformed UTF-8 string: incomplete utf-8 byte sequence from index 3"},
      {"\xE2\x82z",
       "Malformed UTF-8 string: invalid utf-8 sequence of 2 bytes from index "
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // An exact-size copy, so a read past the NUL would be caught.
    const std::size_t size = std::strlen(c.bytes) + 1;
    auto copy = std::make_unique<char[]>(size);
    std::memcpy(copy.get(), c.bytes, size);
    testing::internal::CaptureStderr();
    const auto result = str_from_c(copy.get());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.error(), VurnError::InvalidInput);
    EXPECT_EQ(report.rfind("[vurn-keywords] thread '<unnamed>' fault: ", 0), 0u)
        << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_NE(report.find("src/lib/str_from_c_test.cc:"), std::string::npos)
        << report;
  }
}

}  // namespace
}  // namespace vurn::lib
