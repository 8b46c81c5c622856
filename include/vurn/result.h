// VurnError, the codes the library reports, and VurnResult<T>, a value or
// one of those codes. Header-only; compiles as C++17.
#ifndef VURN_RESULT_H_
#define VURN_RESULT_H_

#if __cplusplus < 201703L
#error "vurn/result.h needs C++17 or later"
#endif

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

// The values are part of the ABI: never renumber or reuse one.
enum class VurnError : std::int8_t {
  AuthOrUrlMissing = -1,    // both configuration variables set, or neither
  InvalidCredentials = -2,  // the service answered 403
  CacheRefreshError = -3,   // transport failure or an error status
  ParseError = -4,          // the answer is not a keyword-set document
  InvalidUrl = -5,          // the endpoint or a redirect target is unusable
  InvalidInput = -6,        // a required argument is missing or not UTF-8
  InvalidPattern = -7,      // a pattern the check reached does not compile
};

// The variant's name, for diagnostics ("ParseError").
constexpr const char* to_string(VurnError error) noexcept {
  switch (error) {
    case VurnError::AuthOrUrlMissing:
      return "AuthOrUrlMissing";
    case VurnError::InvalidCredentials:
      return "InvalidCredentials";
    case VurnError::CacheRefreshError:
      return "CacheRefreshError";
    case VurnError::ParseError:
      return "ParseError";
    case VurnError::InvalidUrl:
      return "InvalidUrl";
    case VurnError::InvalidInput:
      return "InvalidInput";
    case VurnError::InvalidPattern:
      return "InvalidPattern";
  }
  return "VurnError(unknown)";
}

// Either a T or a VurnError. Named like std::expected; deliberately without
// operator bool, because on VurnResult<bool> `if (result)` would read as
// "matched".
template <class T>
class [[nodiscard]] VurnResult {
 public:
  VurnResult(T value) : state(std::in_place_index<0>, std::move(value)) {}
  VurnResult(VurnError error) : state(std::in_place_index<1>, error) {}

  bool has_value() const noexcept { return state.index() == 0; }
  T& value() & { return std::get<0>(state); }
  const T& value() const& { return std::get<0>(state); }
  T&& value() && { return std::get<0>(std::move(state)); }
  VurnError error() const { return std::get<1>(state); }

 private:
  std::variant<T, VurnError> state;
};

// Success without a value, or a VurnError.
template <>
class [[nodiscard]] VurnResult<void> {
 public:
  VurnResult() = default;
  VurnResult(VurnError error) : failed(true), code(error) {}

  bool has_value() const noexcept { return !failed; }
  VurnError error() const { return code; }

 private:
  bool failed = false;
  VurnError code = VurnError::CacheRefreshError;
};

#endif  // VURN_RESULT_H_
