#include "keywords/failure_detail.h"

#include "keywords/refresh_outcome.h"

namespace vurn::keywords {
namespace {

const char* what_is_wrong(json::ErrorKind kind) {
  switch (kind) {
    case json::ErrorKind::UnexpectedEnd:
      return "the text ends early";
    case json::ErrorKind::UnexpectedByte:
      return "unexpected byte";
    case json::ErrorKind::TrailingBytes:
      return "bytes after the document";
    case json::ErrorKind::BadEscape:
      return "invalid escape";
    case json::ErrorKind::BadSurrogate:
      return "unpaired surrogate";
    case json::ErrorKind::ControlCharacter:
      return "control character in a string";
    case json::ErrorKind::InvalidUtf8:
      return "a string is not valid UTF-8";
    case json::ErrorKind::BadNumber:
      return "invalid number";
    case json::ErrorKind::WrongType:
      return "a value of the wrong type";
    case json::ErrorKind::MissingMember:
      return "a member is missing";
    case json::ErrorKind::DuplicateMember:
      return "a member is given twice";
    case json::ErrorKind::WrongLength:
      return "a record has the wrong number of elements";
    case json::ErrorKind::StreamFailure:
      return "the body could not be read";
  }
  return "rejected";
}

}  // namespace

std::string describe_failure(const http::Failure& failure) {
  if (failure.kind != http::FailureKind::Status || !failure.answer) {
    return failure.message;
  }
  const std::string& url = failure.answer->url;
  // The query only names the set, which the caller already knows.
  const std::string endpoint = url.substr(0, url.find_first_of("?#"));
  return "status " + std::to_string(failure.answer->status) + " from " +
         redact_userinfo(endpoint);
}

std::string describe_document_error(const json::ReadError& error) {
  return std::string("not a keyword-set document: ") +
         what_is_wrong(error.kind) + " at byte " + std::to_string(error.offset);
}

std::string describe_invalid_pattern(const regex::CheckResult& result) {
  if (!result.keyword) return "preprocess pattern: " + result.error;
  return "keyword " + std::to_string(*result.keyword) + ": " + result.error;
}

}  // namespace vurn::keywords
