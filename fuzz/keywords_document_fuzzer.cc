// Fuzzes the keyword-set document reader. Properties: no crash, leak or
// hang on any body; a document that is accepted, written back out in the
// canonical object form and in the array form, is accepted again with equal
// records. The same bytes are also read as the value of a skipped member, to
// drive the skipping paths with arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "keywords/keywords_document.h"

namespace {

using vurn::keywords::ApiResponse;
using vurn::keywords::read_api_response;

void append_string(std::string& out, const std::string& text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      out += "\\u00";
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string pattern_list(const ApiResponse& response) {
  std::string out = "[";
  for (std::size_t i = 0; i < response.regex.keywords.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_string(out, response.regex.keywords[i]);
  }
  out.push_back(']');
  return out;
}

std::string object_form(const ApiResponse& response) {
  std::string out =
      R"({"regex":{"keywords":)" + pattern_list(response) + R"(,"preprocess":)";
  append_string(out, response.regex.preprocess);
  return out + "}}";
}

std::string array_form(const ApiResponse& response) {
  std::string out = "[[" + pattern_list(response) + ",";
  append_string(out, response.regex.preprocess);
  return out + "]]";
}

void expect_round_trip(const ApiResponse& original, const std::string& text) {
  const auto again = read_api_response(text);
  if (!std::holds_alternative<ApiResponse>(again) ||
      !(std::get<ApiResponse>(again) == original)) {
    std::fprintf(stderr, "round trip failed for: %s\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto result = read_api_response(body);
  if (const auto* response = std::get_if<ApiResponse>(&result)) {
    expect_round_trip(*response, object_form(*response));
    expect_round_trip(*response, array_form(*response));
  }
  std::string skipped = R"({"regex":[[],""],"x":)";
  skipped.append(body);
  skipped.push_back('}');
  (void)read_api_response(skipped);
  return 0;
}
