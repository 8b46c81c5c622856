// VurnKeywords: the keyword checker. It holds the endpoint URL and an
// in-memory cache of keyword sets, one entry per cache key, refreshed from the
// keyword service when missing or stale.
//
// Thread-safe. Checks of fresh entries run in parallel and share the stored
// set read-only. Each thread keeps its own view of the entries it has used,
// valid while the checker's generation (bumped by every store) is unchanged,
// so a check of a fresh entry takes no lock and writes no shared memory; the
// map's reader-writer lock is held only to look an entry up or to replace it. A
// refresh runs under no lock, so it never delays checks of other keys; checks
// of the same key that arrive while it runs wait for it and take its outcome
// as their own: its set (used even if already stale) or its error. One
// exchange and one log line serve them all; a check that arrives after the
// refresh ended starts its own. A forked child never waits for a refresh
// that a thread of its parent was running. No exception leaves a check: a
// failure inside a refresh becomes CacheRefreshError with the cache unchanged,
// one inside matching InvalidPattern with a fault report. A checker that counts
// (Environment::count_checks) adds each check to its thread's own counters
// of the key (see CheckCounts), so a check of a fresh entry still shares no
// written memory with other threads; sets() sums them.
#ifndef VURN_KEYWORDS_VURN_KEYWORDS_H_
#define VURN_KEYWORDS_VURN_KEYWORDS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/last_failure.h"
#include "http/exchange.h"
#include "keywords/check_counts.h"
#include "keywords/keywords.h"
#include "keywords/refresh_memory.h"
#include "keywords/wall_time.h"
#include "regex/sets/keyword_set.h"
#include "vurn/result.h"

namespace vurn::keywords {

// The SHA-256 of a body as received (after its content coding is removed).
using BodyDigest = std::array<unsigned char, 32>;

// One cached keyword set. Never changed once stored: a renewal (a 304, or a
// body byte for byte the stored one's) stores a new entry that shares the
// set and its compiled patterns.
struct KeywordsCache {
  WallTime expires_at;  // stale from this instant on
  // Exactly as the service sent them; never null.
  std::shared_ptr<const Keywords> keywords;
  // The same patterns, compiled on first use and kept with the entry.
  std::shared_ptr<const regex::KeywordSet> compiled;
  BodyDigest digest{};  // of the body the set came from
  // The answer's validators, kept for a revalidating checker (absent when
  // the answer had none or the checker does not revalidate).
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  // Set once the fault line for a pattern of this set that does not compile
  // has been written: a stored set reports it once, not once per check.
  mutable std::atomic<bool> pattern_fault_reported{false};
};

// Which keyword matched a text, and where.
struct Hit {
  std::size_t keyword_index;  // the first matching keyword in list order
  std::size_t start;          // its match in the input: [start, end)
  std::size_t end;
  std::string pattern;  // that keyword's pattern text
};

// Writes the fault report for `error`, a pattern of `entry` that does not
// compile, unless it was written for this stored set already. Every path that
// meets a broken pattern of a stored set goes through here.
void report_pattern_fault_once(const KeywordsCache& entry,
                               std::string_view error);

// How a checker treats expiry and failed refreshes; all off for the
// process-wide checker (see vurn::CheckerOptions for what each does).
struct RefreshPolicy {
  // Refresh stored sets on a thread of the checker's own before they expire.
  bool background = false;
  // How long past its expiry a set answers checks after a failed refresh.
  std::chrono::seconds stale_if_error{0};
  // Back-off of checks after a failed refresh: the first wait and the
  // longest; no back-off when `retry_min` is zero.
  std::chrono::seconds retry_min{0};
  std::chrono::seconds retry_max{0};
  // Send the stored set's validators; accept a 304 as a renewal.
  bool revalidate = false;
};

// The share of a set's lifetime after which the background thread refreshes
// it: from LOW to HIGH, at random per refresh.
inline constexpr double BACKGROUND_SHARE_LOW = 0.7;
inline constexpr double BACKGROUND_SHARE_HIGH = 0.8;
// The background thread's own back-off after a failure when no retry_after
// is set: 1 s, doubling up to 60 s.
inline constexpr std::chrono::seconds BACKGROUND_RETRY_MIN{1};
inline constexpr std::chrono::seconds BACKGROUND_RETRY_MAX{60};
// Each back-off wait is lengthened by up to this share, at random.
inline constexpr double RETRY_JITTER = 0.2;

// A number in [0, 1), different in each process and call.
double random_fraction();

// What the checker needs from the outside world. Tests replace them.
struct Environment {
  std::function<WallTime()> clock = system_now;
  std::function<http::Outcome(const http::Request&)> fetch =
      [](const http::Request& request) { return http::exchange(request); };
  // Each receives one complete line, line feed included; failures are ignored.
  std::function<void(std::string_view)> write_stderr;
  std::function<void(std::string_view)> write_stdout;
  // Where the fault reports of this checker's calls go (see base::FaultRoute;
  // the entry points set the route); empty: standard error.
  std::function<void(std::string_view)> write_fault;
  // Whether checks and matches are counted per cache key for sets(). The
  // process-wide checker has no one to read them and leaves them off.
  bool count_checks = false;
  // Called by a check that is about to wait for a refresh of its key that
  // another check runs; tests count the waiters with it. Empty in production.
  std::function<void()> on_wait_for_refresh;
  // The process-wide bound on large refreshes in flight, and how long a
  // refresh may wait for a place in it.
  LargeRefreshes* large_refreshes = &LargeRefreshes::process();
  std::chrono::milliseconds refresh_deadline{60'000};
  RefreshPolicy policy;
  // A number in [0, 1) for the jitter of refresh times; tests fix it.
  std::function<double()> random = random_fraction;
  // Called each time a refresh compiles a new set (not when it keeps the
  // stored one's patterns); tests count compilations with it.
  std::function<void()> on_compile;
};

// Writes to the process's standard error and output streams.
Environment process_environment();

// A stored set as one thread sees it, with that thread's counters of its key
// (null when the checker does not count or the key has no slot yet).
struct ViewedEntry {
  std::shared_ptr<const KeywordsCache> entry;
  CheckCounts* counts = nullptr;
};

// What a checker holds for one cache key, for sets().
struct SetRecord {
  std::string filter;  // as the first check of the key gave them
  std::optional<std::string> version;
  bool stored = false;  // a refresh of the key has succeeded
  bool fresh = false;
  WallTime expires_at;
  std::size_t keyword_count = 0;
  // The stored document's text and its bookkeeping, in bytes; compiled
  // programs are not included.
  std::size_t memory_bytes = 0;
  std::uint64_t refreshes_succeeded = 0;
  std::uint64_t refreshes_failed = 0;
  std::string last_failure;  // empty when no refresh failed
  WallTime last_failure_at;  // zero when no refresh failed
  std::uint64_t checks = 0;  // checks answered from a stored set
  std::uint64_t matches = 0;
};

class VurnKeywords {
 public:
  // An empty cache for the endpoint `url`. No I/O.
  explicit VurnKeywords(std::string url,
                        Environment environment = process_environment());
  ~VurnKeywords();
  VurnKeywords(const VurnKeywords&) = delete;
  VurnKeywords& operator=(const VurnKeywords&) = delete;

  // Whether a keyword of the set for filter/version matches `input` once the
  // set's preprocess matches are removed. Refreshes the set first when it is
  // missing or stale. Errors: those of load_cache, and InvalidPattern (with a
  // fault report) when a pattern the check reaches does not compile.
  VurnResult<bool> verify(std::string_view input, std::string_view filter,
                          std::optional<std::string_view> version);
  // The same, with the calling thread's block already fetched.
  VurnResult<bool> verify(base::ThreadState& thread, std::string_view input,
                          std::string_view filter,
                          std::optional<std::string_view> version);

  // verify()'s answer when the calling thread can give it at once: its view
  // of the checker is current and holds the key's set, fresh and compiled.
  // Then it takes no lock, starts no refresh or thread and compiles nothing;
  // it counts the check as verify() does. Nothing otherwise (nothing
  // counted): the caller then calls verify(), which also renews the view.
  std::optional<VurnResult<bool>> verify_if_ready(
      std::string_view input, std::string_view filter,
      std::optional<std::string_view> version);

  // The same answer as verify(), with the first matching keyword in list
  // order and the bytes of `input` that hold its leftmost-first match in the
  // prepared text (removed bytes inside the match included). Same errors.
  VurnResult<std::optional<Hit>> find(std::string_view input,
                                      std::string_view filter,
                                      std::optional<std::string_view> version);

  // Refreshes the set when it is missing or stale, as a check would, and
  // compiles its patterns, so later checks pay for neither. Errors: those of
  // load_cache, and InvalidPattern (with a fault report) when a pattern does
  // not compile; the set stays stored either way.
  VurnResult<void> preload(std::string_view filter,
                           std::optional<std::string_view> version);

  // Fetches the set from the service and stores it with a new expiry time;
  // while a refresh of the key is under way, takes that one's outcome.
  // Errors: InvalidUrl, CacheRefreshError, InvalidCredentials, ParseError;
  // the cache is unchanged on any error.
  VurnResult<void> load_cache(std::string_view filter,
                              std::optional<std::string_view> version);

  // For the fork handlers only (keywords/fork_registry.h): before a fork the
  // map is locked, so no slot is half added; afterwards the parent unlocks
  // it, while the child also lets go of the slots' locks and of the
  // refreshes under way, whose threads it does not have: its checks of those
  // keys start their own.
  void before_fork();
  void after_fork_in_parent();
  void after_fork_in_child();

  // Makes the background thread look at its schedule again now (tests call
  // it after moving their clock). Does nothing without background refresh.
  void wake_refresher();

  // One record per cache key asked for so far, in no particular order.
  // Takes the locks of the map and of each key briefly; never waits for a
  // refresh.
  std::vector<SetRecord> sets() const;

  // The fault writer the entry points route this checker's calls' fault
  // reports to; null for standard error.
  const std::function<void(std::string_view)>* fault_writer() const {
    return environment.write_fault ? &environment.write_fault : nullptr;
  }

 private:
  using Entry = std::shared_ptr<const KeywordsCache>;
  // One refresh of a key, shared with the checks that wait for it.
  struct Round {
    bool done = false;  // guarded by Slot::lock
    VurnResult<Entry> outcome = VurnError::CacheRefreshError;
    // On failure, the refreshing thread's description of it, which each
    // waiter takes as its own thread's last failure.
    std::string failure;
  };
  // One cache key: its current set (absent until the first successful
  // refresh) and the refresh of it under way, if any.
  struct Slot {
    std::mutex lock;  // guards `running` and its Round
    std::condition_variable finished;
    std::shared_ptr<Round> running;
    std::shared_ptr<const KeywordsCache> cache;  // guarded by map_lock
    // The arguments that first named the key, for sets().
    std::string filter;
    std::optional<std::string> version;
    // Figures for sets(), guarded by figures_lock: outcomes of the refreshes
    // and, by thread number, each thread's counts of checks.
    mutable std::mutex figures_lock;
    std::uint64_t refreshes_succeeded = 0;
    std::uint64_t refreshes_failed = 0;
    std::string last_failure;
    WallTime last_failure_at;
    std::vector<std::unique_ptr<CheckCounts>> counts;
    // Guarded by `lock`: the failure of the key's last refresh (absent after
    // a success), the back-off that follows it, and when the background
    // thread refreshes the key next (zero: not scheduled).
    std::optional<VurnError> failed;
    std::string failed_reason;
    std::chrono::seconds retry_wait{0};
    WallTime retry_at;
    WallTime background_at;
  };
  // Who asks for a refresh.
  enum class Caller {
    Check,       // a check: a fresh stored set serves it instead
    Load,        // load_cache: always a refresh (or the one under way)
    Background,  // the background thread: never waits for another refresh
  };

  Entry current(const Slot& slot) const;
  // The key's slot, if any, and its current set, under one shared lock.
  std::pair<Slot*, Entry> find(const std::string& key) const;
  Slot& slot_for(const std::string& key, std::string_view filter,
                 std::optional<std::string_view> version);
  // The calling thread's counters of the slot's key, made on first use.
  static CheckCounts& counts_for(Slot& slot);
  // Adds a failed or successful refresh to the slot's figures.
  void record_refresh(Slot& slot, const VurnResult<Entry>& outcome,
                      const std::string& failure) noexcept;
  bool is_fresh(const Entry& entry) const;
  // The outcome of the refresh of `key` under way, or else of a new one;
  // with `reuse_fresh`, a fresh stored set instead when there is one.
  VurnResult<Entry> shared_refresh(const std::string& key,
                                   std::string_view filter,
                                   std::optional<std::string_view> version,
                                   Caller caller);
  // The stored set of the slot when checks may answer from it although it is
  // stale: its last refresh failed and its expiry is less than
  // stale_if_error ago. Null otherwise.
  Entry stale_usable(const Slot& slot) const;
  // After a refresh of the slot's key (slot.lock held): its failure and
  // back-off, or their reset and the next background refresh.
  void schedule(Slot& slot, const VurnResult<Entry>& outcome,
                const std::string& failure);
  // The background thread: its loop, its start (idempotent; a failure to
  // start leaves refreshing to the checks) and one pass over the slots.
  void refresher_loop();
  void ensure_refresher() noexcept;
  // Refreshes each key whose time has come; returns when the next one is
  // due (WALL_TIME_MAX for none).
  WallTime refresh_due_keys();
  // The exchange, the document and the store. Any failure, out of memory
  // included, is CacheRefreshError unless it has a code of its own.
  VurnResult<Entry> refresh(Slot& slot, const std::string& key,
                            std::string_view filter,
                            std::optional<std::string_view> version,
                            Caller caller) noexcept;
  VurnResult<Entry> refresh_unguarded(Slot& slot, const std::string& key,
                                      std::string_view filter,
                                      std::optional<std::string_view> version,
                                      Caller caller);
  // Stores `entry` as the slot's set and lets the thread views renew. The
  // background thread keeps the set it replaced (see `retired`).
  Entry store(Slot& slot, std::shared_ptr<KeywordsCache> entry, Caller caller);
  // Frees the retired sets no thread's view holds any more.
  void free_retired() noexcept;
  static VurnResult<bool> match(const KeywordsCache& entry,
                                std::string_view input);
  // `use(entry, counts)` on the key's fresh set, refreshed first when it is
  // missing or stale, with the calling thread's counters of the key when
  // the checker counts (else null); a failed refresh's error instead.
  template <class Use>
  auto with_fresh_entry(base::ThreadState& thread, std::string_view filter,
                        std::optional<std::string_view> version, Use&& use)
      -> decltype(use(std::declval<const KeywordsCache&>(),
                      static_cast<CheckCounts*>(nullptr)));

  // The calling thread's entry for filter/version: from its own view while
  // the generation is unchanged, otherwise looked up again. Null when absent.
  const ViewedEntry& thread_view(base::ThreadState& thread,
                                 std::string_view filter,
                                 std::optional<std::string_view> version);
  // The entry for filter/version in the calling thread's view as it stands,
  // if the view is current and holds the key; null otherwise (the map is
  // not looked at).
  const ViewedEntry* current_view(base::ThreadState& thread,
                                  std::string_view filter,
                                  std::optional<std::string_view> version);

  const std::uint64_t id;  // tells this checker's thread views from others'
  // Bumped after every store; read on every check, so it sits on its own
  // cache line.
  alignas(64) std::atomic<std::uint64_t> generation{0};
  alignas(64) mutable std::shared_mutex map_lock;
  // Slots are never removed, so references to them stay valid.
  std::unordered_map<std::string, std::unique_ptr<Slot>> keywords;
  const std::string url;
  const Environment environment;
  // The clock is the system's own, so freshness may be settled by the
  // coarse clock far from expiry (see system_clock_before).
  const bool system_clock;

  // The background thread, when the policy asks for one. `refresher_lock`
  // guards the fields below it; `refresher_running` is also read without it
  // when a thread's view renews, to restart the thread in a forked child.
  std::mutex refresher_lock;
  std::condition_variable refresher_wake;
  std::thread refresher;
  bool refresher_stopping = false;
  std::uint64_t refresher_wakes = 0;
  std::atomic<bool> refresher_running{false};
  // Set in a forked child whose parent had the thread.
  std::atomic<bool> refresher_lost{false};
  // Sets the background thread replaced, kept until the checks' thread
  // views have let go of them, so a large set is destroyed on the background
  // thread rather than in the check that renews its view. Touched by the
  // background thread only.
  std::vector<Entry> retired;
};

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_VURN_KEYWORDS_H_
