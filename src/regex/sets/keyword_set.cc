#include "regex/sets/keyword_set.h"

#include <span>
#include <variant>

#include "regex/sets/compile_budget.h"
#include "regex/sets/keyword_matcher.h"

namespace vurn::regex {
namespace {

// What compiling one set may spend: a fixed allowance plus an amount per
// byte of its pattern sources, so a large document of plain keywords still
// compiles while a short one cannot buy gigabytes (see SetBudget).
constexpr std::uint64_t MEMORY_BASE = 64 << 20;
constexpr std::uint64_t MEMORY_PER_SOURCE_BYTE = 64;
constexpr std::uint64_t ENGINE_BASE = 4 << 20;
constexpr std::uint64_t ENGINE_PER_SOURCE_BYTE = 64;

std::unique_ptr<SetBudget> budget_for(const std::vector<std::string>& sources) {
  std::uint64_t bytes = 0;
  for (const std::string& source : sources) bytes += source.size();
  return std::unique_ptr<SetBudget>(new SetBudget{
      CompileBudget(MEMORY_BASE + MEMORY_PER_SOURCE_BYTE * bytes),
      CompileBudget(ENGINE_BASE + ENGINE_PER_SOURCE_BYTE * bytes)});
}

constexpr const char* OUT_OF_MEMORY = "out of memory while compiling";

}  // namespace

struct KeywordSet::Slot {
  std::once_flag once;
  std::unique_ptr<Pattern> pattern;  // set when it compiled
  std::string error;                 // otherwise the compile error
  bool out_of_memory = false;        // or compiling ran out of memory
  std::atomic<bool> done{false};     // compiling is over (either way)

  std::string failure() const { return out_of_memory ? OUT_OF_MEMORY : error; }
};

// How the keyword patterns are searched, worked out once from all of them.
struct KeywordSet::Plan {
  Plan(std::span<const std::string> sources, SetBudget* budget)
      : matcher(sources.subspan(1), false, budget) {
    if (!sources[0].empty()) {
      preprocess = std::make_unique<KeywordMatcher>(sources.first(1), true);
    }
  }
  KeywordMatcher matcher;
  // The preprocess pattern as a literal search: when it is literal-only and
  // finds nothing, removal would keep the text as it is. None for the empty
  // pattern, whose every match is empty: removal keeps every text.
  std::unique_ptr<KeywordMatcher> preprocess;

  bool removal_needed(std::string_view input) const {
    if (preprocess == nullptr) return false;
    return !preprocess->literal_only() || preprocess->broken() ||
           preprocess->matches(input);
  }
};

KeywordSet::KeywordSet(std::string preprocess,
                       std::vector<std::string> keywords) {
  sources.reserve(keywords.size() + 1);
  sources.push_back(std::move(preprocess));
  for (std::string& k : keywords) sources.push_back(std::move(k));
  slots = std::make_unique<Slot[]>(sources.size());
  budget = budget_for(sources);
}

KeywordSet::~KeywordSet() = default;

const KeywordSet::Slot& KeywordSet::compiled(std::size_t index) const {
  Slot& slot = slots[index];
  // Nothing may throw through call_once: out of memory becomes this
  // pattern's compile error (recorded without allocating), kept like any
  // other for the stored set.
  std::call_once(slot.once, [&]() noexcept {
    try {
      auto outcome = Pattern::compile(sources[index], budget.get());
      if (auto* error = std::get_if<CompileError>(&outcome)) {
        slot.error = std::move(error->message);
      } else {
        slot.pattern = std::move(std::get<std::unique_ptr<Pattern>>(outcome));
      }
    } catch (...) {
      slot.pattern.reset();
      slot.out_of_memory = true;
    }
    slot.done.store(true, std::memory_order_release);
  });
  return slot;
}

bool KeywordSet::ready() const {
  // check() compiles the preprocess pattern (when there is one), then plans
  // the search, which compiles the keywords; a preprocess pattern that does
  // not compile ends it before planning.
  if (!sources[0].empty()) {
    const Slot& pre = slots[0];
    if (!pre.done.load(std::memory_order_acquire)) return false;
    if (!pre.pattern) return true;
  }
  return plan_ready.load(std::memory_order_acquire) != nullptr;
}

const KeywordSet::Plan& KeywordSet::planned() const {
  // Not std::call_once: planning may run out of memory, and an exception
  // then leaves no plan behind, so the next check plans again.
  if (const Plan* ready = plan_ready.load(std::memory_order_acquire))
    return *ready;
  std::lock_guard<std::mutex> lock(plan_lock);
  if (!plan) plan = make_plan();
  plan_ready.store(plan.get(), std::memory_order_release);
  return *plan;
}

std::unique_ptr<KeywordSet::Plan> KeywordSet::make_plan() const {
  return std::make_unique<Plan>(std::span(sources), budget.get());
}

CheckResult KeywordSet::broken_result(const Plan& p) const {
  // The keywords before the broken one all compiled.
  return {CheckResult::Kind::InvalidPattern, p.matcher.broken()->message,
          p.matcher.compiled()};
}

std::optional<CheckResult> KeywordSet::remove_preprocess(
    std::string_view input, std::optional<std::string>& prepared,
    OffsetMap* kept) const {
  const Slot& pre = compiled(0);
  if (!pre.pattern) {
    return CheckResult{CheckResult::Kind::InvalidPattern, pre.failure(), {}};
  }
  prepared = pre.pattern->remove_all(input, kept);
  if (!prepared) {
    return CheckResult{CheckResult::Kind::InvalidPattern,
                       "preprocess pattern matches part of a character; "
                       "removing it would leave text that is not UTF-8",
                       {}};
  }
  return std::nullopt;
}

std::optional<CheckResult> KeywordSet::preprocess_fault() const {
  // The empty pattern compiles and removes nothing: a set without a
  // preprocess pattern never builds one.
  if (sources[0].empty()) return std::nullopt;
  const Slot& pre = compiled(0);
  if (pre.pattern) return std::nullopt;
  return CheckResult{CheckResult::Kind::InvalidPattern, pre.failure(), {}};
}

CheckResult KeywordSet::check(std::string_view input) const {
  if (std::optional<CheckResult> fault = preprocess_fault()) return *fault;
  const Plan& p = planned();
  std::optional<std::string> removed;
  std::string_view prepared = input;
  if (p.removal_needed(input)) {
    if (std::optional<CheckResult> fault = remove_preprocess(input, removed)) {
      return *fault;
    }
    prepared = *removed;
  }
  if (p.matcher.matches(prepared)) return {CheckResult::Kind::Match, {}, {}};
  if (p.matcher.broken()) return broken_result(p);
  return {CheckResult::Kind::NoMatch, {}, {}};
}

CheckResult KeywordSet::find(std::string_view input, Span& span) const {
  if (std::optional<CheckResult> fault = preprocess_fault()) return *fault;
  const Plan& p = planned();
  OffsetMap kept;
  std::optional<std::string> removed;
  std::string_view prepared = input;
  if (p.removal_needed(input)) {
    if (std::optional<CheckResult> fault =
            remove_preprocess(input, removed, &kept)) {
      return *fault;
    }
    prepared = *removed;
  } else {
    kept.keep(0, input.size());
  }
  const std::optional<KeywordMatcher::Found> first =
      p.matcher.first_match(prepared);
  if (!first) {
    if (p.matcher.broken()) return broken_result(p);
    return {CheckResult::Kind::NoMatch, {}, {}};
  }
  if (first->exact) {
    span = kept.to_input({first->near_begin, first->near_end}, input.size());
    return {CheckResult::Kind::Match, {}, first->keyword};
  }
  // The span is the first keyword's own leftmost-first match. Its compiled
  // pattern is kept while the set's budget lasts; past that, it is compiled
  // for this call only, so the answer never depends on what else was kept.
  const std::size_t index = first->keyword + 1;
  const Slot& slot = compiled(index);
  std::unique_ptr<Pattern> passing;
  const Pattern* pattern = slot.pattern.get();
  if (pattern == nullptr) {
    auto outcome = Pattern::compile(sources[index]);
    if (auto* error = std::get_if<CompileError>(&outcome)) {
      return {CheckResult::Kind::InvalidPattern, error->message,
              first->keyword};
    }
    passing = std::move(std::get<std::unique_ptr<Pattern>>(outcome));
    pattern = passing.get();
  }
  const std::optional<Span> found =
      KeywordMatcher::leftmost(*pattern, prepared, *first);
  // The matcher and the pattern agree on whether the keyword matches.
  if (!found) return {CheckResult::Kind::NoMatch, {}, {}};
  span = kept.to_input(*found, input.size());
  return {CheckResult::Kind::Match, {}, first->keyword};
}

std::optional<CheckResult> KeywordSet::prepare() const {
  if (std::optional<CheckResult> fault = preprocess_fault()) return fault;
  const Plan& p = planned();
  if (p.matcher.broken()) return broken_result(p);
  return std::nullopt;
}

KeywordSet::Layout KeywordSet::layout() const {
  const KeywordMatcher::Layout searched = planned().matcher.layout();
  Layout result;
  result.indexed = searched.indexed;
  result.grouped = searched.grouped;
  result.alone = searched.alone;
  result.memory_bytes = budget->memory.spent();
  result.engine_bytes = budget->engine.spent();
  return result;
}

}  // namespace vurn::regex
