#include "lib/matcher.h"

#include <mutex>

#include "keywords/vurn_keywords.h"
#include "lib/once_slot.h"
#include "vurn/keywords.h"

namespace vurn::lib {
namespace {

// The checker, or the configuration error, behind one lock. Nothing inside a
// check throws, and the lock is a scoped guard, so it is released on every
// path and never left abandoned.
struct SharedChecker {
  std::mutex lock;
  VurnResult<keywords::VurnKeywords> checker;
};

SharedChecker make_shared_checker() {
  VurnResult<std::string> url = get_url();
  if (!url.has_value()) return SharedChecker{{}, url.error()};
  return SharedChecker{{}, keywords::VurnKeywords(std::move(url).value())};
}

}  // namespace

// Built at the first check from any thread and kept for the life of the
// process. A variable, not a function: it is the one shared slot.
constinit OnceSlot<SharedChecker> MATCHER;

VurnResult<bool> match_with_shared_checker(
    std::string_view input, std::string_view filter,
    std::optional<std::string_view> version) {
  SharedChecker& shared = MATCHER.get(make_shared_checker);
  std::lock_guard<std::mutex> guard(shared.lock);
  if (!shared.checker.has_value()) return shared.checker.error();
  return shared.checker.value().verify(input, filter, version);
}

}  // namespace vurn::lib
