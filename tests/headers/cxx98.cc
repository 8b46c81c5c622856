// The C header as a C++98 program sees it. Compiled only, never run.
#include <vurn/keywords_c.h>

int main() {
  const int64_t code = c_vurn_keywords_match("text", "chat", 0);
  return c_vurn_keywords_error_name(code)[0] == c_vurn_keywords_version()[0];
}
