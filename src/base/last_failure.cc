/*
 * Keeps one ThreadState per thread and sends every read and write of the failure text through
 * description(), so an active FailureCapture redirects them into its own string.
 */
#include "base/last_failure.h"

namespace vurn::base {
namespace {

thread_local ThreadState STATE;

std::string& description() noexcept { return STATE.description(); }

}  // namespace

ThreadState& thread_state() noexcept { return STATE; }

void set_last_failure(std::string_view detail) noexcept {
  std::string& text = description();
  try {
    text.assign(detail);
    for (char& c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
  } catch (...) {
    text.clear();
  }
}

void clear_last_failure() noexcept { description().clear(); }

const std::string& last_failure() noexcept { return description(); }

FailureCapture::FailureCapture(std::string& text) noexcept
    : previous(STATE.captured) {
  // Emptied before it is installed, so the caller's string ends up holding only what this scope
  // records; the destructor puts back the previous target, so scopes nest in order.
  text.clear();
  STATE.captured = &text;
}

FailureCapture::~FailureCapture() { STATE.captured = previous; }

}  // namespace vurn::base
