/* The C side of bench/python_match.py: the same checks through the C API of
 * a checker object, timed in loops.
 *
 *   python_match_c URL FILTER MESSAGE CHECKS REPEATS
 *
 * Makes a checker for URL (log lines dropped) and preloads FILTER. Then,
 * REPEATS rounds each: CHECKS calls of c_vurn_keywords_checker_match on
 * MESSAGE in one thread, and CHECKS calls in each of two threads at once.
 * Prints the fastest rounds: nanoseconds per call in one thread, checks per
 * second with one thread and with two, and the answer. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vurn/keywords_c.h>

static vurn_keywords_checker* checker;
static const char* filter;
static const char* message;
static size_t length;
static long checks;
static int64_t answer;

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void* run_checks(void* unused) {
  char reason[512];
  long i;
  for (i = 0; i < checks; ++i) {
    answer = c_vurn_keywords_checker_match(checker, message, length, filter,
                                           NULL, reason, sizeof reason);
  }
  return unused;
}

/* Seconds for CHECKS checks in each of `threads` threads at once. */
static double timed_round(int threads) {
  pthread_t workers[2];
  double start = now_s();
  int t;
  for (t = 0; t < threads; ++t) {
    if (pthread_create(&workers[t], NULL, run_checks, NULL) != 0) exit(1);
  }
  for (t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
  return now_s() - start;
}

int main(int argc, char** argv) {
  char reason[512];
  vurn_keywords_options* options;
  long repeats, round;
  double one = 1e300, two = 1e300;

  if (argc != 6) {
    fprintf(stderr, "usage: %s URL FILTER MESSAGE CHECKS REPEATS\n", argv[0]);
    return 2;
  }
  filter = argv[2];
  message = argv[3];
  length = strlen(message);
  checks = atol(argv[4]);
  repeats = atol(argv[5]);
  options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(options, argv[1]);
  c_vurn_keywords_options_set_log_sink(options, NULL, NULL);
  checker = c_vurn_keywords_checker_new(options, reason, sizeof reason);
  c_vurn_keywords_options_free(options);
  if (checker == NULL ||
      c_vurn_keywords_checker_preload(checker, filter, NULL, reason,
                                      sizeof reason) != 0) {
    fprintf(stderr, "%s\n", reason);
    return 1;
  }
  for (round = 0; round < repeats; ++round) {
    double seconds = timed_round(1);
    if (seconds < one) one = seconds;
  }
  for (round = 0; round < repeats; ++round) {
    double seconds = timed_round(2);
    if (seconds < two) two = seconds;
  }
  printf("%.1f %.0f %.0f %lld\n", one * 1e9 / (double)checks,
         (double)checks / one, 2.0 * (double)checks / two, (long long)answer);
  c_vurn_keywords_checker_free(checker);
  return 0;
}
