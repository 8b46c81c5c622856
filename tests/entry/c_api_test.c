/* The C header used from C: compiled as C11, linked against the shared
 * library. Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vurn/keywords_c.h"

/* Counts the checks that did not hold; the summary line and the exit status come from it. */
static int failures = 0;

/* Compares as int64_t so the int64_t return codes and the size_t length go through one helper,
   printed as long long. */
static void expect(int64_t got, int64_t want, const char* what) {
  if (got != want) {
    fprintf(stderr, "FAIL %s: got %lld, want %lld\n", what, (long long)got,
            (long long)want);
    ++failures;
  }
}

int main(void) {
  /* Both variables are set, overwriting any inherited values, so every call that passes its
     argument checks is refused for having both. */
  setenv("VURN_KEYWORDS_URL", "http://127.0.0.1:9/keywords", 1);
  setenv("VURN_KEYWORDS_AUTH", "user:pass", 1);
  /* Expected to be INVALID_INPUT although the environment would also be refused, so argument
     checks come first. */
  expect(c_vurn_keywords_match(NULL, "f", NULL), VURN_KEYWORDS_INVALID_INPUT,
         "null input");
  expect(c_vurn_keywords_match("text", NULL, NULL), VURN_KEYWORDS_INVALID_INPUT,
         "null filter");
  expect(c_vurn_keywords_match("text", "f", NULL),
         VURN_KEYWORDS_AUTH_OR_URL_MISSING, "both variables set");
  /* An empty input with version "2" gets past the argument checks to the environment refusal. */
  expect(c_vurn_keywords_match("", "f", "2"), VURN_KEYWORDS_AUTH_OR_URL_MISSING,
         "empty input is valid text");
  /* Every field starts at 7, so the -1 seen afterwards can only come from find resetting the hit
     when it fails. */
  struct vurn_keywords_hit hit = {7, 7, 7};
  expect(c_vurn_keywords_find("text", "f", NULL, &hit),
         VURN_KEYWORDS_AUTH_OR_URL_MISSING, "find: both variables set");
  expect(hit.keyword_index, -1, "find resets the hit");
  expect(c_vurn_keywords_preload("f", NULL), VURN_KEYWORDS_AUTH_OR_URL_MISSING,
         "preload: both variables set");
  char text[200];
  /* The 200-byte buffer is taken to hold the whole message, so the returned length should equal
     strlen of the copy. */
  const size_t length = c_vurn_keywords_last_error(text, sizeof text);
  expect((int64_t)length, (int64_t)strlen(text), "last error length");
  expect(strstr(text, "both") != NULL, 1, "last error names the problem");
  printf("%d passed, %d failed\n", 8 - failures, failures);
  return failures == 0 ? 0 : 1;
}
