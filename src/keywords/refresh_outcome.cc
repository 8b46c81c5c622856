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
      break;
  }
  return {VurnError::CacheRefreshError, std::nullopt};
}

VurnError classify_body_failure(const http::BodyStream& body) {
  return body.timed_out() ? VurnError::CacheRefreshError : DOCUMENT_FAILURE;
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
         ", status_text: " + answer.reason +
         ", url: " + redact_userinfo(answer.url) + "])";
}

}  // namespace vurn::keywords
