#include "base/last_failure.h"

namespace vurn::base {
namespace {

thread_local std::string LAST_FAILURE;
// The text of the innermost FailureCapture; null outside any.
thread_local std::string* CAPTURED = nullptr;

std::string& description() noexcept {
  return CAPTURED != nullptr ? *CAPTURED : LAST_FAILURE;
}

}  // namespace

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
    : previous(CAPTURED) {
  text.clear();
  CAPTURED = &text;
}

FailureCapture::~FailureCapture() { CAPTURED = previous; }

}  // namespace vurn::base
