// Whether this build runs under a sanitizer (ASan, TSan, MSan), whose shadow
// memory makes address-space limits and page protection tricks unusable.
#ifndef VURN_TESTS_SUPPORT_SANITIZED_BUILD_H_
#define VURN_TESTS_SUPPORT_SANITIZED_BUILD_H_

namespace vurn::test_support {

constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_SANITIZED_BUILD_H_
