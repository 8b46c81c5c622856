#include "lib/matcher.h"

#include <memory>

#include "keywords/vurn_keywords.h"
#include "lib/get_url.h"
#include "lib/once_slot.h"
#include "vurn/keywords.h"

namespace vurn::lib {
namespace {

// The checker, or the configuration error found when it was built. The
// checker synchronises itself (see VurnKeywords), so checks of fresh sets run
// in parallel and no lock spans a network refresh of another key.
using SharedChecker = VurnResult<std::unique_ptr<keywords::VurnKeywords>>;

// May throw (out of memory); the slot then stays empty and the next check
// builds it again.
SharedChecker make_shared_checker() {
  VurnResult<std::string> url = resolve_process_url();
  if (!url.has_value()) return url.error();
  return std::make_unique<keywords::VurnKeywords>(std::move(url).value());
}

}  // namespace

// Built at the first check from any thread and kept for the life of the
// process. A variable, not a function: it is the one shared slot.
constinit OnceSlot<SharedChecker> MATCHER;

VurnResult<bool> match_with_shared_checker(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  const SharedChecker& shared = MATCHER.get(make_shared_checker);
  if (!shared.has_value()) return shared.error();
  return shared.value()->verify(input, filter, version);
}

}  // namespace vurn::lib
