/* The C header as a C89 program sees it. Compiled only, never run. */
#include <vurn/keywords_c.h>

static void on_line(void* user, int kind, const char* line, size_t length) {
  (void)user;
  (void)kind;
  (void)line;
  (void)length;
}

static void on_set(void* user, const struct vurn_keywords_set_info* info) {
  (void)user;
  (void)info;
}

int main(void) {
  int64_t code = c_vurn_keywords_match("text", "chat", 0);
  const char* name = c_vurn_keywords_error_name(code);
  const char* version = c_vurn_keywords_version();
  char error[128];
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  vurn_keywords_checker* checker;
  c_vurn_keywords_options_set_url(options, "http://127.0.0.1:1/keywords");
  c_vurn_keywords_options_set_max_body(options, 1024);
  c_vurn_keywords_options_set_log_sink(options, on_line, 0);
  c_vurn_keywords_options_set_background_refresh(options, 0);
  c_vurn_keywords_options_set_stale_if_error_s(options, 60);
  c_vurn_keywords_options_set_retry_after_s(options, 1, 60);
  c_vurn_keywords_options_set_revalidate(options, 1);
  checker = c_vurn_keywords_checker_new(options, error, sizeof error);
  c_vurn_keywords_options_free(options);
  code = c_vurn_keywords_checker_match(checker, "a\0b", 3, "chat", 0, error,
                                       sizeof error);
  code += c_vurn_keywords_checker_sets(checker, on_set, 0);
  c_vurn_keywords_checker_free(checker);
  return name[0] == version[0] && VURN_KEYWORDS_VERSION_MAJOR >= 0 &&
         VURN_KEYWORDS_VERSION_STRING[0] != '\0' && code != 0;
}
