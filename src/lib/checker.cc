// vurn::Checker: a VurnKeywords made from the caller's options, and its
// entry points. Each call validates its arguments in order (input, filter,
// version), runs with the calling thread's failure text captured into the
// call's own reason and its fault reports routed to the checker's log, and
// hands the reason back with the result. Thread-safe (see VurnKeywords).
#include "vurn/checker.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/fault.h"
#include "base/last_failure.h"
#include "keywords/vurn_keywords.h"
#include "lib/call_outcome.h"
#include "lib/checker_options.h"
#include "lib/guarded.h"
#include "lib/str_from_c.h"

namespace vurn {

// Owns the VurnKeywords that does the work. Checker holds it through a raw pointer that is null
// after a move; the destructor and move assignment delete it.
class Checker::Impl {
 public:
  Impl(std::string url, keywords::Environment environment)
      : checker(std::move(url), std::move(environment)) {}

  // Runs `work` as one call of this checker: its failure text is the call's
  // own, and its fault reports go where the checker's log says.
  template <class T, class Work>
  CheckerResult<T> call(Work&& work) noexcept {
    // Collects whatever failure text the work sets while the capture below is in scope; it reaches
    // the caller only with an error.
    std::string reason;
    // Starts as an error only so the variable exists before the scoped block; the assignment
    // inside always replaces it.
    VurnResult<T> result = VurnError::InvalidInput;
    {
      // Both guards end at the closing brace, before reason is moved out, so the text is complete
      // when it is read.
      base::FailureCapture capture(reason);
      base::FaultRoute route(checker.fault_writer());
      // On success finish_call clears the failure text; on an error with no text yet, it writes
      // the error's name, so the reason is not left empty.
      result = lib::finish_call(lib::guarded(work));
    }
    if (result.has_value()) {
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(result).value();
      }
    }
    return {result.error(), std::move(reason)};
  }

  // Shared by every call; VurnKeywords is what makes concurrent calls on one Checker acceptable.
  keywords::VurnKeywords checker;
};

namespace {

using lib::require_utf8;

// Filter before version: when both are bad, the filter is the one reported.
VurnResult<void> check_query(std::string_view filter,
                             std::optional<std::string_view> version) {
  if (auto ok = require_utf8(filter, "filter"); !ok.has_value()) return ok;
  if (version.has_value()) return require_utf8(*version, "version");
  return {};
}

// Whole seconds since the Unix epoch.
std::int64_t unix_seconds(keywords::WallTime time) { return time.seconds; }

// The answer of a call on a checker that was moved from.
template <class T>
CheckerResult<T> moved_from() noexcept {
  // Building the message can throw, and this is noexcept, so the fallback answers the same error
  // with an empty reason.
  try {
    return {VurnError::InvalidInput, "the checker was moved from"};
  } catch (...) {
    return {VurnError::InvalidInput, std::string()};
  }
}

}  // namespace

// checker_parts may throw std::bad_alloc, and so may new Impl; any exception becomes InvalidInput
// with the reason "out of memory".
CheckerResult<Checker> Checker::create(const CheckerOptions& options) noexcept {
  std::string reason;
  try {
    VurnResult<lib::CheckerParts> parts = lib::checker_parts(options, reason);
    if (!parts.has_value()) return {parts.error(), std::move(reason)};
    lib::CheckerParts& made = parts.value();
    return Checker(new Impl(std::move(made.url), std::move(made.environment)));
  } catch (...) {
    // Drops any partial text from checker_parts; the assignment after it is guarded too, because
    // it can throw as well, and then the reason stays empty.
    reason.clear();
    try {
      reason = "out of memory";
    } catch (...) {
    }
    return {VurnError::InvalidInput, std::move(reason)};
  }
}

// Leaves other with a null impl, which each method checks before use.
Checker::Checker(Checker&& other) noexcept
    : impl(std::exchange(other.impl, nullptr)) {}

Checker& Checker::operator=(Checker&& other) noexcept {
  // Without this guard a self-move would delete the Impl and then take back the dangling pointer.
  if (this != &other) {
    delete impl;
    impl = std::exchange(other.impl, nullptr);
  }
  return *this;
}

Checker::~Checker() { delete impl; }

CheckerResult<bool> Checker::match(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) const noexcept {
  if (impl == nullptr) return moved_from<bool>();
  return impl->call<bool>([&]() -> VurnResult<bool> {
    if (auto ok = require_utf8(input, "input"); !ok.has_value())
      return ok.error();
    if (auto ok = check_query(filter, version); !ok.has_value())
      return ok.error();
    return impl->checker.verify(input, filter, version);
  });
}

// Runs the same checks as match, but when verify_if_ready has no answer yet the call returns
// nullopt instead of waiting.
std::optional<CheckerResult<bool>> Checker::match_if_ready(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) const noexcept {
  if (impl == nullptr) return moved_from<bool>();
  bool ready = true;
  CheckerResult<bool> result = impl->call<bool>([&]() -> VurnResult<bool> {
    if (auto ok = require_utf8(input, "input"); !ok.has_value())
      return ok.error();
    if (auto ok = check_query(filter, version); !ok.has_value())
      return ok.error();
    std::optional<VurnResult<bool>> answer =
        impl->checker.verify_if_ready(input, filter, version);
    if (!answer.has_value()) {
      ready = false;
      return false;
    }
    return *answer;
  });
  if (!ready) return std::nullopt;
  return result;
}

CheckerResult<std::optional<VurnHit>> Checker::find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) const noexcept {
  using Found = std::optional<VurnHit>;
  if (impl == nullptr) return moved_from<Found>();
  return impl->call<Found>([&]() -> VurnResult<Found> {
    if (auto ok = require_utf8(input, "input"); !ok.has_value())
      return ok.error();
    if (auto ok = check_query(filter, version); !ok.has_value())
      return ok.error();
    auto found = impl->checker.find(input, filter, version);
    if (!found.has_value()) return found.error();
    // No hit is a success holding an empty optional, not an error.
    if (!found.value().has_value()) return Found();
    // The hit is moved from, so its pattern text is handed over without a copy.
    keywords::Hit& first = *found.value();
    return Found(VurnHit{first.keyword_index, first.start, first.end,
                         std::move(first.pattern)});
  });
}

CheckerResult<void> Checker::preload(
    std::string_view filter,
    std::optional<std::string_view> version) const noexcept {
  if (impl == nullptr) return moved_from<void>();
  return impl->call<void>([&]() -> VurnResult<void> {
    if (auto ok = check_query(filter, version); !ok.has_value()) return ok;
    return impl->checker.preload(filter, version);
  });
}

// Does not go through Impl::call: there is no failure capture, and any exception, such as running
// out of memory, gives InvalidInput with an empty reason.
CheckerResult<std::vector<SetInfo>> Checker::sets() const noexcept {
  using Infos = std::vector<SetInfo>;
  if (impl == nullptr) return moved_from<Infos>();
  try {
    Infos infos;
    for (keywords::SetRecord& record : impl->checker.sets()) {
      SetInfo& info = infos.emplace_back();
      info.filter = std::move(record.filter);
      info.version = std::move(record.version);
      info.stored = record.stored;
      info.fresh = record.fresh;
      // A set not stored reports 0 rather than whatever expires_at holds.
      info.expires_at = record.stored ? unix_seconds(record.expires_at) : 0;
      info.keyword_count = record.keyword_count;
      info.memory_bytes = record.memory_bytes;
      info.refreshes_succeeded = record.refreshes_succeeded;
      info.refreshes_failed = record.refreshes_failed;
      info.last_failure = std::move(record.last_failure);
      info.last_failure_at = unix_seconds(record.last_failure_at);
      info.checks = record.checks;
      info.matches = record.matches;
    }
    return infos;
  } catch (...) {
    return {VurnError::InvalidInput, std::string()};
  }
}

}  // namespace vurn
