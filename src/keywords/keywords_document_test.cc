#include "keywords/keywords_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vurn::json {

std::ostream& operator<<(std::ostream& out, ErrorKind kind) {
  return out << "ErrorKind(" << static_cast<int>(kind) << ")";
}

}  // namespace vurn::json

namespace vurn::keywords {
namespace {

using json::ErrorKind;
using json::ReadError;

// Reads `body` from a heap buffer of exactly its size, so the address
// sanitizer reports any read past the end.
std::variant<ApiResponse, ReadError> read(std::string_view body) {
  const auto buffer = std::make_unique<char[]>(body.size());
  if (!body.empty()) std::memcpy(buffer.get(), body.data(), body.size());
  return read_api_response(std::string_view(buffer.get(), body.size()));
}

ApiResponse response(std::vector<std::string> keywords,
                     std::string preprocess) {
  return ApiResponse{Keywords{std::move(keywords), std::move(preprocess)}};
}

const char TYPICAL[] =
    R"({"regex": {"keywords": ["pattern one", "pattern two"], "preprocess": "pattern"}})";

TEST(KeywordsDocument, AcceptsEveryForm) {
  struct Case {
    std::string body;
    ApiResponse expected;
  };
  const ApiResponse typical =
      response({"pattern one", "pattern two"}, "pattern");
  const ApiResponse ab = response({"a"}, "b");
  const Case cases[] = {
      {TYPICAL, typical},
      // Members in reverse order at both levels, and the array forms, mixed
      // level by level.
      {R"({"regex":{"preprocess":"pattern","keywords":["pattern one","pattern two"]}})",
       typical},
      {R"([[["pattern one","pattern two"],"pattern"]])", typical},
      {R"([{"preprocess":"pattern","keywords":["pattern one","pattern two"]}])",
       typical},
      {R"({"regex":[["pattern one","pattern two"],"pattern"]})", typical},
      {R"({"regex":{"keywords":[],"preprocess":""}})", response({}, "")},
      // White space of all four kinds between every token and after the end.
      {" \t\r\n{ \"regex\" :\n{\t\"keywords\"\r: [ \"a\" ] , "
       "\"preprocess\":\"b\" } } \t\r\n",
       ab},
      // Other members at both levels, of every type, nested, repeated.
      {R"({"x":1,"regex":{"y":[{"z":null}],"keywords":["a"],"y":true,"preprocess":"b","y":{}},"x":[],"x":-0.5e+10})",
       ab},
      {R"({"Regex":5,"regex":{"keywords":["a"],"preprocess":"b","Keywords":"c"}})",
       ab},
      // Names compared after decoding their escapes.
      {R"({"\u0072egex":{"key\u0077ords":["a"],"pre\u0070rocess":"b"}})", ab},
      // Every escape, \u in both cases, a surrogate pair, U+0000, raw UTF-8
      // and DEL in kept strings.
      {R"({"regex":{"keywords":["\"\\\/\b\f\n\r\t","\u00e9\u00E9\uD83D\uDE00","\u0000x","caf)"
       "\xC3\xA9 \xF0\x9F\x98\x80\x7F\"],\"preprocess\":\"\"}}",
       response({"\"\\/\b\f\n\r\t", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80",
                 std::string("\0x", 2), "caf\xC3\xA9 \xF0\x9F\x98\x80\x7F"},
                "")},
      // Skipped strings need not be UTF-8 and may hold lone surrogates;
      // skipped numbers are never converted.
      {"{\"x\":[\"\\uDC00\",\"\\uD800x\",\"\xFF\xC0\xAF\xED\xA0\x80\"],"
       "\"regex\":[[\"a\"],\"b\"],\"y\":1e999,\"z\":-"
       "123456789012345678901234567890.0E-999}",
       ab},
      // A skipped member whose name has odd content still reads as a name.
      {R"({"":0,"\u00e9":0,"regex":[["a"],"b"]})", ab},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = read(c.body);
    ASSERT_TRUE(std::holds_alternative<ApiResponse>(result))
        << "kind " << std::get<ReadError>(result).kind << " at "
        << std::get<ReadError>(result).offset;
    EXPECT_EQ(std::get<ApiResponse>(result), c.expected);
  }
}

TEST(KeywordsDocument, RejectsWithKindAndOffset) {
  struct Case {
    std::string body;
    ErrorKind kind;
    std::size_t offset;
  };
  const Case cases[] = {
      // Empty, white space only, a byte-order mark, other white space.
      {"", ErrorKind::UnexpectedEnd, 0},
      {" \t\r\n", ErrorKind::UnexpectedEnd, 4},
      {std::string("\xEF\xBB\xBF") + TYPICAL, ErrorKind::ByteOrderMark, 0},
      {"\f{\"regex\":[[],\"\"]}", ErrorKind::UnexpectedByte, 0},
      {"{\"regex\":[[],\"\"]\v}", ErrorKind::UnexpectedByte, 16},
      // Anything after the document, a second document included.
      {std::string(TYPICAL) + "x", ErrorKind::TrailingBytes, 80},
      {std::string(TYPICAL) + TYPICAL, ErrorKind::TrailingBytes, 80},
      {std::string(TYPICAL) + std::string(1, '\0'), ErrorKind::TrailingBytes,
       80},
      // Not a record where one is expected.
      {"null", ErrorKind::WrongType, 0},
      {R"("regex")", ErrorKind::WrongType, 0},
      {R"({"regex":null})", ErrorKind::WrongType, 9},
      {R"({"regex":true})", ErrorKind::WrongType, 9},
      {R"({"regex":{"keywords":null,"preprocess":""}})", ErrorKind::WrongType,
       21},
      {R"({"regex":{"keywords":"a","preprocess":""}})", ErrorKind::WrongType,
       21},
      {R"({"regex":{"keywords":{},"preprocess":""}})", ErrorKind::WrongType,
       21},
      {R"({"regex":{"keywords":[],"preprocess":null}})", ErrorKind::WrongType,
       37},
      {R"({"regex":{"keywords":[],"preprocess":["a"]}})", ErrorKind::WrongType,
       37},
      {R"({"regex":{"keywords":["a",1],"preprocess":""}})",
       ErrorKind::WrongType, 26},
      {R"({"regex":{"keywords":[null],"preprocess":""}})", ErrorKind::WrongType,
       22},
      // Own members missing, or given twice even with equal values; names
      // are case-sensitive.
      {R"({})", ErrorKind::MissingMember, 1},
      {R"({"Regex":[[],""]})", ErrorKind::MissingMember, 16},
      {R"({"regex":{"keywords":[]}})", ErrorKind::MissingMember, 23},
      {R"({"regex":{"preprocess":""}})", ErrorKind::MissingMember, 25},
      {R"({"regex":[[],""],"regex":[[],""]})", ErrorKind::DuplicateMember, 17},
      {R"({"regex":{"keywords":[],"keywords":[],"preprocess":""}})",
       ErrorKind::DuplicateMember, 24},
      {R"({"regex":{"preprocess":"","keywords":[],"preprocess":""}})",
       ErrorKind::DuplicateMember, 40},
      {R"({"regex":[[],""],"\u0072egex":[[],""]})", ErrorKind::DuplicateMember,
       17},
      // Array forms with the wrong number of elements.
      {R"([])", ErrorKind::WrongLength, 1},
      {R"([[[],""],[[],""]])", ErrorKind::WrongLength, 8},
      {R"([[[]]])", ErrorKind::WrongLength, 4},
      {R"([[[],"",""]])", ErrorKind::WrongLength, 7},
      {R"([[[],""],])", ErrorKind::UnexpectedByte, 9},
      {R"([[[],"",]])", ErrorKind::UnexpectedByte, 8},
      // Object and array syntax.
      {R"({"regex":[[],""],})", ErrorKind::UnexpectedByte, 17},
      {R"({,"regex":[[],""]})", ErrorKind::UnexpectedByte, 1},
      {R"({"regex":[[],""],,"x":1})", ErrorKind::UnexpectedByte, 17},
      {R"({"regex":[[],""] "x":1})", ErrorKind::UnexpectedByte, 17},
      {R"({"regex" [[],""]})", ErrorKind::UnexpectedByte, 9},
      {R"({regex:[[],""]})", ErrorKind::UnexpectedByte, 1},
      {R"({"regex":{"keywords":["a",],"preprocess":""}})",
       ErrorKind::UnexpectedByte, 26},
      {R"({"regex":{"keywords":[,"a"],"preprocess":""}})",
       ErrorKind::UnexpectedByte, 22},
      {R"({"regex":{"keywords":["a" "b"],"preprocess":""}})",
       ErrorKind::UnexpectedByte, 26},
      {R"({"x":[1,],"regex":[[],""]})", ErrorKind::UnexpectedByte, 8},
      {R"({"x":{"a":1,},"regex":[[],""]})", ErrorKind::UnexpectedByte, 12},
      {R"({"x":{"a" 1},"regex":[[],""]})", ErrorKind::UnexpectedByte, 10},
      {R"({"x":{1:1},"regex":[[],""]})", ErrorKind::UnexpectedByte, 6},
      {R"({"x":[1 2],"regex":[[],""]})", ErrorKind::UnexpectedByte, 8},
      {R"({"x":[1}],"regex":[[],""]})", ErrorKind::UnexpectedByte, 7},
      // Literals and numbers in skipped values.
      {R"({"x":nul,"regex":[[],""]})", ErrorKind::UnexpectedByte, 8},
      {R"({"x":True,"regex":[[],""]})", ErrorKind::UnexpectedByte, 5},
      {R"({"x":01,"regex":[[],""]})", ErrorKind::BadNumber, 6},
      {R"({"x":-01,"regex":[[],""]})", ErrorKind::BadNumber, 7},
      {R"({"x":1.,"regex":[[],""]})", ErrorKind::BadNumber, 7},
      {R"({"x":-,"regex":[[],""]})", ErrorKind::BadNumber, 6},
      {R"({"x":.5,"regex":[[],""]})", ErrorKind::UnexpectedByte, 5},
      {R"({"x":+1,"regex":[[],""]})", ErrorKind::UnexpectedByte, 5},
      {R"({"x":1e,"regex":[[],""]})", ErrorKind::BadNumber, 7},
      {R"({"x":1e+,"regex":[[],""]})", ErrorKind::BadNumber, 8},
      {R"({"x":0x1,"regex":[[],""]})", ErrorKind::UnexpectedByte, 6},
      // Escapes, surrogates and raw control bytes in kept strings.
      {R"({"regex":[["\a"],""]})", ErrorKind::BadEscape, 13},
      {R"({"regex":[["\x41"],""]})", ErrorKind::BadEscape, 13},
      {R"({"regex":[["\u12G4"],""]})", ErrorKind::BadEscape, 16},
      {R"({"regex":[["\U0041"],""]})", ErrorKind::BadEscape, 13},
      {R"({"regex":[["\uDC00"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[["\uD800"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[["\uD800x"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[["\uD800\n"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[["\uD800\uD800"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[["\uD800\uE000"],""]})", ErrorKind::BadSurrogate, 12},
      {R"({"regex":[[],"\uDFFF"]})", ErrorKind::BadSurrogate, 14},
      {"{\"regex\":[[\"a\tb\"],\"\"]}", ErrorKind::ControlCharacter, 13},
      {std::string("{\"regex\":[[],\"\0\"]}", 18), ErrorKind::ControlCharacter,
       14},
      {"{\"x\":\"\x1F\",\"regex\":[[],\"\"]}", ErrorKind::ControlCharacter, 6},
      {R"({"x":"\a","regex":[[],""]})", ErrorKind::BadEscape, 7},
      {R"({"x":"\u00G0","regex":[[],""]})", ErrorKind::BadEscape, 10},
      // Kept strings must be UTF-8, member names of records included.
      {"{\"regex\":[[\"ab\xFF\"],\"\"]}", ErrorKind::InvalidUtf8, 14},
      {"{\"regex\":[[],\"\xC0\xAF\"]}", ErrorKind::InvalidUtf8, 14},
      {"{\"regex\":[[],\"\xED\xA0\x80\"]}", ErrorKind::InvalidUtf8, 14},
      {"{\"regex\":[[],\"\xE2\x82\\u0041\"]}", ErrorKind::InvalidUtf8, 14},
      {"{\"x\xFF\":1,\"regex\":[[],\"\"]}", ErrorKind::InvalidUtf8, 3},
      {"{\"x\":1,\"regex\":{\"\\uDC00\":1,\"keywords\":[],\"preprocess\":\"\"}"
       "}",
       ErrorKind::BadSurrogate, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = read(c.body);
    ASSERT_TRUE(std::holds_alternative<ReadError>(result))
        << std::get<ApiResponse>(result);
    EXPECT_EQ(std::get<ReadError>(result).kind, c.kind);
    EXPECT_EQ(std::get<ReadError>(result).offset, c.offset);
  }
}

// Every proper prefix of a valid document ends too early, and must be
// rejected without reading past its end.
TEST(KeywordsDocument, RejectsEveryTruncation) {
  const std::string documents[] = {
      TYPICAL,
      "[[[\"\\u00e9\\uD83D\\uDE00\\n\xC3\xA9\"],\"p\"]]",
      R"({"x":[{"a":[true,false,null,-1.5e-3,"\uDC00"]},{}],"regex":[[],""]})",
  };
  for (const std::string& document : documents) {
    ASSERT_TRUE(std::holds_alternative<ApiResponse>(read(document)));
    for (std::size_t length = 0; length < document.size(); ++length) {
      const std::string prefix = document.substr(0, length);
      SCOPED_TRACE(prefix);
      const auto result = read(prefix);
      ASSERT_TRUE(std::holds_alternative<ReadError>(result));
      EXPECT_EQ(std::get<ReadError>(result).kind, ErrorKind::UnexpectedEnd);
      EXPECT_EQ(std::get<ReadError>(result).offset, length);
    }
  }
}

// Skipped values of any depth are walked without recursion.
TEST(KeywordsDocument, SkipsDeepNestingWithoutRecursion) {
  constexpr std::size_t DEPTH = 100000;
  const std::string arrays = std::string(DEPTH, '[') + std::string(DEPTH, ']');
  std::string objects;
  for (std::size_t i = 0; i < DEPTH; ++i) objects += "{\"a\":";
  objects += "1" + std::string(DEPTH, '}');
  std::string mixed;
  for (std::size_t i = 0; i < DEPTH / 2; ++i) mixed += "[{\"a\":";
  mixed += "[]";
  for (std::size_t i = 0; i < DEPTH / 2; ++i) mixed += "}]";
  for (const std::string* value :
       std::vector<const std::string*>{&arrays, &objects, &mixed}) {
    const std::string body = "{\"x\":" + *value + ",\"regex\":[[],\"\"]}";
    EXPECT_TRUE(std::holds_alternative<ApiResponse>(read(body)));
    // Unclosed by one level.
    const std::string unclosed =
        "{\"x\":" + value->substr(0, value->size() - 1) +
        ",\"regex\":[[],\"\"]}";
    EXPECT_TRUE(std::holds_alternative<ReadError>(read(unclosed)));
  }
  const auto open_only = read("{\"x\":" + std::string(DEPTH, '['));
  ASSERT_TRUE(std::holds_alternative<ReadError>(open_only));
  EXPECT_EQ(std::get<ReadError>(open_only).kind, ErrorKind::UnexpectedEnd);
}

// JSONTestSuite (tests/data/json/test_parsing): each file byte for byte as
// the value of a skipped member, and where it tells something also as the
// keyword list, whose strings are kept.
class JsonTestSuite : public testing::Test {
 protected:
  static std::map<std::string, std::string> load() {
    std::map<std::string, std::string> files;
    const std::filesystem::path dir =
        std::filesystem::path(VURN_DATA_DIR) / "json" / "test_parsing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  static std::variant<ApiResponse, ReadError> as_skipped(
      const std::string& bytes) {
    return read(R"({"regex":[[],""],"x":)" + bytes + "}");
  }

  static std::variant<ApiResponse, ReadError> as_keywords(
      const std::string& bytes) {
    return read(R"({"regex":{"preprocess":"","keywords":)" + bytes + "}}");
  }

  const std::map<std::string, std::string> files = load();
};

TEST_F(JsonTestSuite, AcceptsYesAndRejectsNoFilesAsSkippedValues) {
  ASSERT_EQ(files.size(), 318u);
  int yes = 0, no = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const bool accepted =
        std::holds_alternative<ApiResponse>(as_skipped(bytes));
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted);
      ++yes;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted);
      ++no;
    }
  }
  EXPECT_EQ(yes, 95);
  EXPECT_EQ(no, 188);
}

// The y_string files are arrays of strings, keyword lists then, or a lone
// string, a preprocess text then: every escape, surrogate pair and UTF-8
// form in them decodes as kept text.
TEST_F(JsonTestSuite, AcceptsYesStringFilesAsKeptText) {
  int count = 0;
  for (const auto& [name, bytes] : files) {
    if (!name.starts_with("y_string_")) continue;
    SCOPED_TRACE(name);
    ++count;
    const bool lone = bytes.starts_with('"');
    const auto result =
        lone ? read(R"({"regex":[[],)" + bytes + "]}") : as_keywords(bytes);
    ASSERT_TRUE(std::holds_alternative<ApiResponse>(result))
        << "kind " << std::get<ReadError>(result).kind;
    EXPECT_EQ(std::get<ApiResponse>(result).regex.keywords.size(),
              lone ? 0u : 1u);
  }
  EXPECT_EQ(count, 43);
}

// What the reader does with the implementation-defined files, and why.
TEST_F(JsonTestSuite, DecidesEveryImplementationDefinedFile) {
  struct Case {
    const char* name;
    bool skipped_accepted;  // as the value of a skipped member
    ErrorKind kept;         // as the keyword list: always rejected, and why
  };
  // Numbers are checked against the grammar only, never converted: any
  // magnitude is fine where skipped, and a number is never a pattern.
  // Skipped strings need not be UTF-8 and may hold any \u escape; kept
  // strings must decode to valid UTF-8 with surrogates in pairs. UTF-16 and
  // a byte-order mark are never JSON white space or a value.
  const Case cases[] = {
      {"i_number_double_huge_neg_exp.json", true, ErrorKind::WrongType},
      {"i_number_huge_exp.json", true, ErrorKind::WrongType},
      {"i_number_neg_int_huge_exp.json", true, ErrorKind::WrongType},
      {"i_number_pos_double_huge_exp.json", true, ErrorKind::WrongType},
      {"i_number_real_neg_overflow.json", true, ErrorKind::WrongType},
      {"i_number_real_pos_overflow.json", true, ErrorKind::WrongType},
      {"i_number_real_underflow.json", true, ErrorKind::WrongType},
      {"i_number_too_big_neg_int.json", true, ErrorKind::WrongType},
      {"i_number_too_big_pos_int.json", true, ErrorKind::WrongType},
      {"i_number_very_big_negative_int.json", true, ErrorKind::WrongType},
      // An object is not a keyword list; its key is a skipped string.
      {"i_object_key_lone_2nd_surrogate.json", true, ErrorKind::WrongType},
      {"i_string_1st_surrogate_but_2nd_missing.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_UTF-16LE_with_BOM.json", false, ErrorKind::UnexpectedByte},
      {"i_string_UTF-8_invalid_sequence.json", true, ErrorKind::InvalidUtf8},
      {"i_string_UTF8_surrogate_U+D800.json", true, ErrorKind::InvalidUtf8},
      {"i_string_incomplete_surrogate_and_escape_valid.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_incomplete_surrogate_pair.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_incomplete_surrogates_escape_valid.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_invalid_lonely_surrogate.json", true, ErrorKind::BadSurrogate},
      {"i_string_invalid_surrogate.json", true, ErrorKind::BadSurrogate},
      {"i_string_invalid_utf-8.json", true, ErrorKind::InvalidUtf8},
      {"i_string_inverted_surrogates_U+1D11E.json", true,
       ErrorKind::BadSurrogate},
      {"i_string_iso_latin_1.json", true, ErrorKind::InvalidUtf8},
      {"i_string_lone_second_surrogate.json", true, ErrorKind::BadSurrogate},
      {"i_string_lone_utf8_continuation_byte.json", true,
       ErrorKind::InvalidUtf8},
      {"i_string_not_in_unicode_range.json", true, ErrorKind::InvalidUtf8},
      {"i_string_overlong_sequence_2_bytes.json", true, ErrorKind::InvalidUtf8},
      {"i_string_overlong_sequence_6_bytes.json", true, ErrorKind::InvalidUtf8},
      {"i_string_overlong_sequence_6_bytes_null.json", true,
       ErrorKind::InvalidUtf8},
      {"i_string_truncated-utf-8.json", true, ErrorKind::InvalidUtf8},
      {"i_string_utf16BE_no_BOM.json", false, ErrorKind::UnexpectedByte},
      {"i_string_utf16LE_no_BOM.json", false, ErrorKind::UnexpectedByte},
      // Skipping has no depth limit; the elements are arrays, not strings.
      {"i_structure_500_nested_arrays.json", true, ErrorKind::WrongType},
      {"i_structure_UTF-8_BOM_empty_object.json", false,
       ErrorKind::UnexpectedByte},
  };
  std::size_t listed = 0;
  for (const auto& [name, bytes] : files) listed += name.starts_with("i_");
  EXPECT_EQ(listed, std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = files.find(c.name);
    ASSERT_NE(found, files.end());
    EXPECT_EQ(std::holds_alternative<ApiResponse>(as_skipped(found->second)),
              c.skipped_accepted);
    const auto kept = as_keywords(found->second);
    ASSERT_TRUE(std::holds_alternative<ReadError>(kept));
    EXPECT_EQ(std::get<ReadError>(kept).kind, c.kept);
  }
}

}  // namespace
}  // namespace vurn::keywords
