// Where the local keyword service finds a keyword set, and who may ask for it.
//
// A request names a set by filter and optional version; the document lives in
// DIR/<filter>_<version>.json, with "latest" standing in for a missing
// version (the same key the library caches under). Names are restricted to a
// small file-name alphabet and the resolved file must lie inside DIR, so no
// request can read anything else. Pure functions; safe from any thread.
#ifndef VURN_TOOLS_KEYWORD_SERVICE_SET_STORE_H_
#define VURN_TOOLS_KEYWORD_SERVICE_SET_STORE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::tools {

// True when `name` may be part of a set's file name: 1 to 128 bytes of ASCII
// letters, digits, '-', '_' and '.', not starting with '.'. Everything that
// could name another directory ('/', "..", a leading dot, NUL, '\\') fails.
bool valid_set_name(std::string_view name);

// The file name for a set: "<filter>_<version or latest>.json".
std::string set_file_name(std::string_view filter,
                          std::optional<std::string_view> version);

enum class SetLookup { Found, NotFound, Refused };

struct SetFile {
  SetLookup outcome;
  std::filesystem::path path;  // set when outcome is Found
};

// Finds the document for a set in `dir`, which must be canonical (as from
// std::filesystem::canonical). Refused when a name is not valid or when the
// file resolves (through symbolic links) to a place outside `dir`; NotFound
// when there is no regular file of that name.
SetFile find_set_file(const std::filesystem::path& dir, std::string_view filter,
                      std::optional<std::string_view> version);

// "Basic " followed by the Base64 form (standard alphabet, padded) of
// `user_colon_password`: the Authorization value a client sends.
std::string basic_authorization(std::string_view user_colon_password);

// Compares two header values in time that depends only on their lengths, so
// a client cannot find the expected value byte by byte.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_KEYWORD_SERVICE_SET_STORE_H_
