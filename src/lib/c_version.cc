// c_vurn_keywords_version: the version of the library actually loaded, which
// may be newer than the headers a program was built with.
#include "vurn/keywords_c.h"
#include "vurn/version.h"

extern "C" const char* c_vurn_keywords_version(void) noexcept {
  return VURN_KEYWORDS_VERSION_STRING;
}
