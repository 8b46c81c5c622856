// The C entry points. They only convert: each argument in order, one call of
// the shared checker, and the fold of the result into 1, 0 or a negative
// code.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/fault.h"
#include "base/last_failure.h"
#include "lib/call_outcome.h"
#include "lib/guarded.h"
#include "lib/matcher.h"
#include "lib/str_from_c.h"
#include "vurn/keywords_c.h"
#include "vurn/result.h"

namespace {

using vurn::lib::finish_call;

std::int64_t fold(const VurnResult<bool>& result) {
  if (!result.has_value()) return static_cast<std::int64_t>(result.error());
  return result.value() ? 1 : 0;
}

std::int64_t fold(const VurnResult<void>& result) {
  return result.has_value() ? 0 : static_cast<std::int64_t>(result.error());
}

// The argument helpers hand their text back through a reference and return
// only the small result, which travels in a register: a result holding the
// text went through the stack in pieces and every call stalled reading it
// back whole.

// A required argument: a null pointer is a fault reported as `missing`;
// otherwise, as str_from_c, the bytes up to the NUL, which must be UTF-8.
VurnResult<void> required(const char* value, const char* missing,
                          std::string_view name, std::string_view& text) {
  if (value == nullptr) {
    vurn::base::report_fault(missing);
    vurn::base::set_last_failure(std::string(name) + " is required");
    return VurnError::InvalidInput;
  }
  return vurn::lib::require_utf8_c(value, name, text);
}

// Whether `c_str` holds exactly the bytes of `known`, read no further than
// its NUL: a filter equal to the last one found valid is valid.
bool same_text(const std::string& known, const char* c_str) noexcept {
  const std::size_t n = known.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (c_str[i] != known[i]) return false;
  }
  return c_str[n] == '\0';
}

struct Query {
  std::string_view filter;
  std::optional<std::string_view> version;
};

// The filter and the version, in that order, each examined completely
// before the next. A filter equal to the thread's last valid one needs no
// check of its own; a new one that passes becomes the last valid one.
VurnResult<void> query(vurn::base::ThreadState& thread, const char* filter,
                       const char* version, Query& out) {
  if (filter != nullptr && same_text(thread.valid_filter, filter)) {
    out.filter = std::string_view(filter, thread.valid_filter.size());
  } else {
    if (auto ok = required(filter, "Filter is required", "filter", out.filter);
        !ok.has_value()) {
      return ok;
    }
    try {
      thread.valid_filter.assign(out.filter);
    } catch (...) {
      thread.valid_filter.clear();  // no memory: the next call checks again
    }
  }
  if (version == nullptr) return {};  // out.version stays empty
  std::string_view version_text;
  if (auto ok = vurn::lib::require_utf8_c(version, "version", version_text);
      !ok.has_value()) {
    return ok;
  }
  out.version = version_text;
  return {};
}

struct Arguments {
  std::string_view input;
  Query query;
};

// A check's arguments: the input, then the filter and the version, each
// examined completely before the next is looked at.
VurnResult<void> arguments(vurn::base::ThreadState& thread, const char* input,
                           const char* filter, const char* version,
                           Arguments& out) {
  if (auto ok = required(input, "Input is required", "input", out.input);
      !ok.has_value()) {
    return ok;
  }
  return query(thread, filter, version, out.query);
}

}  // namespace

extern "C" std::int64_t c_vurn_keywords_match(const char* input,
                                              const char* filter,
                                              const char* version) noexcept {
  // The thread's block, fetched once for the whole call.
  vurn::base::ThreadState& thread = vurn::base::thread_state();
  std::string& failure = vurn::lib::start_call(thread);
  return fold(
      finish_call(failure, vurn::lib::guarded([&]() -> VurnResult<bool> {
                    Arguments a;
                    if (auto ok = arguments(thread, input, filter, version, a);
                        !ok.has_value())
                      return ok.error();
                    // Already validated: go straight to the shared checker.
                    return vurn::lib::match_with_shared_checker(
                        thread, a.input, a.query.filter, a.query.version);
                  })));
}

extern "C" std::int64_t c_vurn_keywords_find(const char* input,
                                             const char* filter,
                                             const char* version,
                                             vurn_keywords_hit* hit) noexcept {
  if (hit == nullptr) return c_vurn_keywords_match(input, filter, version);
  *hit = {-1, 0, 0};
  vurn::base::ThreadState& thread = vurn::base::thread_state();
  std::string& failure = vurn::lib::start_call(thread);
  return fold(finish_call(
      failure, vurn::lib::guarded([&]() -> VurnResult<bool> {
        Arguments a;
        if (auto ok = arguments(thread, input, filter, version, a);
            !ok.has_value())
          return ok.error();
        const auto checker = vurn::lib::shared_checker();
        if (!checker.has_value()) return checker.error();
        const auto found =
            checker.value()->find(a.input, a.query.filter, a.query.version);
        if (!found.has_value()) return found.error();
        if (!found.value().has_value()) return false;
        const vurn::keywords::Hit& first = *found.value();
        *hit = {static_cast<std::int64_t>(first.keyword_index), first.start,
                first.end};
        return true;
      })));
}

extern "C" std::int64_t c_vurn_keywords_preload(const char* filter,
                                                const char* version) noexcept {
  vurn::base::ThreadState& thread = vurn::base::thread_state();
  std::string& failure = vurn::lib::start_call(thread);
  return fold(finish_call(
      failure, vurn::lib::guarded([&]() -> VurnResult<void> {
        Query asked;
        if (auto ok = query(thread, filter, version, asked); !ok.has_value())
          return ok;
        const auto checker = vurn::lib::shared_checker();
        if (!checker.has_value()) return checker.error();
        return checker.value()->preload(asked.filter, asked.version);
      })));
}

extern "C" std::size_t c_vurn_keywords_last_error(char* buffer,
                                                  std::size_t size) noexcept {
  const std::string& text = vurn::base::last_failure();
  if (buffer != nullptr && size > 0) {
    const std::size_t copied = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}
