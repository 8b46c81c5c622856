/*
 * checker: a checker object configured from a server's configuration file,
 * with the library's log lines passed to the server's own log.
 *
 *   checker CONFIG FILTER TEXT
 *
 * CONFIG holds "name = value" lines (blank lines and lines starting with #
 * are skipped):
 *
 *   url = http://127.0.0.1:8080/keywords     (or: auth = user:password)
 *   ca_file = /etc/keywords/ca.pem           (optional)
 *   connect_budget_ms = 2000                 (optional, likewise
 *   idle_limit_ms = 5000                      for the other limits)
 *   refresh_deadline_ms = 10000
 *   max_body = 1048576
 *
 * Nothing is read from the environment, and the library writes nothing to
 * the process's streams: each of its lines reaches log_line below, which
 * here writes it to standard error as "log KIND: LINE". Prints the answer
 * (1, 0 or a negative code) and exits with 0 for a match, 1 for none and 2
 * for an error, with the reason of that very check on standard error.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vurn/keywords_c.h>

/* The server's log: here standard error, one line per call. */
static void log_line(void* user, int kind, const char* line, size_t length) {
  const char* name = kind == VURN_KEYWORDS_LOG_REFRESH  ? "refresh"
                     : kind == VURN_KEYWORDS_LOG_STATUS ? "status"
                                                        : "fault";
  (void)user;
  fprintf(stderr, "log %s: %.*s\n", name, (int)length, line);
}

/* `text` without the blanks at either end, in place. */
static char* trim(char* text) {
  char* end = text + strlen(text);
  while (*text == ' ' || *text == '\t') ++text;
  while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' ||
                        end[-1] == '\r')) {
    *--end = '\0';
  }
  return text;
}

/* Hands one "name = value" setting to the options; 0 for an unknown name. */
static int set_option(vurn_keywords_options* options, const char* name,
                      const char* value) {
  if (strcmp(name, "url") == 0) {
    c_vurn_keywords_options_set_url(options, value);
  } else if (strcmp(name, "auth") == 0) {
    c_vurn_keywords_options_set_auth(options, value);
  } else if (strcmp(name, "ca_file") == 0) {
    c_vurn_keywords_options_set_ca_file(options, value);
  } else if (strcmp(name, "connect_budget_ms") == 0) {
    c_vurn_keywords_options_set_connect_budget_ms(options,
                                                  strtoull(value, NULL, 10));
  } else if (strcmp(name, "idle_limit_ms") == 0) {
    c_vurn_keywords_options_set_idle_limit_ms(options,
                                              strtoull(value, NULL, 10));
  } else if (strcmp(name, "refresh_deadline_ms") == 0) {
    c_vurn_keywords_options_set_refresh_deadline_ms(options,
                                                    strtoull(value, NULL, 10));
  } else if (strcmp(name, "max_body") == 0) {
    c_vurn_keywords_options_set_max_body(options, strtoull(value, NULL, 10));
  } else {
    return 0;
  }
  return 1;
}

/* The options of the configuration file, or NULL (with the reason said). */
static vurn_keywords_options* read_config(const char* path) {
  char line[4096];
  FILE* file = fopen(path, "r");
  vurn_keywords_options* options;
  if (file == NULL) {
    fprintf(stderr, "checker: cannot open %s\n", path);
    return NULL;
  }
  options = c_vurn_keywords_options_new();
  while (options != NULL && fgets(line, sizeof line, file) != NULL) {
    char* setting = trim(line);
    char* equals = strchr(setting, '=');
    if (*setting == '\0' || *setting == '#') continue;
    if (equals != NULL) *equals = '\0';
    if (equals == NULL ||
        !set_option(options, trim(setting), trim(equals + 1))) {
      fprintf(stderr, "checker: %s: not a setting: %s\n", path, setting);
      c_vurn_keywords_options_free(options);
      options = NULL;
    }
  }
  fclose(file);
  if (options != NULL)
    c_vurn_keywords_options_set_log_sink(options, log_line, NULL);
  return options;
}

int main(int argc, char** argv) {
  char reason[256];
  vurn_keywords_options* options;
  vurn_keywords_checker* checker;
  int64_t result;
  if (argc != 4) {
    fprintf(stderr, "usage: %s CONFIG FILTER TEXT\n", argv[0]);
    return 2;
  }
  options = read_config(argv[1]);
  if (options == NULL) return 2;
  checker = c_vurn_keywords_checker_new(options, reason, sizeof reason);
  c_vurn_keywords_options_free(options); /* the checker keeps its own copy */
  if (checker == NULL) {
    fprintf(stderr, "checker: %s\n", reason);
    return 2;
  }
  /* The text as pointer and length: it may hold NUL bytes. */
  result = c_vurn_keywords_checker_match(checker, argv[3], strlen(argv[3]),
                                         argv[2], NULL, reason, sizeof reason);
  printf("%" PRId64 "\n", result);
  if (result < 0) fprintf(stderr, "checker: %s\n", reason);
  c_vurn_keywords_checker_free(checker);
  return result == 1 ? 0 : result == 0 ? 1 : 2;
}
