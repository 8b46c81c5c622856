// vurn_keywords_match: the C++ entry point. Validates its arguments in order
// (input, filter, version) and hands the check to the shared checker.
#include <optional>
#include <string_view>

#include "lib/guarded.h"
#include "lib/matcher.h"
#include "lib/str_from_c.h"
#include "vurn/keywords.h"

VurnResult<bool> vurn_keywords_match(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) noexcept {
  return vurn::lib::guarded([&]() -> VurnResult<bool> {
    using vurn::lib::require_utf8;
    if (auto ok = require_utf8(input); !ok.has_value()) return ok.error();
    if (auto ok = require_utf8(filter); !ok.has_value()) return ok.error();
    if (version.has_value()) {
      if (auto ok = require_utf8(*version); !ok.has_value()) return ok.error();
    }
    return vurn::lib::match_with_shared_checker(input, filter, version);
  });
}
