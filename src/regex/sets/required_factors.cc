#include "regex/sets/required_factors.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <optional>

#include "regex/engines/compiled_form.h"
#include "regex/engines/re2_lowering.h"

namespace vurn::regex {
namespace {

// A class of more code points than this (\w, \pL, the dot) is in nearly
// every text: it ends a factor instead of joining it.
constexpr std::uint64_t NARROW_CODE_POINTS = 2000;
// Characters kept of one run: the first ones are already required.
constexpr std::size_t MAX_RUN = 16;
constexpr std::size_t MAX_FACTORS = 3;
// The least selectivity (see below) of a second or third factor: a
// character of at most four code points.
constexpr double SELECTIVE = 3;
// RE2's budget for the set of all factors (program and DFA cache), and the
// most factor text it is given: the keywords past it are never ruled out.
// Apart from the set's compile budget, so that no keyword's compiling
// depends on what its factors took.
constexpr std::int64_t FACTORS_MAX_MEM = 32 << 20;
constexpr std::size_t MAX_FACTOR_TEXT = 4 << 20;

std::uint64_t code_points(const CharClass& cls) {
  std::uint64_t n = 0;
  for (const unicode::Range& r : cls.items()) n += r.hi - r.lo + 1;
  return n;
}

bool narrow(const Node& node) {
  return node.kind == Node::Kind::Class && !node.bytes &&
         code_points(node.cls) <= NARROW_CODE_POINTS;
}

// How rarely a run of these classes is expected to occur: single
// characters weigh most.
double selectivity(const std::vector<const CharClass*>& run) {
  double score = 0;
  for (const CharClass* cls : run) {
    const std::uint64_t n = code_points(*cls);
    score += n == 1 ? 4 : n <= 4 ? 3 : n <= 64 ? 1.5 : 1;
  }
  return score;
}

}  // namespace

std::vector<std::string> required_factors(const Node& node) {
  // Runs of narrow classes that every match spans, found without recursion:
  // a concatenation's consecutive narrow classes (an assertion between two
  // consumes nothing), and whatever its other parts, or the body of a
  // repetition taken at least once, require.
  std::vector<std::vector<const CharClass*>> runs;
  std::vector<const Node*> todo{&node};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    switch (n->kind) {
      case Node::Kind::Class:
        if (narrow(*n)) runs.push_back({&n->cls});
        break;
      case Node::Kind::Repeat:
        if (n->min >= 1) todo.push_back(&n->subs[0]);
        break;
      case Node::Kind::Concat: {
        std::vector<const CharClass*> run;
        for (const Node& sub : n->subs) {
          if (narrow(sub)) {
            if (run.size() < MAX_RUN) run.push_back(&sub.cls);
            continue;
          }
          if (sub.kind == Node::Kind::Look) continue;
          if (!run.empty()) runs.push_back(std::move(run));
          run.clear();
          todo.push_back(&sub);
        }
        if (!run.empty()) runs.push_back(std::move(run));
        break;
      }
      case Node::Kind::Empty:
      case Node::Kind::Look:
      case Node::Kind::Alternate:
        break;
    }
  }
  std::vector<std::pair<double, std::size_t>> order;  // selectivity, run
  for (std::size_t r = 0; r < runs.size(); ++r) {
    order.emplace_back(selectivity(runs[r]), r);
  }
  std::stable_sort(
      order.begin(), order.end(),
      [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (const auto& [score, r] : order) {
    const std::vector<const CharClass*>& run = runs[r];
    if (out.size() == MAX_FACTORS) break;
    // A factor of broad classes alone ([a-z], \d) is in most texts: it
    // only costs the search work when a narrower one is at hand.
    if (!out.empty() && score < SELECTIVE) break;
    Node concat;
    concat.kind = Node::Kind::Concat;
    for (const CharClass* cls : run) {
      Node step;
      step.kind = Node::Kind::Class;
      step.cls = *cls;
      concat.subs.push_back(std::move(step));
    }
    std::optional<std::string> text = to_re2(concat);
    if (text && std::find(out.begin(), out.end(), *text) == out.end()) {
      out.push_back(std::move(*text));
    }
  }
  return out;
}

struct FactorFilter::Scanner {
  explicit Scanner(const RE2::Options& options)
      : set(options, RE2::UNANCHORED) {}
  RE2::Set set;
};

FactorFilter::FactorFilter() = default;
FactorFilter::~FactorFilter() = default;

void FactorFilter::add(std::uint32_t keyword,
                       const std::vector<std::string>& factors) {
  if (factors.empty()) return;
  std::size_t bytes = 0;
  for (const std::string& factor : factors) bytes += factor.size();
  if (text_bytes + bytes > MAX_FACTOR_TEXT) return;
  text_bytes += bytes;
  if (factor_count.size() <= keyword) factor_count.resize(keyword + 1, 0);
  for (const std::string& factor : factors) {
    auto [it, added] =
        id_of.try_emplace(factor, static_cast<std::uint32_t>(distinct.size()));
    if (added) {
      distinct.push_back(factor);
      postings.emplace_back();
    }
    std::vector<std::uint32_t>& keywords = postings[it->second];
    // A keyword's factors are distinct: each counts once.
    if (keywords.empty() || keywords.back() != keyword) {
      keywords.push_back(keyword);
      ++factor_count[keyword];
    }
  }
}

void FactorFilter::build() {
  if (distinct.empty()) return;
  auto built = std::make_unique<Scanner>(re2_options(FACTORS_MAX_MEM));
  for (const std::string& factor : distinct) {
    if (built->set.Add(factor, nullptr) < 0) return;
  }
  if (!built->set.Compile()) return;
  scanner = std::move(built);
  distinct.clear();
  distinct.shrink_to_fit();
  id_of.clear();
}

FactorFilter::Candidates FactorFilter::candidates(std::string_view text) const {
  Candidates out;
  if (!scanner) return out;
  std::vector<int> present;
  RE2::Set::ErrorInfo info{};
  if (!scanner->set.Match(re2::StringPiece(text.data(), text.size()), &present,
                          &info) &&
      info.kind != RE2::Set::kNoError) {
    return out;  // out of memory on this text: nothing ruled out
  }
  out.all = false;
  // A keyword is a candidate when each of its factors is present: the
  // keywords of the present factors, sorted, name each candidate as often
  // as it has factors. Work in what the text holds, not in the set's size.
  std::vector<std::uint32_t> named;
  for (const int f : present) {
    const std::vector<std::uint32_t>& keywords =
        postings[static_cast<std::size_t>(f)];
    named.insert(named.end(), keywords.begin(), keywords.end());
  }
  std::sort(named.begin(), named.end());
  for (std::size_t i = 0; i < named.size();) {
    std::size_t j = i;
    while (j < named.size() && named[j] == named[i]) ++j;
    if (j - i == factor_count[named[i]]) out.keywords.push_back(named[i]);
    i = j;
  }
  return out;
}

bool FactorFilter::Candidates::allows(std::uint32_t k, bool filtered) const {
  return all || !filtered ||
         std::binary_search(keywords.begin(), keywords.end(), k);
}

bool FactorFilter::Candidates::any_between(std::uint32_t lo,
                                           std::uint32_t hi) const {
  if (all) return true;
  auto it = std::lower_bound(keywords.begin(), keywords.end(), lo);
  return it != keywords.end() && *it <= hi;
}

}  // namespace vurn::regex
