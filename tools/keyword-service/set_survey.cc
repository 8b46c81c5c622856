// The start-up survey of the service's keyword-set files.
#include "set_survey.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "set_check.h"
#include "set_store.h"

namespace vurn::tools {

namespace fs = std::filesystem;

namespace {

// Which request reaches the file: any split of "<filter>_<version>" names
// the same file, so the first '_' will do.
std::optional<fs::path> served_path(const fs::path& dir,
                                    std::string_view set_key) {
  // For "spam_latest" this asks for filter "spam" and version "latest", which gives
  // "spam_latest.json" again; a stem without '_' matches no request.
  const std::size_t underscore = set_key.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  // Going through find_set_file applies the request's name and symbolic-link rules, so a file
  // counted as served is one a client could fetch.
  const SetFile found = find_set_file(dir, set_key.substr(0, underscore),
                                      set_key.substr(underscore + 1));
  if (found.outcome != SetLookup::Found) return std::nullopt;
  return found.path;
}

void read_document(const fs::path& path, SurveyedFile& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    file.problem = "cannot read it: " + error.message();
    return;
  }
  // Checked before allocating, so an oversized file costs no memory.
  if (size > MAX_SURVEYED_DOCUMENT) {
    file.problem = "larger than " +
                   std::to_string(MAX_SURVEYED_DOCUMENT / (1024 * 1024)) +
                   " MiB, not checked";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string body(static_cast<std::size_t>(size), '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  // Also fails when the file shrank after file_size, since read then gets fewer bytes than it
  // asked for.
  if (!in) {
    file.problem = "cannot read it";
    return;
  }
  SetCheck check = check_set(body);
  if (!check.document) {
    file.problem = check.problems.empty() ? "not a keyword-set document"
                                          : check.problems.front();
    return;
  }
  // Usable even with pattern problems; those are reported beside the keyword count.
  file.usable = true;
  file.keywords = check.keywords;
  file.pattern_problems = std::move(check.problems);
}

}  // namespace

std::vector<SurveyedFile> survey_sets(const fs::path& dir) {
  std::vector<SurveyedFile> files;
  std::error_code error;
  // A directory error ends the loop quietly and returns what was gathered so far.
  for (fs::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    std::error_code status_error;
    // Follows symbolic links; an entry whose status cannot be read is skipped, not reported.
    if (!it->is_regular_file(status_error)) continue;
    SurveyedFile file;
    file.file_name = path.filename().string();
    file.set_key = path.stem().string();
    // set_key is the whole stem, so the survey reports it even when no request reaches the file.
    const std::optional<fs::path> served = served_path(dir, file.set_key);
    if (!served.has_value()) {
      file.problem =
          "no request reaches it (names are FILTER_VERSION.json of letters, "
          "digits, '-', '_' and '.', inside the directory)";
    } else {
      read_document(*served, file);
    }
    files.push_back(std::move(file));
  }
  // Directory iteration order is unspecified, so sorting gives stable output.
  std::sort(files.begin(), files.end(),
            [](const SurveyedFile& a, const SurveyedFile& b) {
              return a.file_name < b.file_name;
            });
  return files;
}

}  // namespace vurn::tools
