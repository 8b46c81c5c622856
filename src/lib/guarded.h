// The last line of defence of the entry points: no exception ever leaves the
// library. Thread-safe.
#ifndef VURN_LIB_GUARDED_H_
#define VURN_LIB_GUARDED_H_

#include "base/last_failure.h"
#include "vurn/result.h"

namespace vurn::lib {

// Runs `check` (which returns a VurnResult). An exception that no
// deeper layer turned into a code of its own (the refresh gives
// CacheRefreshError, compiling and matching InvalidPattern) can only be out
// of memory in a check's bookkeeping: the cache key, the thread's view, the
// shared checker, a fault report's text. It becomes CacheRefreshError for
// this check alone; nothing is left locked or half-stored, since every lock
// is scoped and every store happens in one assignment.
template <class Check>
auto guarded(Check&& check) noexcept -> decltype(check()) {
  try {
    return check();
  } catch (...) {
    base::set_last_failure("out of memory");
    return VurnError::CacheRefreshError;
  }
}

}  // namespace vurn::lib

#endif  // VURN_LIB_GUARDED_H_
