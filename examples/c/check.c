/*
 * check: asks vurn-keywords whether a text contains a keyword of a set.
 *
 *   check FILTER TEXT [VERSION]
 *
 * Prints the library's answer (1, 0 or a negative error code) and exits
 * with 0 for a match, 1 for none and 2 for an error. The endpoint comes from
 * VURN_KEYWORDS_URL or VURN_KEYWORDS_AUTH.
 */
#include <inttypes.h>
#include <stdio.h>
#include <vurn/keywords_c.h>

static const char* describe(int64_t result) {
  switch (result) {
    case 1:
      return "match";
    case 0:
      return "no match";
    case VURN_KEYWORDS_AUTH_OR_URL_MISSING:
      return "set exactly one of VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH";
    case VURN_KEYWORDS_INVALID_CREDENTIALS:
      return "the service refused the credentials";
    case VURN_KEYWORDS_CACHE_REFRESH_ERROR:
      return "the keyword set could not be fetched";
    case VURN_KEYWORDS_PARSE_ERROR:
      return "the service sent a malformed keyword set";
    case VURN_KEYWORDS_INVALID_URL:
      return "the endpoint URL is not usable";
    case VURN_KEYWORDS_INVALID_INPUT:
      return "the arguments are not valid UTF-8";
    case VURN_KEYWORDS_INVALID_PATTERN:
      return "a pattern of the set does not compile";
    default:
      return "unknown result";
  }
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s FILTER TEXT [VERSION]\n", argv[0]);
    return 2;
  }
  const char* version = argc == 4 ? argv[3] : NULL;
  int64_t result = c_vurn_keywords_match(argv[2], argv[1], version);
  printf("%" PRId64 " %s\n", result, describe(result));
  if (result < 0) return 2;
  return result == 1 ? 0 : 1;
}
