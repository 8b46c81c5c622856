// c_vurn_keywords_match: the C entry point. It only converts: each argument in
// order, one check, and the fold of the result into 1, 0 or a negative code.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fault.h"
#include "lib/guarded.h"
#include "lib/matcher.h"
#include "lib/str_from_c.h"
#include "vurn/keywords_c.h"
#include "vurn/result.h"

namespace {

std::int64_t fold(const VurnResult<bool>& result) {
  if (!result.has_value()) return static_cast<std::int64_t>(result.error());
  return result.value() ? 1 : 0;
}

VurnResult<bool> check(const char* input, const char* filter,
                       const char* version) {
  using vurn::base::report_fault;
  using vurn::lib::str_from_c;
  // Each argument is examined completely before the next is looked at.
  if (input == nullptr) {
    report_fault("Input is required");
    return VurnError::InvalidInput;
  }
  const auto input_text = str_from_c(input);
  if (!input_text.has_value()) return input_text.error();
  if (filter == nullptr) {
    report_fault("Filter is required");
    return VurnError::InvalidInput;
  }
  const auto filter_text = str_from_c(filter);
  if (!filter_text.has_value()) return filter_text.error();
  const auto version_text = str_from_c(version);
  if (!version_text.has_value()) return version_text.error();
  // Already validated: go straight to the shared checker.
  return vurn::lib::match_with_shared_checker(
      *input_text.value(), *filter_text.value(), version_text.value());
}

}  // namespace

extern "C" std::int64_t c_vurn_keywords_match(const char* input,
                                              const char* filter,
                                              const char* version) noexcept {
  return fold(
      vurn::lib::guarded([&] { return check(input, filter, version); }));
}
