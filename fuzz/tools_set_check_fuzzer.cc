// The keyword-set check of vurn-keywords --check-set and the local keyword
// service, fed with any bytes as a document. Checks that its report holds
// together: a document has a summary and consistent counts, a rejected text
// at least one problem line, and no line breaks inside a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "set_check.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const vurn::tools::SetCheck check = vurn::tools::check_set(document);
  for (const std::string& problem : check.problems) {
    require(!problem.empty() && problem.find('\n') == std::string::npos);
  }
  if (!check.document) {
    require(!check.problems.empty());
    return 0;
  }
  require(check.broken <= check.keywords);
  require(check.searched <= check.keywords);
  require(check.indexed + check.grouped + check.alone == check.searched);
  require(!vurn::tools::summary_of(check).empty());
  return 0;
}
