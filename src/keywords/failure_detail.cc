/*
 * Turns failed exchanges, rejected documents and patterns that do not compile into one-line texts.
 * describe_failure builds a status line from the answer that carried the error status, using
 * endpoint_of to cut the query and fragment and mask credentials. describe_document_error names
 * the member for a missing or duplicate member, otherwise maps the error kind to a phrase through
 * what_is_wrong, and then appends the byte offset.
 */
#include "keywords/failure_detail.h"

#include "keywords/refresh_outcome.h"

namespace vurn::keywords {
namespace {

// The phrase follows "not a keyword-set document: ". The ByteOrderMark phrase ends in a comma
// because " at byte 0" comes next.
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
    case json::ErrorKind::ByteOrderMark:
      return "a UTF-8 byte-order mark (EF BB BF), which JSON does not allow,";
  }
  // Reached only for a value outside the listed enumerators, since every case returns.
  return "rejected";
}

}  // namespace

// The URL without its query and fragment (the query only names the set,
// which the caller already knows), credentials masked.
std::string endpoint_of(const std::string& url) {
  // find_first_of gives npos when there is neither '?' nor '#', and substr then keeps the whole
  // URL.
  return redact_userinfo(url.substr(0, url.find_first_of("?#")));
}

std::string describe_failure(const http::Failure& failure) {
  // Only an error status with its answer attached gets the built text; any other failure uses the
  // transport's message as it stands.
  if (failure.kind != http::FailureKind::Status || !failure.answer) {
    return failure.message;
  }
  const http::Answer& answer = *failure.answer;
  std::string text = "status " + std::to_string(answer.status) + " from " +
                     endpoint_of(answer.url);
  if (!answer.redirected_from.empty()) {
    text += " after a redirect from " + endpoint_of(answer.redirected_from);
  }
  if (answer.credentials_dropped) {
    text += "; an absolute Location without credentials drops them";
  }
  if (answer.status == 403) {
    // Servers answer 403 both for refused credentials and for a file they
    // cannot read; only the operator can tell which.
    text +=
        "; the service refused the credentials or could not serve the "
        "set's file";
  }
  return text;
}

std::string describe_document_error(const json::ReadError& error) {
  std::string text = std::string("not a keyword-set document: ");
  if (error.kind == json::ErrorKind::MissingMember && !error.member.empty()) {
    text += "the member \"" + std::string(error.member) + "\" is missing";
  } else if (error.kind == json::ErrorKind::DuplicateMember &&
             !error.member.empty()) {
    text += "the member \"" + std::string(error.member) + "\" is given twice";
  } else {
    text += what_is_wrong(error.kind);
  }
  text += " at byte " + std::to_string(error.offset);
  // Missing and duplicate members are already named before the offset, so only other kinds add the
  // member after it, as in "invalid number at byte 40 in the member \"keywords\"".
  if (!error.member.empty() && error.kind != json::ErrorKind::MissingMember &&
      error.kind != json::ErrorKind::DuplicateMember) {
    text += " in the member \"" + std::string(error.member) + "\"";
  }
  return text;
}

std::string describe_invalid_pattern(const regex::CheckResult& result) {
  // Without a keyword index, the fault lies in the preprocess pattern.
  if (!result.keyword) return "preprocess pattern: " + result.error;
  return "keyword " + std::to_string(*result.keyword) + ": " + result.error;
}

}  // namespace vurn::keywords
