// Points the library's process-wide checker at a keyword service for a
// test: VURN_KEYWORDS_URL set, VURN_KEYWORDS_AUTH unset (setting both is a
// configuration error).
#ifndef VURN_TESTS_SUPPORT_ENDPOINT_H_
#define VURN_TESTS_SUPPORT_ENDPOINT_H_

#include <stdlib.h>

#include <string>

namespace vurn::test_support {

inline void use_endpoint(const std::string& url) {
  ::setenv("VURN_KEYWORDS_URL", url.c_str(), 1);
  ::unsetenv("VURN_KEYWORDS_AUTH");
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_ENDPOINT_H_
