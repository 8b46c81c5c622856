// Bookkeeping of the calling thread's last failure around one entry-point
// call: forgotten when the call starts, kept (or named after the error when
// no part described it) when it fails, and forgotten again when it
// succeeds. Thread-safe: the state is the calling thread's own.
#ifndef VURN_LIB_CALL_OUTCOME_H_
#define VURN_LIB_CALL_OUTCOME_H_

#include <string>

#include "base/last_failure.h"
#include "vurn/result.h"

namespace vurn::lib {

inline void start_call() noexcept { base::clear_last_failure(); }

// The same for a call that holds the thread's block: `start_call(state)`
// gives the description, which `finish_call(description, ...)` then uses
// without fetching the block again (a FailureCapture, being scoped, is the
// same at both ends of the call).
inline std::string& start_call(base::ThreadState& state) noexcept {
  std::string& description = state.description();
  description.clear();
  return description;
}

template <class T>
VurnResult<T> finish_call(VurnResult<T> result) noexcept {
  if (result.has_value()) {
    base::clear_last_failure();
  } else if (base::last_failure().empty()) {
    base::set_last_failure(to_string(result.error()));
  }
  return result;
}

template <class T>
VurnResult<T> finish_call(std::string& description,
                          VurnResult<T> result) noexcept {
  if (result.has_value()) {
    description.clear();
  } else if (description.empty()) {
    base::set_last_failure(to_string(result.error()));
  }
  return result;
}

}  // namespace vurn::lib

#endif  // VURN_LIB_CALL_OUTCOME_H_
