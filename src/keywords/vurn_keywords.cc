#include "keywords/vurn_keywords.h"

#include <cstdio>
#include <variant>

#include "base/fault.h"
#include "base/last_failure.h"
#include "keywords/cache_control.h"
#include "keywords/cache_key.h"
#include "keywords/failure_detail.h"
#include "keywords/keywords_document.h"
#include "keywords/refresh_outcome.h"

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

// The entries one thread has used, for one checker at one generation.
struct ThreadView {
  std::uint64_t owner = 0;
  std::uint64_t generation = 0;
  std::unordered_map<std::string, std::shared_ptr<const KeywordsCache>> entries;
};

thread_local ThreadView THREAD_VIEW;

// The one place a pattern that does not compile is reported, whichever
// operation met it: the fault line, and the calling thread's last-failure
// text.
VurnError report_invalid_pattern(const regex::CheckResult& result) {
  base::report_fault("Invalid pattern: " + result.error);
  base::set_last_failure(describe_invalid_pattern(result));
  return VurnError::InvalidPattern;
}

std::uint64_t next_checker_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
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
    : id(next_checker_id()),
      url(std::move(endpoint)),
      environment(std::move(env)) {}

const VurnKeywords::Entry& VurnKeywords::thread_view(
    const std::string& key) const {
  ThreadView& view = THREAD_VIEW;
  const std::uint64_t now = generation.load(std::memory_order_acquire);
  if (view.owner != id || view.generation != now) {
    view.entries.clear();
    view.owner = id;
    view.generation = now;
  }
  auto [it, inserted] = view.entries.try_emplace(key);
  if (inserted) it->second = find(key).second;
  return it->second;
}

VurnKeywords::Entry VurnKeywords::current(const Slot& slot) const {
  std::shared_lock<std::shared_mutex> read(map_lock);
  return slot.cache;
}

std::pair<VurnKeywords::Slot*, VurnKeywords::Entry> VurnKeywords::find(
    const std::string& key) const {
  std::shared_lock<std::shared_mutex> read(map_lock);
  const auto found = keywords.find(key);
  if (found == keywords.end()) return {nullptr, nullptr};
  return {found->second.get(), found->second->cache};
}

VurnKeywords::Slot& VurnKeywords::slot_for(const std::string& key) {
  {
    std::shared_lock<std::shared_mutex> read(map_lock);
    if (const auto found = keywords.find(key); found != keywords.end())
      return *found->second;
  }
  std::unique_lock<std::shared_mutex> write(map_lock);
  auto& slot = keywords[key];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

bool VurnKeywords::is_fresh(const Entry& entry) const {
  // An entry whose expiry equals the current time is already stale.
  return entry != nullptr && environment.clock() < entry->expires_at;
}

VurnResult<bool> VurnKeywords::match(const KeywordsCache& entry,
                                     std::string_view input) {
  const regex::CheckResult result = entry.compiled->check(input);
  switch (result.kind) {
    case regex::CheckResult::Kind::Match:
      return true;
    case regex::CheckResult::Kind::NoMatch:
      return false;
    case regex::CheckResult::Kind::InvalidPattern:
      break;
  }
  return report_invalid_pattern(result);
}

template <class Use>
auto VurnKeywords::with_fresh_entry(std::string_view filter,
                                    std::optional<std::string_view> version,
                                    Use&& use)
    -> decltype(use(std::declval<const KeywordsCache&>())) {
  const std::string key = cache_key(filter, version);
  if (const Entry& viewed = thread_view(key); is_fresh(viewed)) {
    return use(*viewed);  // the hot path: no lock, no shared write
  }

  Slot& slot = slot_for(key);
  std::unique_lock<std::mutex> refreshing(slot.refresh);
  // A refresh of this key may have finished while we waited for its lock.
  if (Entry entry = current(slot); is_fresh(entry)) {
    refreshing.unlock();
    return use(*entry);
  }
  VurnResult<Entry> loaded = refresh(slot, key, filter, version);
  refreshing.unlock();
  if (!loaded.has_value()) return loaded.error();
  // Used even if it is already stale (a lifetime of zero, or a very slow
  // answer): one exchange per check, never a loop of refreshes.
  return use(*loaded.value());
}

VurnResult<bool> VurnKeywords::verify(std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version) {
  return with_fresh_entry(filter, version, [&](const KeywordsCache& entry) {
    return match(entry, input);
  });
}

VurnResult<std::optional<Hit>> VurnKeywords::find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  return with_fresh_entry(
      filter, version,
      [&](const KeywordsCache& entry) -> VurnResult<std::optional<Hit>> {
        regex::Span span{0, 0};
        const regex::CheckResult result = entry.compiled->find(input, span);
        switch (result.kind) {
          case regex::CheckResult::Kind::Match: {
            const std::size_t index = result.keyword.value_or(0);
            return std::optional<Hit>(Hit{index, span.begin, span.end,
                                          entry.keywords.keywords[index]});
          }
          case regex::CheckResult::Kind::NoMatch:
            return std::optional<Hit>();
          case regex::CheckResult::Kind::InvalidPattern:
            break;
        }
        return report_invalid_pattern(result);
      });
}

VurnResult<void> VurnKeywords::preload(
    std::string_view filter, std::optional<std::string_view> version) {
  return with_fresh_entry(filter, version,
                          [&](const KeywordsCache& entry) -> VurnResult<void> {
                            if (const auto broken = entry.compiled->prepare()) {
                              return report_invalid_pattern(*broken);
                            }
                            return {};
                          });
}

VurnResult<void> VurnKeywords::load_cache(
    std::string_view filter, std::optional<std::string_view> version) {
  const std::string key = cache_key(filter, version);
  Slot& slot = slot_for(key);
  std::lock_guard<std::mutex> refreshing(slot.refresh);
  VurnResult<Entry> loaded = refresh(slot, key, filter, version);
  if (!loaded.has_value()) return loaded.error();
  return {};
}

VurnResult<VurnKeywords::Entry> VurnKeywords::refresh(
    Slot& slot, const std::string& key, std::string_view filter,
    std::optional<std::string_view> version) {
  environment.write_stderr("[vurn-keywords] Loading cache for '" + key + "'\n");

  http::Request request{url, {{"filter", filter}}};
  if (version.has_value()) request.query.emplace_back("version", *version);
  http::Outcome outcome = environment.fetch(request);

  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    base::set_last_failure(describe_failure(*failure));
    ClassifiedFailure classified = classify(*failure);
    if (classified.status_report)
      environment.write_stdout(*classified.status_report + "\n");
    return classified.error;
  }
  http::Answer& answer = std::get<http::Answer>(outcome);

  const std::uint64_t lifetime =
      lifetime_seconds(answer.header("cache-control"));
  const std::optional<std::string> body = read_body(*answer.body);
  if (!body.has_value()) {
    base::set_last_failure(answer.body->failure_detail());
    return classify_body_failure(*answer.body);
  }
  auto document = read_api_response(*body);
  if (const auto* rejected = std::get_if<json::ReadError>(&document)) {
    base::set_last_failure(describe_document_error(*rejected));
    return DOCUMENT_FAILURE;
  }
  Keywords set = std::move(std::get<ApiResponse>(document).regex);

  const WallTime expires_at =
      add_seconds_saturating(environment.clock(), lifetime);
  auto compiled =
      std::make_shared<const regex::KeywordSet>(set.preprocess, set.keywords);
  auto entry = std::make_shared<const KeywordsCache>(
      KeywordsCache{expires_at, std::move(set), std::move(compiled)});
  {
    std::unique_lock<std::shared_mutex> write(map_lock);
    slot.cache = entry;
  }
  generation.fetch_add(1, std::memory_order_release);  // thread views renew
  return Entry(entry);
}

}  // namespace vurn::keywords
