// The C++ entry points. Each validates its arguments in order (input,
// filter, version) and hands the call to the shared checker.
#include <optional>
#include <string>
#include <string_view>

#include "base/last_failure.h"
#include "lib/call_outcome.h"
#include "lib/guarded.h"
#include "lib/matcher.h"
#include "lib/str_from_c.h"
#include "vurn/keywords.h"

namespace {

using vurn::lib::require_utf8;

// The filter and the optional version, in that order.
VurnResult<void> check_query(std::string_view filter,
                             std::optional<std::string_view> version) {
  if (auto ok = require_utf8(filter, "filter"); !ok.has_value()) return ok;
  if (version.has_value()) return require_utf8(*version, "version");
  return {};
}

}  // namespace

VurnResult<bool> vurn_keywords_match(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) noexcept {
  // The thread's block, fetched once for the whole call.
  vurn::base::ThreadState& thread = vurn::base::thread_state();
  std::string& failure = vurn::lib::start_call(thread);
  return vurn::lib::finish_call(
      failure, vurn::lib::guarded([&]() -> VurnResult<bool> {
        if (auto ok = require_utf8(input, "input"); !ok.has_value())
          return ok.error();
        if (auto ok = check_query(filter, version); !ok.has_value())
          return ok.error();
        return vurn::lib::match_with_shared_checker(thread, input, filter,
                                                    version);
      }));
}

VurnResult<std::optional<VurnHit>> vurn_keywords_find(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) noexcept {
  using Found = std::optional<VurnHit>;
  vurn::lib::start_call();
  return vurn::lib::finish_call(vurn::lib::guarded([&]() -> VurnResult<Found> {
    if (auto ok = require_utf8(input, "input"); !ok.has_value())
      return ok.error();
    if (auto ok = check_query(filter, version); !ok.has_value())
      return ok.error();
    const auto checker = vurn::lib::shared_checker();
    if (!checker.has_value()) return checker.error();
    auto found = checker.value()->find(input, filter, version);
    if (!found.has_value()) return found.error();
    if (!found.value().has_value()) return Found();
    vurn::keywords::Hit& first = *found.value();
    return Found(VurnHit{first.keyword_index, first.start, first.end,
                         std::move(first.pattern)});
  }));
}

VurnResult<void> vurn_keywords_preload(
    std::string_view filter, std::optional<std::string_view> version) noexcept {
  vurn::lib::start_call();
  return vurn::lib::finish_call(vurn::lib::guarded([&]() -> VurnResult<void> {
    if (auto ok = check_query(filter, version); !ok.has_value())
      return ok.error();
    const auto checker = vurn::lib::shared_checker();
    if (!checker.has_value()) return checker.error();
    return checker.value()->preload(filter, version);
  }));
}

std::string vurn_keywords_last_error() noexcept {
  try {
    return vurn::base::last_failure();
  } catch (...) {
    return std::string();  // no memory for a copy
  }
}
