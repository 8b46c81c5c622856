#include "keywords/vurn_keywords.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

// The entries one thread has used, for one checker at one generation. Kept
// in the thread's block (base::ThreadState), which a check fetches once.
struct ThreadView : base::ThreadExtra {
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

BodyDigest digest_of(std::string_view body) {
  BodyDigest digest{};
  unsigned int length = 0;
  if (EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != digest.size()) {
    // All zeros: unknown, so this body renews nothing.
    digest.fill(0);
  }
  return digest;
}

bool is_known(const BodyDigest& digest) {
  return std::any_of(digest.begin(), digest.end(),
                     [](unsigned char byte) { return byte != 0; });
}

// `start` plus `seconds` scaled by `factor` (>= 0), whole nanoseconds,
// saturating.
WallTime add_scaled(WallTime start, std::chrono::seconds seconds,
                    double factor) {
  const double total = static_cast<double>(seconds.count()) * factor;
  if (!(total < 9.0e18)) return WALL_TIME_MAX;  // NaN or too large
  const auto whole = static_cast<std::uint64_t>(total);
  WallTime out = add_seconds_saturating(start, whole);
  if (out == WALL_TIME_MAX) return out;
  const auto nanos =
      static_cast<std::uint64_t>((total - static_cast<double>(whole)) * 1e9);
  std::uint64_t sum = out.nanos + std::min<std::uint64_t>(nanos, 999'999'999);
  if (sum >= 1'000'000'000) {
    out = add_seconds_saturating(out, 1);
    if (out == WALL_TIME_MAX) return out;
    sum -= 1'000'000'000;
  }
  out.nanos = static_cast<std::uint32_t>(sum);
  return out;
}

// The wall-clock span from `now` until `then`, clamped to [0, `cap`].
std::chrono::nanoseconds until(WallTime now, WallTime then,
                               std::chrono::nanoseconds cap) {
  if (then <= now) return std::chrono::nanoseconds(0);
  if (then == WALL_TIME_MAX) return cap;
  const std::int64_t seconds = then.seconds - now.seconds;
  const std::int64_t cap_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(cap).count();
  if (seconds > cap_seconds) return cap;
  const auto span =
      std::chrono::seconds(seconds) +
      std::chrono::nanoseconds(static_cast<std::int64_t>(then.nanos) -
                               static_cast<std::int64_t>(now.nanos));
  return std::min<std::chrono::nanoseconds>(span, cap);
}

// The longest the background thread sleeps before it reads the clock again,
// whatever its schedule says: the wall clock may jump.
constexpr std::chrono::seconds REFRESHER_LONGEST_SLEEP{10};
// How often the background thread looks whether the checks have let go of
// a set it replaced.
constexpr std::chrono::milliseconds RETIRED_SWEEP_INTERVAL{250};

std::uint64_t next_checker_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

double random_fraction() {
  // splitmix64 over a per-process counter, the process id and the time, so
  // forked children and a fleet started at once draw differently.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x =
      counter.fetch_add(0x9e3779b97f4a7c15u, std::memory_order_relaxed) ^
      (static_cast<std::uint64_t>(::getpid()) << 32) ^
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  x ^= x >> 31;
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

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

VurnKeywords::~VurnKeywords() {
  {
    std::lock_guard<std::mutex> hold(refresher_lock);
    refresher_stopping = true;
  }
  refresher_wake.notify_all();
  // Waits for a refresh under way, which its own deadline bounds.
  if (refresher.joinable()) refresher.join();
  unregister_for_fork(this);
}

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
  // The background thread stayed in the parent. Its handle is dropped
  // without being joined or destroyed (destroying a joinable handle ends the
  // process); the child starts a thread of its own when its threads' views
  // renew, which the new generation makes them do.
  new (&refresher_lock) std::mutex();
  new (&refresher_wake) std::condition_variable();
  new (&refresher) std::thread();
  refresher_stopping = false;
  if (refresher_running.exchange(false, std::memory_order_relaxed))
    refresher_lost.store(true, std::memory_order_relaxed);
  generation.fetch_add(1, std::memory_order_release);
}

void VurnKeywords::wake_refresher() {
  if (!environment.policy.background) return;
  {
    std::lock_guard<std::mutex> hold(refresher_lock);
    ++refresher_wakes;
  }
  refresher_wake.notify_all();
}

void VurnKeywords::ensure_refresher() noexcept {
  if (!environment.policy.background) return;
  std::lock_guard<std::mutex> hold(refresher_lock);
  if (refresher_running.load(std::memory_order_relaxed) || refresher_stopping)
    return;
  // The thread starts with every signal blocked, so the host's signals
  // (SIGINT, SIGTERM, its own) never run a handler on it or wake it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  try {
    refresher = std::thread([this] { refresher_loop(); });
    refresher_running.store(true, std::memory_order_relaxed);
    refresher_lost.store(false, std::memory_order_relaxed);
  } catch (...) {
    // No thread to be had: the checks refresh their sets as without the
    // option, and the next store tries again.
  }
  if (masked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void VurnKeywords::refresher_loop() {
  std::unique_lock<std::mutex> lock(refresher_lock);
  while (!refresher_stopping) {
    const std::uint64_t seen = refresher_wakes;
    lock.unlock();
    const WallTime next = refresh_due_keys();
    free_retired();
    // While a replaced set waits for the checks to let go, look again soon.
    const std::chrono::milliseconds longest =
        retired.empty() ? std::chrono::milliseconds(REFRESHER_LONGEST_SLEEP)
                        : RETIRED_SWEEP_INTERVAL;
    const auto sleep =
        until(environment.clock(), next, std::chrono::nanoseconds(longest));
    lock.lock();
    refresher_wake.wait_for(lock, sleep, [&] {
      return refresher_stopping || refresher_wakes != seen;
    });
  }
}

WallTime VurnKeywords::refresh_due_keys() {
  std::vector<Slot*> slots;
  try {
    std::shared_lock<std::shared_mutex> read(map_lock);
    slots.reserve(keywords.size());
    for (const auto& [key, slot] : keywords) slots.push_back(slot.get());
  } catch (...) {
    return add_seconds_saturating(environment.clock(), 1);  // out of memory
  }
  WallTime next = WALL_TIME_MAX;
  for (Slot* slot : slots) {
    {
      std::lock_guard<std::mutex> hold(refresher_lock);
      if (refresher_stopping) return next;
    }
    WallTime due;
    {
      std::lock_guard<std::mutex> hold(slot->lock);
      due = slot->background_at;
      if (due == WallTime{} || slot->running) continue;
      if (environment.clock() < due) {
        next = std::min(next, due);
        continue;
      }
      // Taken now; the outcome schedules the next one.
      slot->background_at = WallTime{};
    }
    try {
      const std::string key = cache_key(slot->filter, slot->version);
      (void)shared_refresh(key, slot->filter, slot->version,
                           Caller::Background);
    } catch (...) {
      // Out of memory for the key: try again in a second.
      std::lock_guard<std::mutex> hold(slot->lock);
      slot->background_at = add_seconds_saturating(environment.clock(), 1);
    }
    std::lock_guard<std::mutex> hold(slot->lock);
    if (slot->background_at != WallTime{})
      next = std::min(next, slot->background_at);
  }
  return next;
}

const ViewedEntry& VurnKeywords::thread_view(
    base::ThreadState& thread, std::string_view filter,
    std::optional<std::string_view> version) {
  if (!thread.view) thread.view = std::make_unique<ThreadView>();
  ThreadView& view = static_cast<ThreadView&>(*thread.view);
  const std::uint64_t now = generation.load(std::memory_order_acquire);
  if (view.owner != id || view.generation != now) {
    // A forked child's first checks start the background thread it lacks.
    if (refresher_lost.load(std::memory_order_relaxed)) ensure_refresher();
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

const ViewedEntry* VurnKeywords::current_view(
    base::ThreadState& thread, std::string_view filter,
    std::optional<std::string_view> version) {
  if (!thread.view) return nullptr;
  ThreadView& view = static_cast<ThreadView&>(*thread.view);
  if (view.owner != id ||
      view.generation != generation.load(std::memory_order_acquire)) {
    return nullptr;
  }
  if (view.last != nullptr && is_cache_key(view.last->first, filter, version))
    return &view.last->second;
  const auto found = view.entries.find(cache_key(filter, version));
  if (found == view.entries.end()) return nullptr;
  view.last = &*found;
  return &found->second;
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
      record.keyword_count = entry->keywords->keywords.size();
      std::size_t bytes = sizeof(KeywordsCache) + sizeof(regex::KeywordSet) +
                          entry->keywords->preprocess.capacity();
      for (const std::string& keyword : entry->keywords->keywords)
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
// What an exception out of compiling, planning or matching answers: out of
// memory gives InvalidPattern with a fault line for this call alone (the
// next call tries again); so does anything else, named as a failed match.
VurnError pattern_failure(bool out_of_memory) noexcept {
  if (out_of_memory) {
    base::report_fault("Out of memory while compiling or matching");
    base::set_last_failure("out of memory while compiling or matching");
  } else {
    base::report_fault("Matching failed");
    base::set_last_failure("matching failed");
  }
  return VurnError::InvalidPattern;
}

// Runs `use` on a stored set's compiled patterns. Compiling and matching
// turn their own failures into results; what can still escape becomes
// pattern_failure().
template <class Use>
auto using_patterns(Use&& use) -> VurnResult<decltype(use())> {
  try {
    return use();
  } catch (const std::bad_alloc&) {
    return pattern_failure(true);
  } catch (...) {
    return pattern_failure(false);
  }
}

}  // namespace

VurnResult<bool> VurnKeywords::match(const KeywordsCache& entry,
                                     std::string_view input) {
  // The result is built in place and read here: copied into a wrapper it
  // was read back from the stack in other pieces than it was written, a
  // stall on every check.
  try {
    const regex::CheckResult result = entry.compiled->check(input);
    switch (result.kind) {
      case regex::CheckResult::Kind::Match:
        return true;
      case regex::CheckResult::Kind::NoMatch:
        return false;
      case regex::CheckResult::Kind::InvalidPattern:
        break;
    }
    return report_invalid_pattern(entry, result);
  } catch (const std::bad_alloc&) {
    return pattern_failure(true);
  } catch (...) {
    return pattern_failure(false);
  }
}

template <class Use>
auto VurnKeywords::with_fresh_entry(base::ThreadState& thread,
                                    std::string_view filter,
                                    std::optional<std::string_view> version,
                                    Use&& use)
    -> decltype(use(std::declval<const KeywordsCache&>(),
                    static_cast<CheckCounts*>(nullptr))) {
  if (const ViewedEntry& viewed = thread_view(thread, filter, version);
      is_fresh(viewed.entry)) {
    // The hot path: no lock, no write another thread's checks make.
    return use(*viewed.entry, viewed.counts);
  }
  const std::string key = cache_key(filter, version);
  VurnResult<Entry> loaded =
      shared_refresh(key, filter, version, Caller::Check);
  if (!loaded.has_value()) return loaded.error();
  CheckCounts* counts = environment.count_checks
                            ? &counts_for(slot_for(key, filter, version))
                            : nullptr;
  // Used even if it is already stale (a lifetime of zero, a very slow
  // answer, or a failed refresh within stale_if_error): one exchange for
  // this check and those that waited for it, never a loop of refreshes.
  return use(*loaded.value(), counts);
}

VurnResult<bool> VurnKeywords::verify(std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version) {
  return verify(base::thread_state(), input, filter, version);
}

VurnResult<bool> VurnKeywords::verify(base::ThreadState& thread,
                                      std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version) {
  return with_fresh_entry(
      thread, filter, version,
      [&](const KeywordsCache& entry, CheckCounts* counts) {
        VurnResult<bool> matched = match(entry, input);
        if (counts != nullptr)
          counts->add(matched.has_value() && matched.value());
        return matched;
      });
}

std::optional<VurnResult<bool>> VurnKeywords::verify_if_ready(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  // A forked child's first check starts the background thread it lacks.
  if (refresher_lost.load(std::memory_order_relaxed)) return std::nullopt;
  const ViewedEntry* viewed =
      current_view(base::thread_state(), filter, version);
  if (viewed == nullptr || !is_fresh(viewed->entry) ||
      !viewed->entry->compiled->ready()) {
    return std::nullopt;
  }
  VurnResult<bool> matched = match(*viewed->entry, input);
  if (viewed->counts != nullptr)
    viewed->counts->add(matched.has_value() && matched.value());
  return matched;
}

VurnResult<std::optional<Hit>> VurnKeywords::find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  return with_fresh_entry(
      base::thread_state(), filter, version,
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
                                          entry.keywords->keywords[index]});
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
      base::thread_state(), filter, version,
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
  VurnResult<Entry> loaded = shared_refresh(key, filter, version, Caller::Load);
  if (!loaded.has_value()) return loaded.error();
  return {};
}

VurnKeywords::Entry VurnKeywords::stale_usable(const Slot& slot) const {
  const std::chrono::seconds grace = environment.policy.stale_if_error;
  if (grace.count() <= 0 || !slot.failed.has_value()) return nullptr;
  Entry entry = current(slot);
  if (entry == nullptr) return nullptr;
  const WallTime limit = add_seconds_saturating(
      entry->expires_at, static_cast<std::uint64_t>(grace.count()));
  if (environment.clock() < limit) return entry;
  return nullptr;
}

void VurnKeywords::schedule(Slot& slot, const VurnResult<Entry>& outcome,
                            const std::string& failure) {
  const RefreshPolicy& policy = environment.policy;
  const WallTime now = environment.clock();
  if (outcome.has_value()) {
    slot.failed.reset();
    slot.failed_reason.clear();
    slot.retry_wait = std::chrono::seconds(0);
    slot.retry_at = WallTime{};
    slot.background_at = WallTime{};
    const Entry& entry = outcome.value();
    if (policy.background && entry->expires_at > now) {
      // A share of the lifetime left, so a set that arrived with little of
      // it (or none) is not refreshed in a loop: at least a second apart.
      const std::int64_t left = entry->expires_at.seconds - now.seconds;
      const double share =
          BACKGROUND_SHARE_HIGH -
          (BACKGROUND_SHARE_HIGH - BACKGROUND_SHARE_LOW) * environment.random();
      slot.background_at = add_scaled(
          now, std::chrono::seconds(std::max<std::int64_t>(left, 1)), share);
      if (slot.background_at < add_seconds_saturating(now, 1))
        slot.background_at = add_seconds_saturating(now, 1);
    }
    return;
  }
  slot.failed = outcome.error();
  slot.failed_reason = failure;
  const bool checks_back_off = policy.retry_min.count() > 0;
  const std::chrono::seconds first =
      checks_back_off ? policy.retry_min : BACKGROUND_RETRY_MIN;
  const std::chrono::seconds longest =
      checks_back_off ? policy.retry_max : BACKGROUND_RETRY_MAX;
  slot.retry_wait = slot.retry_wait.count() == 0
                        ? first
                        : std::min(longest, slot.retry_wait * 2);
  slot.retry_at = add_scaled(now, slot.retry_wait,
                             1.0 + RETRY_JITTER * environment.random());
  // The background thread retries a stored set after the same wait.
  slot.background_at = policy.background && current(slot) != nullptr
                           ? slot.retry_at
                           : WallTime{};
}

VurnResult<VurnKeywords::Entry> VurnKeywords::shared_refresh(
    const std::string& key, std::string_view filter,
    std::optional<std::string_view> version, Caller caller) {
  Slot& slot = slot_for(key, filter, version);
  std::unique_lock<std::mutex> lock(slot.lock);
  if (const std::shared_ptr<Round> round = slot.running) {
    if (caller == Caller::Background) return round->outcome;  // not waited for
    // After a failure, a stale set within its grace answers at once rather
    // than after the retry under way.
    if (caller == Caller::Check) {
      if (Entry stale = stale_usable(slot)) return stale;
    }
    if (environment.on_wait_for_refresh) environment.on_wait_for_refresh();
    slot.finished.wait(lock, [&] { return round->done; });
    if (!round->outcome.has_value()) {
      if (caller == Caller::Check) {
        if (Entry stale = stale_usable(slot)) return stale;
      }
      base::set_last_failure(round->failure);
    }
    return round->outcome;
  }
  // A refresh of this key may have finished since this check looked.
  if (caller == Caller::Check) {
    if (Entry entry = current(slot); is_fresh(entry)) return entry;
    // The background thread retries a failed refresh on its schedule; checks
    // answer from the stale set meanwhile instead of trying themselves.
    if (environment.policy.background &&
        refresher_running.load(std::memory_order_relaxed)) {
      if (Entry stale = stale_usable(slot)) return stale;
    }
  }
  // Backing off after a failure: no exchange until the wait has passed.
  if (caller != Caller::Background &&
      environment.policy.retry_min.count() > 0 && slot.failed.has_value() &&
      environment.clock() < slot.retry_at) {
    if (caller == Caller::Check) {
      if (Entry stale = stale_usable(slot)) return stale;
    }
    base::set_last_failure(slot.failed_reason);
    return *slot.failed;
  }
  const auto round = std::make_shared<Round>();
  slot.running = round;
  lock.unlock();
  // Nothing below throws, so the waiters are always released.
  VurnResult<Entry> outcome = refresh(slot, key, filter, version, caller);
  std::string failure;
  if (!outcome.has_value()) {
    try {
      failure = base::last_failure();
    } catch (...) {
      // Out of memory: the waiters fall back to the error's name.
    }
  }
  lock.lock();
  try {
    schedule(slot, outcome, failure);
  } catch (...) {
    // Out of memory for the reason: the error code is kept all the same.
  }
  lock.unlock();
  record_refresh(slot, outcome, failure);
  lock.lock();
  round->outcome = outcome;
  round->failure = std::move(failure);
  round->done = true;
  slot.running.reset();
  Entry stale = outcome.has_value() || caller != Caller::Check
                    ? nullptr
                    : stale_usable(slot);
  lock.unlock();
  slot.finished.notify_all();
  if (outcome.has_value()) ensure_refresher();
  wake_refresher();
  if (stale != nullptr) return stale;
  return outcome;
}

VurnResult<VurnKeywords::Entry> VurnKeywords::refresh(
    Slot& slot, const std::string& key, std::string_view filter,
    std::optional<std::string_view> version, Caller caller) noexcept {
  try {
    return refresh_unguarded(slot, key, filter, version, caller);
  } catch (...) {
    // Out of memory, most likely: this refresh fails, the cache stays as it
    // was.
    return VurnError::CacheRefreshError;
  }
}

VurnKeywords::Entry VurnKeywords::store(Slot& slot,
                                        std::shared_ptr<KeywordsCache> entry,
                                        Caller caller) {
  Entry replaced;
  {
    std::unique_lock<std::shared_mutex> write(map_lock);
    replaced = std::move(slot.cache);
    slot.cache = entry;
  }
  generation.fetch_add(1, std::memory_order_release);  // thread views renew
  if (caller == Caller::Background && replaced != nullptr) {
    try {
      retired.push_back(std::move(replaced));
    } catch (...) {
      // Out of memory: the set is freed wherever its last user lets go.
    }
  }
  return Entry(std::move(entry));
}

void VurnKeywords::free_retired() noexcept {
  // Out of the slot, a retired set gains no new user: once this is its only
  // reference, none will come back.
  retired.erase(
      std::remove_if(retired.begin(), retired.end(),
                     [](const Entry& entry) { return entry.use_count() == 1; }),
      retired.end());
}

namespace {

// A copy of `stored` with a new expiry and validators, sharing its set and
// compiled patterns; its fault line is written afresh, as after any refresh.
std::shared_ptr<KeywordsCache> renewed(const KeywordsCache& stored,
                                       WallTime expires_at) {
  auto entry = std::make_shared<KeywordsCache>();
  entry->expires_at = expires_at;
  entry->keywords = stored.keywords;
  entry->compiled = stored.compiled;
  entry->digest = stored.digest;
  entry->etag = stored.etag;
  entry->last_modified = stored.last_modified;
  return entry;
}

// The answer's validators, kept when the checker revalidates.
void keep_validators(KeywordsCache& entry, const http::Answer& answer) {
  if (const auto etag = answer.header("etag")) entry.etag.emplace(*etag);
  if (const auto modified = answer.header("last-modified"))
    entry.last_modified.emplace(*modified);
}

}  // namespace

VurnResult<VurnKeywords::Entry> VurnKeywords::refresh_unguarded(
    Slot& slot, const std::string& key, std::string_view filter,
    std::optional<std::string_view> version, Caller caller) {
  environment.write_stderr(loading_line(key));
  const auto deadline =
      LargeRefreshes::Clock::now() + environment.refresh_deadline;
  // Held until the set is compiled and stored: a large body's memory lasts
  // that long.
  LargeRefreshPlace place(*environment.large_refreshes);
  // The set stored now stays in use until a new one replaces it.
  const Entry stored = current(slot);
  const bool revalidate = environment.policy.revalidate && stored != nullptr &&
                          (stored->etag || stored->last_modified);

  http::Request request{url, {{"filter", filter}}, {}};
  if (version.has_value()) request.query.emplace_back("version", *version);
  if (revalidate) {
    if (stored->etag)
      request.headers.emplace_back("If-None-Match", *stored->etag);
    if (stored->last_modified)
      request.headers.emplace_back("If-Modified-Since", *stored->last_modified);
  }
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
  if (revalidate && answer.status == 304) {
    // Not modified: the stored set lives on with the 304's lifetime, and
    // with the validators it brings, if any.
    auto entry =
        renewed(*stored, add_seconds_saturating(environment.clock(), lifetime));
    keep_validators(*entry, answer);
    return store(slot, std::move(entry), caller);
  }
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
  const BodyDigest digest = digest_of(*body);
  if (stored != nullptr && is_known(digest) && digest == stored->digest) {
    // The very bytes of the stored set: same document, same set, so its
    // compiled patterns are kept.
    auto entry =
        renewed(*stored, add_seconds_saturating(environment.clock(), lifetime));
    entry->etag.reset();
    entry->last_modified.reset();
    if (environment.policy.revalidate) keep_validators(*entry, answer);
    return store(slot, std::move(entry), caller);
  }
  auto document = read_api_response(*body);
  if (const auto* rejected = std::get_if<json::ReadError>(&document)) {
    base::set_last_failure(describe_document_error(*rejected));
    return DOCUMENT_FAILURE;
  }
  auto set = std::make_shared<Keywords>(
      std::move(std::get<ApiResponse>(document).regex));

  auto entry = std::make_shared<KeywordsCache>();
  entry->expires_at = add_seconds_saturating(environment.clock(), lifetime);
  entry->compiled =
      std::make_shared<const regex::KeywordSet>(set->preprocess, set->keywords);
  entry->keywords = std::move(set);
  entry->digest = digest;
  if (environment.policy.revalidate) keep_validators(*entry, answer);
  if (environment.on_compile) environment.on_compile();
  if (caller == Caller::Background) {
    // Compiled before it is stored, so no check pays for it; a pattern that
    // does not compile is reported by the checks that reach it.
    try {
      (void)entry->compiled->prepare();
    } catch (...) {
      // Out of memory while compiling: the checks compile on first use.
    }
  }
  return store(slot, std::move(entry), caller);
}

}  // namespace vurn::keywords
