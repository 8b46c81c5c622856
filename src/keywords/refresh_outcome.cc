#include "keywords/refresh_outcome.h"

namespace vurn::keywords {

ClassifiedFailure classify(const http::Failure& failure) {
  switch (failure.kind) {
    case http::FailureKind::InvalidUrl:
      return {VurnError::InvalidUrl, std::nullopt};
    case http::FailureKind::Status:
      if (failure.answer.has_value()) {
        if (failure.answer->status == 403)
          return {VurnError::InvalidCredentials, std::nullopt};
        return {VurnError::CacheRefreshError, status_report(*failure.answer)};
      }
      return {VurnError::CacheRefreshError, std::nullopt};
    case http::FailureKind::UnsupportedScheme:
    case http::FailureKind::Resolve:
    case http::FailureKind::Connect:
    case http::FailureKind::Tls:
    case http::FailureKind::Io:
    case http::FailureKind::Timeout:
    case http::FailureKind::TooManyRedirects:
    case http::FailureKind::MalformedAnswer:
    case http::FailureKind::HeadTooLarge:
    case http::FailureKind::DeadlinePassed:
      break;
  }
  return {VurnError::CacheRefreshError, std::nullopt};
}

VurnError classify_body_failure(const http::BodyStream& body) {
  switch (body.failure_kind()) {
    case http::BodyStream::FailureKind::Stalled:
    case http::BodyStream::FailureKind::DeadlinePassed:
      return VurnError::CacheRefreshError;
    case http::BodyStream::FailureKind::None:
    case http::BodyStream::FailureKind::Broken:
    case http::BodyStream::FailureKind::TooLarge:
      break;
  }
  return DOCUMENT_FAILURE;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    }
  }
  return out;
}

std::string loading_line(std::string_view key) {
  return "[vurn-keywords] Loading cache for '" + escape_controls(key) + "'\n";
}

std::string redact_userinfo(std::string_view url) {
  // A serialized URL carries user-info only as "scheme://user:pass@host...",
  // and its user name and password are percent-encoded, so the first "@"
  // before the path, query or fragment ends the user-info.
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  const std::size_t start = authority + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::size_t at = url.substr(0, end).find('@', start);
  if (at == std::string_view::npos) return std::string(url);
  std::string redacted(url.substr(0, start));
  redacted += "***";
  redacted += url.substr(at);
  return redacted;
}

std::string status_report(const http::Answer& answer) {
  const std::string code = std::to_string(answer.status);
  return "Status(" + code + ", Response[status: " + code +
         ", status_text: " + escape_controls(answer.reason) +
         ", url: " + escape_controls(redact_userinfo(answer.url)) + "])";
}

}  // namespace vurn::keywords
