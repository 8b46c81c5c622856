// The calling thread's one-line description of its last failed call into
// the library ("connect 127.0.0.1:8080: connection refused"). The part that
// meets a failure records it; the entry points clear it when a call starts
// and read it when the call fails. A checker object's call captures it into
// its own text for the length of the call (FailureCapture), so its caller
// gets the reason of that call and the thread's description is untouched.
// Thread-local, so nothing is shared.
#ifndef VURN_BASE_LAST_FAILURE_H_
#define VURN_BASE_LAST_FAILURE_H_

#include <memory>
#include <string>
#include <string_view>

namespace vurn::base {

// A higher layer's per-thread state kept in the thread's block: made by
// that layer on first use, destroyed with the thread.
struct ThreadExtra {
  virtual ~ThreadExtra() = default;
};

// What the library keeps per thread, in one block so that a check fetches
// it once and hands it down: the failure description, the innermost
// FailureCapture's text, the last filter a C entry point found valid, and
// the checkers' view of their caches.
struct ThreadState {
  std::string failure;
  std::string* captured = nullptr;  // null outside any FailureCapture
  std::string valid_filter;
  std::unique_ptr<ThreadExtra> view;

  // The description the functions below read and write.
  std::string& description() noexcept {
    return captured != nullptr ? *captured : failure;
  }
};

// The calling thread's block.
ThreadState& thread_state() noexcept;

// Replaces the calling thread's description. Control characters become
// spaces, so the text stays one line. When memory runs out the description
// is left empty (the entry point then falls back to the error's name).
void set_last_failure(std::string_view detail) noexcept;

// Forgets the calling thread's description.
void clear_last_failure() noexcept;

// The calling thread's description; empty when none was recorded.
const std::string& last_failure() noexcept;

// While it lives, the calling thread's description is `text` (emptied
// first): every function above reads and writes it instead. Scopes nest;
// the one before comes back when this one ends. Lives on one thread.
class FailureCapture {
 public:
  explicit FailureCapture(std::string& text) noexcept;
  ~FailureCapture();
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

 private:
  std::string* previous;
};

}  // namespace vurn::base

#endif  // VURN_BASE_LAST_FAILURE_H_
