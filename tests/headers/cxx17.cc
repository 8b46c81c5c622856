// The C++ header at the oldest standard it supports. Compiled only, never run.
#include <vurn/keywords.h>

int main() {
  const VurnResult<bool> latest = vurn_keywords_match("text", "chat", nullptr);
  const VurnResult<bool> named = vurn_keywords_match("text", "chat", "2");
  const VurnResult<std::string> url = get_url();
  if (!latest.has_value()) return to_string(latest.error())[0];
  return latest.value() && named.has_value() && url.has_value();
}
