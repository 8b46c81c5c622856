// Fault reports: conditions that have no error code of their own in the
// library's contract (a missing argument, malformed UTF-8, a pattern that does
// not compile). The report is one line on standard error, or wherever the
// calling thread's FaultRoute sends it (a checker object's log sink); the
// caller then returns a code instead of ending the process. The base layer:
// every other part may use it, and it uses none of them. Thread-safe.
#ifndef VURN_BASE_FAULT_H_
#define VURN_BASE_FAULT_H_

#include <functional>
#include <string_view>

namespace vurn::base {

// Where a fault was found: file and line of the call that reports it. (Not
// std::source_location: clang 14 cannot compile libstdc++'s version, and the
// fuzz builds use clang.)
struct SourceLocation {
  // Used as a default argument, this records the caller's position.
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(),
      unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }

  const char* file;
  unsigned line;
};

// The thread name shown in reports: the library starts no threads, so every
// caller's thread gets the same placeholder.
inline constexpr std::string_view FAULT_THREAD_NAME = "<unnamed>";

// Writes "[vurn-keywords] thread '<unnamed>' fault: MESSAGE at FILE:LINE"
// and a line feed to standard error in one write, or hands that line to the
// calling thread's route. A failed write is ignored.
void report_fault(std::string_view message,
                  SourceLocation where = SourceLocation::current()) noexcept;

// Receives one complete fault line, line feed included. Must not throw.
using FaultWriter = std::function<void(std::string_view line)>;

// While it lives, the calling thread's fault reports go to `*writer`
// instead of standard error; a null `writer` leaves them on standard error.
// Scopes nest. Lives on one thread; `*writer` must outlive it.
class FaultRoute {
 public:
  explicit FaultRoute(const FaultWriter* writer) noexcept;
  ~FaultRoute();
  FaultRoute(const FaultRoute&) = delete;
  FaultRoute& operator=(const FaultRoute&) = delete;

 private:
  const FaultWriter* previous;
};

}  // namespace vurn::base

#endif  // VURN_BASE_FAULT_H_
