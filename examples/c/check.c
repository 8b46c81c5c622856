/*
 * check: asks vurn-keywords whether a text contains a keyword of a set, and
 * which one.
 *
 *   check FILTER TEXT [VERSION]
 *
 * Preloads the set first (a server would do this at start-up, so that no
 * user's request pays for the first fetch), then checks TEXT and prints the
 * library's answer (1, 0 or a negative error code) with its meaning; for a
 * match, which keyword matched and the bytes of TEXT it matched. On an
 * error, the library's description of it goes to standard error. Exits with
 * 0 for a match, 1 for none and 2 for an error. The endpoint comes from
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

/* The library's description of this thread's last failure, on stderr. */
static void explain_failure(void) {
  char reason[256];
  /* The length it needed: a longer text arrives cut short but terminated. */
  if (c_vurn_keywords_last_error(reason, sizeof reason) > 0) {
    fprintf(stderr, "check: %s\n", reason);
  }
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s FILTER TEXT [VERSION]\n", argv[0]);
    return 2;
  }
  const char* filter = argv[1];
  const char* text = argv[2];
  const char* version = argc == 4 ? argv[3] : NULL;

  int64_t result = c_vurn_keywords_preload(filter, version);
  if (result == 0) {
    struct vurn_keywords_hit hit;
    result = c_vurn_keywords_find(text, filter, version, &hit);
    if (result == 1) {
      printf("%" PRId64 " %s: keyword %" PRId64 " at bytes %zu-%zu \"%.*s\"\n",
             result, describe(result), hit.keyword_index, hit.start, hit.end,
             (int)(hit.end - hit.start), text + hit.start);
      return 0;
    }
  }
  printf("%" PRId64 " %s\n", result, describe(result));
  if (result < 0) {
    explain_failure();
    return 2;
  }
  return 1;
}
