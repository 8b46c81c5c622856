// The C++ headers at the oldest standard they support. Compiled only, never
// run.
#include <vurn/checker.h>
#include <vurn/keywords.h>

int main() {
  const VurnResult<bool> latest = vurn_keywords_match("text", "chat", nullptr);
  const VurnResult<bool> named = vurn_keywords_match("text", "chat", "2");
  const VurnResult<std::string> url = get_url();
  vurn::CheckerOptions options;
  options.url = "http://127.0.0.1:1/keywords";
  options.log = vurn::LogSink{};
  auto checker = vurn::Checker::create(options);
  if (!checker.has_value()) return static_cast<int>(checker.reason().size());
  const auto answer = checker.value().match("text", "chat", nullptr);
  if (!latest.has_value()) return to_string(latest.error())[0];
  return latest.value() && named.has_value() && url.has_value() &&
         answer.has_value();
}
