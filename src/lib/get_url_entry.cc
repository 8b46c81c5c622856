// get_url: the public C++ entry point. In a file of its own so that, in the
// static library, a host program's own get_url() never meets a second
// definition pulled in with other code.
#include "lib/get_url.h"
#include "vurn/keywords.h"

VurnResult<std::string> get_url() noexcept {
  try {
    return vurn::lib::process_url();
  } catch (...) {
    // Out of memory while copying the configuration: no URL to give.
    return VurnError::CacheRefreshError;
  }
}
