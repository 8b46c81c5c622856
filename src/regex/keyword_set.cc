#include "regex/keyword_set.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <variant>

#include "regex/compile_budget.h"
#include "regex/compiled_form.h"
#include "regex/re2_lowering.h"

namespace vurn::regex {
namespace {

// RE2's budget for one combined pattern (program and DFA cache).
constexpr std::int64_t SET_MAX_MEM = 16 << 20;

// The most pattern text in one combined RE2 pattern. RE2 takes time that
// grows faster than linearly with a huge alternation, and its simplifier
// gives up (writing to standard error) past a million regexp nodes, so a
// large set is searched by several combined patterns instead of one.
constexpr std::size_t COMBINED_MAX_TEXT = 256 * 1024;

// What compiling one set may spend: a fixed allowance plus an amount per
// byte of its pattern sources, so a large document of plain keywords still
// compiles while a short one cannot buy gigabytes (see SetBudget).
constexpr std::uint64_t MEMORY_BASE = 64 << 20;
constexpr std::uint64_t MEMORY_PER_SOURCE_BYTE = 64;
constexpr std::uint64_t ENGINE_BASE = 4 << 20;
constexpr std::uint64_t ENGINE_PER_SOURCE_BYTE = 64;

// Lowered keyword bodies grouped by what replaced their edges, so that each
// replacement class is written once per group, not once per keyword.
struct Groups {
  std::map<std::pair<Edge, Edge>, std::vector<std::string>> bodies;

  // RE2 patterns for all groups, each at most about COMBINED_MAX_TEXT long:
  // bodies sorted (RE2 then shares their common prefixes) and deduplicated.
  std::vector<std::string> combined() {
    std::vector<std::string> out;
    std::string current;
    for (auto& [edges, parts] : bodies) {
      std::sort(parts.begin(), parts.end());
      parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
      for (std::size_t k = 0; k < parts.size();) {
        if (current.size() >= COMBINED_MAX_TEXT) {
          out.push_back(std::move(current));
          current.clear();
        }
        if (!current.empty()) current.push_back('|');
        current += edge_re2(edges.first, true);
        current += "(?:";
        const std::size_t start = current.size();
        for (; k < parts.size() && current.size() - start < COMBINED_MAX_TEXT;
             ++k) {
          if (current.size() > start) current.push_back('|');
          current += "(?:" + parts[k] + ")";
        }
        current += ")";
        current += edge_re2(edges.second, false);
      }
      parts.clear();
      parts.shrink_to_fit();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
  }
};

// The keyword's forms added to `groups`; false when RE2 cannot run one of
// them exactly on every text, or the budget cannot afford them.
bool add_forms(const Node& node, Groups& groups, SetBudget& budget) {
  std::vector<std::pair<std::pair<Edge, Edge>, std::string>> lowered;
  std::uint64_t text = 0;
  for (const KeywordForm& form : keyword_forms(node)) {
    if (has_unicode_word_look(form.body)) return false;
    std::optional<std::string> body = to_re2(form.body);
    if (!body) return false;
    text += body->size();
    lowered.push_back({{form.lead, form.trail}, std::move(*body)});
  }
  if (!budget.engine.take(compiled_size(node))) return false;
  if (!budget.memory.take(text)) return false;
  for (auto& [edges, body] : lowered)
    groups.bodies[edges].push_back(std::move(body));
  return true;
}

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

  std::string failure() const { return out_of_memory ? OUT_OF_MEMORY : error; }
};

// How the keyword patterns are searched, worked out once from all of them.
struct KeywordSet::Plan {
  std::size_t compiled = 0;  // keywords before the first that does not compile
  std::string error;         // that one's compile error
  bool broken = false;       // there is such a keyword
  // Patterns for the keywords RE2 runs exactly on any text, together; none
  // when there are no such keywords or RE2 refused one of the patterns (then
  // they are searched one by one).
  std::vector<std::unique_ptr<RE2>> combined;
  std::vector<std::size_t> combined_members;  // keyword indexes, from 1
  std::vector<std::size_t> one_by_one;        // keyword indexes, from 1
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
  });
  return slot;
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
  auto p = std::make_unique<Plan>();
  Groups groups;
  for (std::size_t i = 1; i < sources.size(); ++i) {
    std::variant<CompiledForm, CompileError> form = compile_form(sources[i]);
    if (auto* error = std::get_if<CompileError>(&form)) {
      p->broken = true;
      p->error = std::move(error->message);
      break;
    }
    if (add_forms(std::get<CompiledForm>(form).node, groups, *budget)) {
      p->combined_members.push_back(i);
    } else {
      // Compiled now, in list order, so a pattern the set's budget cannot
      // afford ends the list exactly like a broken one.
      const Slot& slot = compiled(i);
      if (!slot.pattern) {
        p->broken = true;
        p->error = slot.failure();
        break;
      }
      p->one_by_one.push_back(i);
    }
    ++p->compiled;
  }
  for (const std::string& text : groups.combined()) {
    auto re = std::make_unique<RE2>(text, re2_options(SET_MAX_MEM));
    if (!re->ok()) {
      // Too large for RE2: search these one by one instead.
      p->combined.clear();
      p->one_by_one.insert(p->one_by_one.end(), p->combined_members.begin(),
                           p->combined_members.end());
      std::sort(p->one_by_one.begin(), p->one_by_one.end());
      p->combined_members.clear();
      break;
    }
    p->combined.push_back(std::move(re));
  }
  return p;
}

CheckResult KeywordSet::check(std::string_view input) const {
  const Slot& pre = compiled(0);
  if (!pre.pattern) return {CheckResult::Kind::InvalidPattern, pre.failure()};
  const std::string prepared = pre.pattern->remove_all(input);
  const Plan& p = planned();
  for (const std::unique_ptr<RE2>& re : p.combined) {
    if (re->Match(re2::StringPiece(prepared.data(), prepared.size()), 0,
                  prepared.size(), RE2::UNANCHORED, nullptr, 0)) {
      return {CheckResult::Kind::Match, {}};
    }
  }
  for (const std::size_t i : p.one_by_one) {
    const Slot& slot = compiled(i);
    // Only after RE2 refused a combined pattern can a pattern still fail
    // here (the set's budget spent); the list holds no combined ones then.
    if (!slot.pattern) {
      return {CheckResult::Kind::InvalidPattern, slot.failure()};
    }
    if (slot.pattern->search(prepared)) return {CheckResult::Kind::Match, {}};
  }
  if (p.broken) return {CheckResult::Kind::InvalidPattern, p.error};
  return {CheckResult::Kind::NoMatch, {}};
}

}  // namespace vurn::regex
