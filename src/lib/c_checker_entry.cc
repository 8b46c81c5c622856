// The C entry points of checker objects: the options object and its
// setters, and the checker handle, a vurn::Checker behind a C name. They only
// convert: arguments into the C++ forms, results into 1, 0 or a negative
// code, and the call's reason into the caller's buffer. Thread-safe as
// vurn::Checker is; an options object belongs to one thread at a time.
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fault.h"
#include "lib/str_from_c.h"
#include "vurn/checker.h"
#include "vurn/keywords_c.h"

// out_of_memory is sticky: none of the setters clears it, and c_vurn_keywords_checker_new refuses
// options that carry it.
struct vurn_keywords_options {
  vurn::CheckerOptions options;
  // A setter that ran out of memory: the options are refused, with this.
  bool out_of_memory = false;
};

// Owns the vurn::Checker that was moved out of the result of Checker::create.
struct vurn_keywords_checker {
  vurn::Checker checker;
};

namespace {

using std::chrono::milliseconds;

// Copies `text` into the caller's buffer as c_vurn_keywords_last_error does.
void copy_reason(std::string_view text, char* buffer, std::size_t size) {
  // A null buffer or zero size writes nothing. Otherwise the text is cut to fit and always
  // terminated: with size 5, "checker" becomes "chec" plus NUL, while a shorter text is copied
  // whole.
  if (buffer == nullptr || size == 0) return;
  const std::size_t copied = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
}

// On success writes an empty reason and returns 0. On failure copies the reason and returns the
// error's numeric value.
template <class T>
std::int64_t code_of(const vurn::CheckerResult<T>& result, char* error,
                     std::size_t error_size) {
  copy_reason(result.has_value() ? std::string_view() : result.reason(), error,
              error_size);
  return result.has_value() ? 0 : static_cast<std::int64_t>(result.error());
}

// Sets an optional text option; NULL unsets it.
void set_text(vurn_keywords_options* options,
              std::optional<std::string> vurn::CheckerOptions::*field,
              const char* value, std::size_t length) noexcept {
  if (options == nullptr) return;
  // Copying the text can throw, and the function is noexcept; instead of letting the exception
  // escape, the failure is recorded on the options for the checker constructor to refuse.
  try {
    if (value == nullptr) {
      (options->options.*field).reset();
    } else {
      (options->options.*field).emplace(value, length);
    }
  } catch (...) {
    options->out_of_memory = true;
  }
}

void set_c_string(vurn_keywords_options* options,
                  std::optional<std::string> vurn::CheckerOptions::*field,
                  const char* value) noexcept {
  // strlen is called only on a non-null value; a NULL value unsets the option.
  set_text(options, field, value, value == nullptr ? 0 : std::strlen(value));
}

// A time limit as given: values past the range of milliseconds are kept at
// its largest, which the bounds then refuse.
milliseconds limit(std::uint64_t value) {
  // Clamps to INT64_MAX, so UINT64_MAX milliseconds becomes INT64_MAX milliseconds instead of
  // wrapping to a negative value.
  constexpr auto largest = static_cast<std::uint64_t>(INT64_MAX);
  return milliseconds(
      static_cast<std::int64_t>(value < largest ? value : largest));
}

// A number of seconds as given: values past the range are kept at its
// largest, which the bounds then refuse.
std::chrono::seconds whole_seconds(std::uint64_t value) {
  // The same clamp as limit, in seconds.
  constexpr auto largest = static_cast<std::uint64_t>(INT64_MAX);
  return std::chrono::seconds(
      static_cast<std::int64_t>(value < largest ? value : largest));
}

// The text argument of a check; NULL with a length is a missing argument.
bool text_argument(const char* input, std::size_t length,
                   std::string_view& text) {
  // NULL with length 0 is accepted as empty text.
  if (input == nullptr && length != 0) return false;
  text =
      input == nullptr ? std::string_view() : std::string_view(input, length);
  return true;
}

// The filter and version of a check: NULL filter is missing; a text of each
// is passed on, and the checker validates it.
bool query_arguments(const char* filter, const char* version,
                     std::string_view& filter_text,
                     std::optional<std::string_view>& version_text) {
  // A NULL version leaves version_text untouched, so it stays nullopt in a freshly made
  // CheckArguments.
  if (filter == nullptr) return false;
  filter_text = filter;
  if (version != nullptr) version_text = std::string_view(version);
  return true;
}

// The arguments of a check, read in order.
struct CheckArguments {
  std::string_view text;
  std::string_view filter;
  std::optional<std::string_view> version;
};

// What is missing among a check's arguments (the first in order), or null.
const char* read_check_arguments(const vurn_keywords_checker* checker,
                                 const char* input, std::size_t input_length,
                                 const char* filter, const char* version,
                                 CheckArguments& out) {
  // Arguments are checked in the order checker, input, filter, and only the first one missing is
  // reported.
  if (checker == nullptr) return "checker is required";
  if (!text_argument(input, input_length, out.text)) return "input is required";
  if (!query_arguments(filter, version, out.filter, out.version))
    return "filter is required";
  return nullptr;
}

// Writes the reason and returns the InvalidInput code without calling the checker.
std::int64_t missing(const char* what, char* error, std::size_t error_size) {
  copy_reason(what, error, error_size);
  return static_cast<std::int64_t>(VurnError::InvalidInput);
}

}  // namespace

// nothrow new returns null on out of memory instead of throwing across the C boundary.
extern "C" vurn_keywords_options* c_vurn_keywords_options_new() noexcept {
  return new (std::nothrow) vurn_keywords_options();
}

extern "C" void c_vurn_keywords_options_free(
    vurn_keywords_options* options) noexcept {
  // Deleting a null handle does nothing.
  delete options;
}

extern "C" void c_vurn_keywords_options_set_url(vurn_keywords_options* options,
                                                const char* url) noexcept {
  set_c_string(options, &vurn::CheckerOptions::url, url);
}

extern "C" void c_vurn_keywords_options_set_auth(
    vurn_keywords_options* options, const char* user_password) noexcept {
  set_c_string(options, &vurn::CheckerOptions::auth, user_password);
}

extern "C" void c_vurn_keywords_options_set_ca_file(
    vurn_keywords_options* options, const char* path) noexcept {
  set_c_string(options, &vurn::CheckerOptions::ca_file, path);
}

extern "C" void c_vurn_keywords_options_set_ca_pem(
    vurn_keywords_options* options, const char* pem,
    std::size_t length) noexcept {
  // The length is given, so the PEM need not be NUL-terminated.
  set_text(options, &vurn::CheckerOptions::ca_pem, pem, length);
}

extern "C" void c_vurn_keywords_options_set_connect_budget_ms(
    vurn_keywords_options* options, std::uint64_t milliseconds) noexcept {
  // A null options pointer is ignored without any report; the same holds for the numeric setters
  // below.
  if (options != nullptr) options->options.connect_budget = limit(milliseconds);
}

extern "C" void c_vurn_keywords_options_set_idle_limit_ms(
    vurn_keywords_options* options, std::uint64_t milliseconds) noexcept {
  if (options != nullptr) options->options.idle_limit = limit(milliseconds);
}

extern "C" void c_vurn_keywords_options_set_refresh_deadline_ms(
    vurn_keywords_options* options, std::uint64_t milliseconds) noexcept {
  if (options != nullptr)
    options->options.refresh_deadline = limit(milliseconds);
}

extern "C" void c_vurn_keywords_options_set_max_body(
    vurn_keywords_options* options, std::uint64_t bytes) noexcept {
  // Stored as given, with no clamping.
  if (options != nullptr) options->options.max_body = bytes;
}

extern "C" void c_vurn_keywords_options_set_log_sink(
    vurn_keywords_options* options, vurn_keywords_log_sink sink,
    void* user) noexcept {
  // The sink and its user pointer are stored as a pair.
  if (options != nullptr) options->options.log = vurn::LogSink{sink, user};
}

extern "C" void c_vurn_keywords_options_set_background_refresh(
    vurn_keywords_options* options, int enabled) noexcept {
  // Any non-zero int enables the option.
  if (options != nullptr) options->options.background_refresh = enabled != 0;
}

extern "C" void c_vurn_keywords_options_set_stale_if_error_s(
    vurn_keywords_options* options, std::uint64_t seconds) noexcept {
  if (options != nullptr)
    options->options.stale_if_error = whole_seconds(seconds);
}

extern "C" void c_vurn_keywords_options_set_retry_after_s(
    vurn_keywords_options* options, std::uint64_t min_seconds,
    std::uint64_t max_seconds) noexcept {
  if (options == nullptr) return;
  // Zero for both bounds clears retry_after. Any other pair is stored clamped, even when min is
  // greater than max.
  if (min_seconds == 0 && max_seconds == 0) {
    options->options.retry_after.reset();
  } else {
    options->options.retry_after = vurn::RetryAfter{whole_seconds(min_seconds),
                                                    whole_seconds(max_seconds)};
  }
}

extern "C" void c_vurn_keywords_options_set_revalidate(
    vurn_keywords_options* options, int enabled) noexcept {
  if (options != nullptr) options->options.revalidate = enabled != 0;
}

extern "C" vurn_keywords_checker* c_vurn_keywords_checker_new(
    const vurn_keywords_options* options, char* error,
    std::size_t error_size) noexcept {
  // Refuses in order: null options, a setter that ran out of memory, then a failure from create.
  // Each writes its reason and returns NULL.
  if (options == nullptr) {
    copy_reason("options are required", error, error_size);
    return nullptr;
  }
  if (options->out_of_memory) {
    copy_reason("out of memory while setting an option", error, error_size);
    return nullptr;
  }
  vurn::CheckerResult<vurn::Checker> made =
      vurn::Checker::create(options->options);
  if (!made.has_value()) {
    copy_reason(made.reason(), error, error_size);
    return nullptr;
  }
  auto* handle =
      new (std::nothrow) vurn_keywords_checker{std::move(made).value()};
  // Success clears the reason; a failed allocation returns NULL with the reason "out of memory".
  copy_reason(handle == nullptr ? "out of memory" : "", error, error_size);
  return handle;
}

extern "C" void c_vurn_keywords_checker_free(
    vurn_keywords_checker* checker) noexcept {
  delete checker;
}

extern "C" std::int64_t c_vurn_keywords_checker_match(
    vurn_keywords_checker* checker, const char* input, std::size_t input_length,
    const char* filter, const char* version, char* error,
    std::size_t error_size) noexcept {
  CheckArguments args;
  // A missing argument returns before the checker is used, so `checker` is never null past this
  // point.
  if (const char* what = read_check_arguments(checker, input, input_length,
                                              filter, version, args)) {
    return missing(what, error, error_size);
  }
  const vurn::CheckerResult<bool> result =
      checker->checker.match(args.text, args.filter, args.version);
  // A success clears the caller's reason and returns 1 for a match and 0 for none.
  if (result.has_value()) {
    copy_reason("", error, error_size);
    return result.value() ? 1 : 0;
  }
  return code_of(result, error, error_size);
}

extern "C" std::int64_t c_vurn_keywords_checker_find(
    vurn_keywords_checker* checker, const char* input, std::size_t input_length,
    const char* filter, const char* version, vurn_keywords_hit* hit,
    char* error, std::size_t error_size) noexcept {
  // The hit is reset first, so on any error or miss the caller sees keyword index -1.
  if (hit != nullptr) *hit = {-1, 0, 0};
  CheckArguments args;
  if (const char* what = read_check_arguments(checker, input, input_length,
                                              filter, version, args)) {
    return missing(what, error, error_size);
  }
  const auto result =
      checker->checker.find(args.text, args.filter, args.version);
  if (!result.has_value()) return code_of(result, error, error_size);
  copy_reason("", error, error_size);
  // A miss returns 0 and leaves the hit at -1.
  if (!result.value().has_value()) return 0;
  if (hit != nullptr) {
    const VurnHit& first = *result.value();
    *hit = {static_cast<std::int64_t>(first.keyword_index), first.start,
            first.end};
  }
  return 1;
}

extern "C" std::int64_t c_vurn_keywords_checker_preload(
    vurn_keywords_checker* checker, const char* filter, const char* version,
    char* error, std::size_t error_size) noexcept {
  std::string_view filter_text;
  std::optional<std::string_view> version_text;
  // Preload takes no input text, so only the checker and the filter are required.
  if (checker == nullptr)
    return missing("checker is required", error, error_size);
  if (!query_arguments(filter, version, filter_text, version_text))
    return missing("filter is required", error, error_size);
  // Returns 0 with an empty reason on success.
  return code_of(checker->checker.preload(filter_text, version_text), error,
                 error_size);
}

extern "C" std::int64_t c_vurn_keywords_checker_sets(
    const vurn_keywords_checker* checker, vurn_keywords_set_callback callback,
    void* user) noexcept {
  // There is no error buffer here, so a missing argument gives only the InvalidInput code.
  if (checker == nullptr || callback == nullptr)
    return static_cast<std::int64_t>(VurnError::InvalidInput);
  const auto sets = checker->checker.sets();
  if (!sets.has_value()) return static_cast<std::int64_t>(sets.error());
  // The text pointers point into `sets`, which lives until this function returns; they are valid
  // only during the callback.
  for (const vurn::SetInfo& set : sets.value()) {
    vurn_keywords_set_info info{};
    info.filter = set.filter.c_str();
    info.version = set.version ? set.version->c_str() : nullptr;
    info.stored = set.stored ? 1 : 0;
    info.fresh = set.fresh ? 1 : 0;
    info.expires_at = set.expires_at;
    info.keyword_count = set.keyword_count;
    info.memory_bytes = set.memory_bytes;
    info.refreshes_succeeded = set.refreshes_succeeded;
    info.refreshes_failed = set.refreshes_failed;
    info.last_failure = set.last_failure.c_str();
    info.last_failure_at = set.last_failure_at;
    info.checks = set.checks;
    info.matches = set.matches;
    callback(user, &info);
  }
  // On success, returns the number of sets passed to the callback.
  return static_cast<std::int64_t>(sets.value().size());
}
