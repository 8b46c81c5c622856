// get_url: the public C++ entry point. In a file of its own so that, in the
// static library, a host program's own get_url() never meets a second
// definition pulled in with other code.
#include "lib/get_url.h"
#include "vurn/keywords.h"

VurnResult<std::string> get_url() noexcept { return vurn::lib::process_url(); }
