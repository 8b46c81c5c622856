// The local keyword service's set-name rules, fed with request-controlled
// bytes: the filter, a line feed, and the version (absent without a line
// feed). Checks that a name that passes can never leave the set directory,
// and that the credential helpers hold their shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "set_store.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_name(std::string_view name) {
  if (!vurn::tools::valid_set_name(name)) return;
  require(!name.empty() && name.size() <= 128 && name.front() != '.');
  require(name.find_first_of(std::string_view("/\\\0", 3)) ==
          std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string filter = input.substr(0, split);
  std::optional<std::string> version;
  if (split != std::string::npos) version = input.substr(split + 1);

  check_name(filter);
  if (version.has_value()) check_name(*version);
  const bool valid =
      vurn::tools::valid_set_name(filter) &&
      (!version.has_value() || vurn::tools::valid_set_name(*version));
  if (valid) {
    const fs::path dir = "/srv/vurn/sets";
    const fs::path file =
        (dir / vurn::tools::set_file_name(filter, version)).lexically_normal();
    require(file.parent_path() == dir);
  }
  // No such directory: nothing can be found in it, whatever the names.
  require(vurn::tools::find_set_file("/nonexistent-vurn-fuzz", filter, version)
              .outcome != vurn::tools::SetLookup::Found);

  const std::string header = vurn::tools::basic_authorization(input);
  require(header.size() == 6 + (size + 2) / 3 * 4);
  require(vurn::tools::same_secret(header, header));
  require(!vurn::tools::same_secret(header + "=", header));
  require(!vurn::tools::same_secret(input, header));
  return 0;
}
