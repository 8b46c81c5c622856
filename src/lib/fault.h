// Fault reports: conditions that have no error code of their own in the
// library's contract (a missing argument, malformed UTF-8, a pattern that does
// not compile). The report is one line on standard error; the caller then
// returns a code instead of ending the process. Thread-safe.
#ifndef VURN_LIB_FAULT_H_
#define VURN_LIB_FAULT_H_

#include <source_location>
#include <string_view>

namespace vurn::lib {

// The thread name shown in reports: the library starts no threads, so every
// caller's thread gets the same placeholder.
inline constexpr std::string_view FAULT_THREAD_NAME = "<unnamed>";

// Writes "[vurn-keywords] thread '<unnamed>' fault: MESSAGE at FILE:LINE:COL"
// and a line feed to standard error in one write. A failed write is ignored.
void report_fault(
    std::string_view message,
    std::source_location where = std::source_location::current()) noexcept;

}  // namespace vurn::lib

#endif  // VURN_LIB_FAULT_H_
