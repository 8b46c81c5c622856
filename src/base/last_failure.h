// The calling thread's one-line description of its last failed call into
// the library ("connect 127.0.0.1:8080: connection refused"). The part that
// meets a failure records it; the entry points clear it when a call starts
// and read it when the call fails. Thread-local, so nothing is shared.
#ifndef VURN_BASE_LAST_FAILURE_H_
#define VURN_BASE_LAST_FAILURE_H_

#include <string>
#include <string_view>

namespace vurn::base {

// Replaces the calling thread's description. Control characters become
// spaces, so the text stays one line. When memory runs out the description
// is left empty (the entry point then falls back to the error's name).
void set_last_failure(std::string_view detail) noexcept;

// Forgets the calling thread's description.
void clear_last_failure() noexcept;

// The calling thread's description; empty when none was recorded.
const std::string& last_failure() noexcept;

}  // namespace vurn::base

#endif  // VURN_BASE_LAST_FAILURE_H_
