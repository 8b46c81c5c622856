#include "base/fault.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vurn::base {
namespace {

// The source path from "src/" on, so reports do not carry the build machine's
// directories.
std::string_view project_path(std::string_view file) {
  const std::size_t at = file.rfind("src/");
  return at == std::string_view::npos ? file : file.substr(at);
}

// The writer of the innermost FaultRoute; null: standard error.
thread_local const FaultWriter* ROUTE = nullptr;

}  // namespace

FaultRoute::FaultRoute(const FaultWriter* writer) noexcept : previous(ROUTE) {
  ROUTE = writer;
}

FaultRoute::~FaultRoute() { ROUTE = previous; }

void report_fault(std::string_view message, SourceLocation where) noexcept {
  try {
    std::string line = "[vurn-keywords] thread '";
    line += FAULT_THREAD_NAME;
    line += "' fault: ";
    line += message;
    line += " at ";
    line += project_path(where.file);
    line += ':';
    line += std::to_string(where.line);
    line += '\n';
    if (ROUTE != nullptr) {
      (*ROUTE)(line);
      return;
    }
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a report that cannot be written is dropped
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  } catch (...) {
    // Out of memory while formatting: nothing sensible left to report.
  }
}

}  // namespace vurn::base
