/* The C header as a C89 program sees it. Compiled only, never run. */
#include <vurn/keywords_c.h>

int main(void) {
  int64_t code = c_vurn_keywords_match("text", "chat", 0);
  const char* name = c_vurn_keywords_error_name(code);
  const char* version = c_vurn_keywords_version();
  return name[0] == version[0] && VURN_KEYWORDS_VERSION_MAJOR >= 0 &&
         VURN_KEYWORDS_VERSION_STRING[0] != '\0';
}
