#include "base/last_failure.h"

namespace vurn::base {
namespace {

thread_local std::string LAST_FAILURE;

}  // namespace

void set_last_failure(std::string_view detail) noexcept {
  try {
    LAST_FAILURE.assign(detail);
    for (char& c : LAST_FAILURE) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
  } catch (...) {
    LAST_FAILURE.clear();
  }
}

void clear_last_failure() noexcept { LAST_FAILURE.clear(); }

const std::string& last_failure() noexcept { return LAST_FAILURE; }

}  // namespace vurn::base
