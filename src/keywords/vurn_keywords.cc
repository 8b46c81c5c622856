#include "keywords/vurn_keywords.h"

#include <cstdio>
#include <variant>

#include "keywords/cache_control.h"
#include "keywords/cache_key.h"
#include "keywords/keywords_document.h"
#include "keywords/refresh_outcome.h"
#include "lib/fault.h"

namespace vurn::keywords {
namespace {

// One line in one call; a stream that is closed or failing is not an error
// of the check, so the result is ignored.
void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Reads the whole body; empty when the stream fails.
std::optional<std::string> read_body(http::BodyStream& body) {
  std::string bytes;
  while (true) {
    switch (body.read(bytes)) {
      case http::BodyStream::Read::Data:
        break;
      case http::BodyStream::Read::End:
        return bytes;
      case http::BodyStream::Read::Failure:
        return std::nullopt;
    }
  }
}

}  // namespace

Environment process_environment() {
  Environment environment;
  environment.write_stderr = [](std::string_view line) {
    write_line(stderr, line);
  };
  environment.write_stdout = [](std::string_view line) {
    write_line(stdout, line);
  };
  return environment;
}

VurnKeywords::VurnKeywords(std::string endpoint, Environment env)
    : url(std::move(endpoint)), environment(std::move(env)) {}

VurnResult<bool> VurnKeywords::verify(std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version) {
  const std::string key = cache_key(filter, version);
  // A set that is already stale right after its own refresh (a lifetime of
  // zero, or a very slow answer) is still used for the check that loaded it:
  // one exchange per check, never a loop of refreshes.
  bool refreshed = false;
  while (true) {
    const auto entry = keywords.find(key);
    if (entry != keywords.end() &&
        (refreshed || environment.clock() < entry->second.expires_at)) {
      const regex::CheckResult result = entry->second.compiled->check(input);
      switch (result.kind) {
        case regex::CheckResult::Kind::Match:
          return true;
        case regex::CheckResult::Kind::NoMatch:
          return false;
        case regex::CheckResult::Kind::InvalidPattern:
          lib::report_fault("Invalid pattern: " + result.error);
          return VurnError::InvalidPattern;
      }
    }
    if (auto loaded = load_cache(filter, version); !loaded.has_value())
      return loaded.error();
    refreshed = true;
  }
}

VurnResult<void> VurnKeywords::load_cache(
    std::string_view filter, std::optional<std::string_view> version) {
  const std::string key = cache_key(filter, version);
  environment.write_stderr("[vurn-keywords] Loading cache for '" + key + "'\n");

  http::Request request{url, {{"filter", filter}}};
  if (version.has_value()) request.query.emplace_back("version", *version);
  http::Outcome outcome = environment.fetch(request);

  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    ClassifiedFailure classified = classify(*failure);
    if (classified.status_report)
      environment.write_stdout(*classified.status_report + "\n");
    return classified.error;
  }
  http::Answer& answer = std::get<http::Answer>(outcome);

  const std::uint64_t lifetime =
      lifetime_seconds(answer.header("cache-control"));
  const std::optional<std::string> body = read_body(*answer.body);
  if (!body.has_value()) return DOCUMENT_FAILURE;
  auto document = read_api_response(*body);
  if (!std::holds_alternative<ApiResponse>(document)) return DOCUMENT_FAILURE;
  Keywords set = std::move(std::get<ApiResponse>(document).regex);

  const WallTime expires_at =
      add_seconds_saturating(environment.clock(), lifetime);
  auto compiled =
      std::make_shared<const regex::KeywordSet>(set.preprocess, set.keywords);
  keywords.insert_or_assign(
      key, KeywordsCache{expires_at, std::move(set), std::move(compiled)});
  return {};
}

}  // namespace vurn::keywords
