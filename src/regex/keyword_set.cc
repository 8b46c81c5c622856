#include "regex/keyword_set.h"

#include <span>
#include <variant>

#include "regex/keyword_matcher.h"

namespace vurn::regex {

struct KeywordSet::Slot {
  std::once_flag once;
  std::unique_ptr<Pattern> pattern;  // set when it compiled
  std::string error;                 // otherwise the compile error
};

// How the keyword patterns are searched, worked out once from all of them.
struct KeywordSet::Plan {
  explicit Plan(std::span<const std::string> sources)
      : matcher(sources.subspan(1)),
        preprocess(sources.first(1), true),
        removes_nothing(sources[0].empty()) {}
  KeywordMatcher matcher;
  // The preprocess pattern as a literal search: when it is literal-only and
  // finds nothing, removal would keep the text as it is.
  KeywordMatcher preprocess;
  bool removes_nothing;  // the empty pattern: every match is empty

  bool removal_needed(std::string_view input) const {
    if (removes_nothing) return false;
    return !preprocess.literal_only() || preprocess.broken() ||
           preprocess.matches(input);
  }
};

KeywordSet::KeywordSet(std::string preprocess,
                       std::vector<std::string> keywords) {
  sources.reserve(keywords.size() + 1);
  sources.push_back(std::move(preprocess));
  for (std::string& k : keywords) sources.push_back(std::move(k));
  slots = std::make_unique<Slot[]>(sources.size());
}

KeywordSet::~KeywordSet() = default;

const KeywordSet::Slot& KeywordSet::compiled(std::size_t index) const {
  Slot& slot = slots[index];
  std::call_once(slot.once, [&] {
    auto outcome = Pattern::compile(sources[index]);
    if (auto* error = std::get_if<CompileError>(&outcome)) {
      slot.error = std::move(error->message);
    } else {
      slot.pattern = std::move(std::get<std::unique_ptr<Pattern>>(outcome));
    }
  });
  return slot;
}

const KeywordSet::Plan& KeywordSet::planned() const {
  std::call_once(plan_once,
                 [&] { plan = std::make_unique<Plan>(std::span(sources)); });
  return *plan;
}

CheckResult KeywordSet::check(std::string_view input) const {
  const Slot& pre = compiled(0);
  if (!pre.pattern) return {CheckResult::Kind::InvalidPattern, pre.error};
  const Plan& p = planned();
  std::string removed;
  std::string_view prepared = input;
  if (p.removal_needed(input)) {
    removed = pre.pattern->remove_all(input);
    prepared = removed;
  }
  const KeywordMatcher& matcher = p.matcher;
  if (matcher.matches(prepared)) return {CheckResult::Kind::Match, {}};
  if (matcher.broken()) {
    return {CheckResult::Kind::InvalidPattern, matcher.broken()->message};
  }
  return {CheckResult::Kind::NoMatch, {}};
}

}  // namespace vurn::regex
