#include "keywords/vurn_keywords.h"

#include <cstdio>
#include <new>
#include <string>
#include <variant>

#include "base/fault.h"
#include "base/last_failure.h"
#include "keywords/cache_control.h"
#include "keywords/cache_key.h"
#include "keywords/failure_detail.h"
#include "keywords/fork_registry.h"
#include "keywords/keywords_document.h"
#include "keywords/refresh_memory.h"
#include "keywords/refresh_outcome.h"

namespace vurn::keywords {
namespace {

// One line in one call; a stream that is closed or failing is not an error
// of the check, so the result is ignored.
void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Reads the whole body; empty when the stream fails, or when the body grows
// large and no place for a large refresh comes free before `deadline`
// (then `no_room` is set).
std::optional<std::string> read_body(http::BodyStream& body,
                                     LargeRefreshPlace& place,
                                     LargeRefreshes::Clock::time_point deadline,
                                     bool& no_room) {
  std::string bytes;
  while (true) {
    switch (body.read(bytes)) {
      case http::BodyStream::Read::Data:
        if (!place.allows(bytes.capacity(), deadline)) {
          no_room = true;
          return std::nullopt;
        }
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
  using Entries = std::unordered_map<std::string, ViewedEntry>;
  std::uint64_t owner = 0;
  std::uint64_t generation = 0;
  Entries entries;
  // The entry of the last check, which the next one most often asks for
  // again: compared with its arguments, so it needs no key and no hash.
  // Points into `entries`, whose nodes stay put until they are cleared.
  const Entries::value_type* last = nullptr;
};

bool is_system_clock(const std::function<WallTime()>& clock) {
  const auto* target = clock.target<WallTime (*)()>();
  return target != nullptr && *target == &system_now;
}

thread_local ThreadView THREAD_VIEW;

// The one place a pattern that does not compile is reported, whichever
// operation met it: the fault line, and the calling thread's last-failure
// text.
// Every InvalidPattern answer goes through here: the fault line once per
// stored set, the calling thread's failure text every time.
VurnError report_invalid_pattern(const KeywordsCache& entry,
                                 const regex::CheckResult& result) {
  report_pattern_fault_once(entry, result.error);
  try {
    base::set_last_failure(describe_invalid_pattern(result));
  } catch (...) {
    // Out of memory for the text: the entry point names the error instead.
  }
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
      environment(std::move(env)),
      system_clock(is_system_clock(environment.clock)) {
  register_for_fork(this);
}

VurnKeywords::~VurnKeywords() { unregister_for_fork(this); }

void VurnKeywords::before_fork() { map_lock.lock(); }

void VurnKeywords::after_fork_in_parent() { map_lock.unlock(); }

void VurnKeywords::after_fork_in_child() {
  for (auto& [key, slot] : keywords) {
    // Threads of the parent may have held the lock or waited on it; none of
    // them is here. The round they ran is dropped, not finished.
    new (&slot->lock) std::mutex();
    new (&slot->finished) std::condition_variable();
    new (&slot->figures_lock) std::mutex();
    slot->running.reset();
  }
  // Locked by the parent's thread before the fork; the child's copy of that
  // thread has another thread id, which a reader-writer lock's unlock would
  // misread, so the lock is made afresh instead.
  new (&map_lock) std::shared_mutex();
}

const ViewedEntry& VurnKeywords::thread_view(
    std::string_view filter, std::optional<std::string_view> version) const {
  ThreadView& view = THREAD_VIEW;
  const std::uint64_t now = generation.load(std::memory_order_acquire);
  if (view.owner != id || view.generation != now) {
    view.last = nullptr;
    view.entries.clear();
    view.owner = id;
    view.generation = now;
  } else if (view.last != nullptr &&
             is_cache_key(view.last->first, filter, version)) {
    return view.last->second;
  }
  auto [it, inserted] = view.entries.try_emplace(cache_key(filter, version));
  if (inserted) {
    auto [slot, entry] = find(it->first);
    it->second.entry = std::move(entry);
    if (slot != nullptr && environment.count_checks)
      it->second.counts = &counts_for(*slot);
  }
  view.last = &*it;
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

VurnKeywords::Slot& VurnKeywords::slot_for(
    const std::string& key, std::string_view filter,
    std::optional<std::string_view> version) {
  {
    std::shared_lock<std::shared_mutex> read(map_lock);
    if (const auto found = keywords.find(key); found != keywords.end())
      return *found->second;
  }
  auto made = std::make_unique<Slot>();
  made->filter = filter;
  if (version.has_value()) made->version.emplace(*version);
  std::unique_lock<std::shared_mutex> write(map_lock);
  auto& slot = keywords[key];
  if (!slot) slot = std::move(made);
  return *slot;
}

CheckCounts& VurnKeywords::counts_for(Slot& slot) {
  const std::size_t number = thread_number();
  std::lock_guard<std::mutex> hold(slot.figures_lock);
  if (slot.counts.size() <= number) slot.counts.resize(number + 1);
  auto& counts = slot.counts[number];
  if (!counts) counts = std::make_unique<CheckCounts>();
  return *counts;
}

void VurnKeywords::record_refresh(Slot& slot, const VurnResult<Entry>& outcome,
                                  const std::string& failure) noexcept {
  std::lock_guard<std::mutex> hold(slot.figures_lock);
  if (outcome.has_value()) {
    ++slot.refreshes_succeeded;
    return;
  }
  ++slot.refreshes_failed;
  try {
    slot.last_failure_at = environment.clock();
    slot.last_failure =
        failure.empty() ? std::string(to_string(outcome.error())) : failure;
  } catch (...) {
    slot.last_failure.clear();  // out of memory: the count still tells
  }
}

std::vector<SetRecord> VurnKeywords::sets() const {
  // The slots first, under the map's lock alone; then each slot's figures
  // under its own lock. Slots are never removed, so the pointers stay good.
  std::vector<const Slot*> slots;
  {
    std::shared_lock<std::shared_mutex> read(map_lock);
    slots.reserve(keywords.size());
    for (const auto& [key, slot] : keywords) slots.push_back(slot.get());
  }
  std::vector<SetRecord> records;
  records.reserve(slots.size());
  for (const Slot* slot : slots) {
    SetRecord& record = records.emplace_back();
    record.filter = slot->filter;
    record.version = slot->version;
    if (const Entry entry = current(*slot)) {
      record.stored = true;
      record.fresh = is_fresh(entry);
      record.expires_at = entry->expires_at;
      record.keyword_count = entry->keywords.keywords.size();
      std::size_t bytes = sizeof(KeywordsCache) + sizeof(regex::KeywordSet) +
                          entry->keywords.preprocess.capacity();
      for (const std::string& keyword : entry->keywords.keywords)
        bytes += sizeof(std::string) + keyword.capacity();
      record.memory_bytes = bytes;
    }
    std::lock_guard<std::mutex> hold(slot->figures_lock);
    record.refreshes_succeeded = slot->refreshes_succeeded;
    record.refreshes_failed = slot->refreshes_failed;
    record.last_failure = slot->last_failure;
    record.last_failure_at = slot->last_failure_at;
    for (const auto& counts : slot->counts) {
      if (!counts) continue;
      record.checks += counts->checks.load(std::memory_order_relaxed);
      record.matches += counts->matches.load(std::memory_order_relaxed);
    }
  }
  return records;
}

bool VurnKeywords::is_fresh(const Entry& entry) const {
  // An entry whose expiry equals the current time is already stale.
  if (entry == nullptr) return false;
  if (system_clock) return system_clock_before(entry->expires_at);
  return environment.clock() < entry->expires_at;
}

void report_pattern_fault_once(const KeywordsCache& entry,
                               std::string_view error) {
  if (entry.pattern_fault_reported.exchange(true, std::memory_order_relaxed))
    return;
  std::string message;
  try {
    message = "Invalid pattern: ";
    message += error;
  } catch (...) {
    message.clear();  // out of memory: the short form below still goes out
  }
  base::report_fault(message.empty() ? std::string_view("Invalid pattern")
                                     : std::string_view(message));
}

namespace {

// Runs `use` on a stored set's compiled patterns. Compiling and matching
// turn their own failures into results; what can still escape is out of
// memory while planning the search or matching, which answers InvalidPattern
// with a fault line for this call alone: the next call tries again.
template <class Use>
auto using_patterns(Use&& use) -> VurnResult<decltype(use())> {
  try {
    return use();
  } catch (const std::bad_alloc&) {
    base::report_fault("Out of memory while compiling or matching");
    base::set_last_failure("out of memory while compiling or matching");
  } catch (...) {
    base::report_fault("Matching failed");
    base::set_last_failure("matching failed");
  }
  return VurnError::InvalidPattern;
}

}  // namespace

VurnResult<bool> VurnKeywords::match(const KeywordsCache& entry,
                                     std::string_view input) {
  const VurnResult<regex::CheckResult> checked =
      using_patterns([&] { return entry.compiled->check(input); });
  if (!checked.has_value()) return checked.error();
  const regex::CheckResult& result = checked.value();
  switch (result.kind) {
    case regex::CheckResult::Kind::Match:
      return true;
    case regex::CheckResult::Kind::NoMatch:
      return false;
    case regex::CheckResult::Kind::InvalidPattern:
      break;
  }
  return report_invalid_pattern(entry, result);
}

template <class Use>
auto VurnKeywords::with_fresh_entry(std::string_view filter,
                                    std::optional<std::string_view> version,
                                    Use&& use)
    -> decltype(use(std::declval<const KeywordsCache&>(),
                    static_cast<CheckCounts*>(nullptr))) {
  if (const ViewedEntry& viewed = thread_view(filter, version);
      is_fresh(viewed.entry)) {
    // The hot path: no lock, no write another thread's checks make.
    return use(*viewed.entry, viewed.counts);
  }
  const std::string key = cache_key(filter, version);
  VurnResult<Entry> loaded = shared_refresh(key, filter, version, true);
  if (!loaded.has_value()) return loaded.error();
  CheckCounts* counts = environment.count_checks
                            ? &counts_for(slot_for(key, filter, version))
                            : nullptr;
  // Used even if it is already stale (a lifetime of zero, or a very slow
  // answer): one exchange for this check and those that waited for it, never
  // a loop of refreshes.
  return use(*loaded.value(), counts);
}

VurnResult<bool> VurnKeywords::verify(std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version) {
  return with_fresh_entry(
      filter, version, [&](const KeywordsCache& entry, CheckCounts* counts) {
        VurnResult<bool> matched = match(entry, input);
        if (counts != nullptr)
          counts->add(matched.has_value() && matched.value());
        return matched;
      });
}

VurnResult<std::optional<Hit>> VurnKeywords::find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  return with_fresh_entry(
      filter, version,
      [&](const KeywordsCache& entry,
          CheckCounts* counts) -> VurnResult<std::optional<Hit>> {
        regex::Span span{0, 0};
        const VurnResult<regex::CheckResult> checked =
            using_patterns([&] { return entry.compiled->find(input, span); });
        if (counts != nullptr) {
          counts->add(checked.has_value() &&
                      checked.value().kind == regex::CheckResult::Kind::Match);
        }
        if (!checked.has_value()) return checked.error();
        const regex::CheckResult& result = checked.value();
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
        return report_invalid_pattern(entry, result);
      });
}

VurnResult<void> VurnKeywords::preload(
    std::string_view filter, std::optional<std::string_view> version) {
  return with_fresh_entry(
      filter, version,
      [&](const KeywordsCache& entry, CheckCounts*) -> VurnResult<void> {
        const auto prepared =
            using_patterns([&] { return entry.compiled->prepare(); });
        if (!prepared.has_value()) return prepared.error();
        if (const auto& broken = prepared.value()) {
          return report_invalid_pattern(entry, *broken);
        }
        return {};
      });
}

VurnResult<void> VurnKeywords::load_cache(
    std::string_view filter, std::optional<std::string_view> version) {
  const std::string key = cache_key(filter, version);
  VurnResult<Entry> loaded = shared_refresh(key, filter, version, false);
  if (!loaded.has_value()) return loaded.error();
  return {};
}

VurnResult<VurnKeywords::Entry> VurnKeywords::shared_refresh(
    const std::string& key, std::string_view filter,
    std::optional<std::string_view> version, bool reuse_fresh) {
  Slot& slot = slot_for(key, filter, version);
  std::unique_lock<std::mutex> lock(slot.lock);
  if (const std::shared_ptr<Round> round = slot.running) {
    if (environment.on_wait_for_refresh) environment.on_wait_for_refresh();
    slot.finished.wait(lock, [&] { return round->done; });
    if (!round->outcome.has_value()) base::set_last_failure(round->failure);
    return round->outcome;
  }
  // A refresh of this key may have finished since this check looked.
  if (reuse_fresh) {
    if (Entry entry = current(slot); is_fresh(entry)) return entry;
  }
  const auto round = std::make_shared<Round>();
  slot.running = round;
  lock.unlock();
  // Nothing below throws, so the waiters are always released.
  VurnResult<Entry> outcome = refresh(slot, key, filter, version);
  std::string failure;
  if (!outcome.has_value()) {
    try {
      failure = base::last_failure();
    } catch (...) {
      // Out of memory: the waiters fall back to the error's name.
    }
  }
  record_refresh(slot, outcome, failure);
  lock.lock();
  round->outcome = outcome;
  round->failure = std::move(failure);
  round->done = true;
  slot.running.reset();
  lock.unlock();
  slot.finished.notify_all();
  return outcome;
}

VurnResult<VurnKeywords::Entry> VurnKeywords::refresh(
    Slot& slot, const std::string& key, std::string_view filter,
    std::optional<std::string_view> version) noexcept {
  try {
    return refresh_unguarded(slot, key, filter, version);
  } catch (...) {
    // Out of memory, most likely: this refresh fails, the cache stays as it
    // was.
    return VurnError::CacheRefreshError;
  }
}

VurnResult<VurnKeywords::Entry> VurnKeywords::refresh_unguarded(
    Slot& slot, const std::string& key, std::string_view filter,
    std::optional<std::string_view> version) {
  environment.write_stderr(loading_line(key));
  const auto deadline =
      LargeRefreshes::Clock::now() + environment.refresh_deadline;
  // Held until the set is compiled and stored: a large body's memory lasts
  // that long.
  LargeRefreshPlace place(*environment.large_refreshes);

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
  bool no_room = false;
  const std::optional<std::string> body =
      read_body(*answer.body, place, deadline, no_room);
  if (no_room) {
    base::set_last_failure(
        "too many large refreshes at once: no memory came free for this "
        "body before the refresh deadline");
    return VurnError::CacheRefreshError;
  }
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

  auto entry = std::make_shared<KeywordsCache>();
  entry->expires_at = add_seconds_saturating(environment.clock(), lifetime);
  entry->compiled =
      std::make_shared<const regex::KeywordSet>(set.preprocess, set.keywords);
  entry->keywords = std::move(set);
  {
    std::unique_lock<std::shared_mutex> write(map_lock);
    slot.cache = entry;
  }
  generation.fetch_add(1, std::memory_order_release);  // thread views renew
  return Entry(std::move(entry));
}

}  // namespace vurn::keywords
