// The keyword-set document on top of the JSON token reader.
//
// Both records (ApiResponse and Keywords) may be written as an object or as
// an array, chosen independently at each level:
// - object form: members in any order, names compared byte for byte after
//   decoding; each of the record's own members exactly once (a repeat is
//   rejected even with an equal value); members of other names are skipped,
//   any number of times, but must still be well-formed JSON;
// - array form: the record's members by position, exactly as many as it has.
// `regex` holds a record, `keywords` an array of strings, `preprocess` a
// string; null or any other type is rejected. Kept strings must decode to
// valid UTF-8; skipped strings need not.
#include "keywords/keywords_document.h"

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "json/reader.h"

namespace vurn::keywords {
namespace {

using json::ErrorKind;

// True for the first byte of any JSON value.
bool starts_value(char c) noexcept {
  switch (c) {
    case '{':
    case '[':
    case '"':
    case 't':
    case 'f':
    case 'n':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view body) : reader(body) {}

  bool read(ApiResponse& response) {
    return read_response(response) && reader.finish();
  }

  const json::ReadError& error() const { return reader.error(); }

 private:
  // Fails for a value of the wrong type at the next token: WrongType when
  // some JSON value starts there, UnexpectedByte otherwise.
  bool wrong_value(char next) {
    return reader.fail(
        starts_value(next) ? ErrorKind::WrongType : ErrorKind::UnexpectedByte,
        reader.offset());
  }

  // Reads a record with the members `names`, in object or array form;
  // `read_member(i)` reads the value of member i.
  template <std::size_t N, typename ReadMember>
  bool read_record(const std::array<std::string_view, N>& names,
                   ReadMember read_member) {
    char next = 0;
    if (!reader.peek(next)) return false;
    if (next == '{') return read_object(names, read_member);
    if (next == '[') return read_array(names, read_member);
    return wrong_value(next);
  }

  template <std::size_t N, typename ReadMember>
  bool read_object(const std::array<std::string_view, N>& names,
                   ReadMember read_member) {
    if (!reader.consume('{')) return false;
    std::bitset<N> seen;
    char next = 0;
    if (!reader.peek(next)) return false;
    if (next != '}') {
      while (true) {
        const std::size_t name_offset = reader.offset();
        if (!reader.read_string(name) || !reader.consume(':')) return false;
        std::size_t index = 0;
        while (index < N && names[index] != name) ++index;
        if (index == N) {
          if (!reader.skip_value()) return false;
        } else {
          if (seen[index]) {
            reader.fail(ErrorKind::DuplicateMember, name_offset);
            reader.name_member(names[index]);
            return false;
          }
          seen[index] = true;
          if (!read_member(index)) {
            reader.name_member(names[index]);
            return false;
          }
        }
        if (!reader.peek(next)) return false;
        if (next == '}') break;
        if (!reader.consume(',')) return false;
      }
    }
    if (!seen.all()) {
      std::size_t missing = 0;
      while (seen[missing]) ++missing;
      reader.fail(ErrorKind::MissingMember, reader.offset());
      reader.name_member(names[missing]);
      return false;
    }
    return reader.consume('}');
  }

  template <std::size_t N, typename ReadMember>
  bool read_array(const std::array<std::string_view, N>& names,
                  ReadMember read_member) {
    if (!reader.consume('[')) return false;
    char next = 0;
    for (std::size_t index = 0; index < N; ++index) {
      if (!reader.peek(next)) return false;
      if (next == ']') {
        reader.fail(ErrorKind::WrongLength, reader.offset());
        reader.name_member(names[index]);
        return false;
      }
      if (index > 0 && !reader.consume(',')) return false;
      if (!read_member(index)) {
        reader.name_member(names[index]);
        return false;
      }
    }
    if (!reader.peek(next)) return false;
    if (next == ',') {
      // More elements than the record has; a comma right before the
      // bracket is a syntax fault instead.
      const std::size_t comma = reader.offset();
      if (!reader.consume(',') || !reader.peek(next)) return false;
      if (next == ']')
        return reader.fail(ErrorKind::UnexpectedByte, reader.offset());
      return reader.fail(ErrorKind::WrongLength, comma);
    }
    return reader.consume(']');
  }

  bool read_response(ApiResponse& response) {
    static constexpr std::array<std::string_view, 1> NAMES = {"regex"};
    return read_record(
        NAMES, [&](std::size_t) { return read_keywords(response.regex); });
  }

  bool read_keywords(Keywords& keywords) {
    static constexpr std::array<std::string_view, 2> NAMES = {"keywords",
                                                              "preprocess"};
    return read_record(NAMES, [&](std::size_t index) {
      return index == 0 ? read_pattern_list(keywords.keywords)
                        : read_text(keywords.preprocess);
    });
  }

  bool read_pattern_list(std::vector<std::string>& patterns) {
    char next = 0;
    if (!reader.peek(next)) return false;
    if (next != '[') return wrong_value(next);
    if (!reader.consume('[') || !reader.peek(next)) return false;
    if (next == ']') return reader.consume(']');
    while (true) {
      if (!read_text(patterns.emplace_back())) return false;
      if (!reader.peek(next)) return false;
      if (next == ']') return reader.consume(']');
      if (!reader.consume(',')) return false;
    }
  }

  bool read_text(std::string& out) {
    char next = 0;
    if (!reader.peek(next)) return false;
    if (next != '"') return wrong_value(next);
    return reader.read_string(out);
  }

  json::Reader reader;
  std::string name;  // the member name being compared, reused
};

}  // namespace

std::variant<ApiResponse, json::ReadError> read_api_response(
    std::string_view body) {
  DocumentReader reader(body);
  ApiResponse response;
  if (!reader.read(response)) return reader.error();
  return response;
}

}  // namespace vurn::keywords
