// The checkers alive in the process, for the handlers that keep them usable
// across fork(): before a fork each checker's map is locked, so the child
// never inherits it half changed; in the child, the locks and refreshes that
// belonged to the parent's other threads, which the child does not have,
// are let go, so the child's checks start refreshes of their own instead of
// waiting for ever. Thread-safe.
#ifndef VURN_KEYWORDS_FORK_REGISTRY_H_
#define VURN_KEYWORDS_FORK_REGISTRY_H_

namespace vurn::keywords {

class VurnKeywords;

// Adds a checker, fully built; may throw std::bad_alloc.
void register_for_fork(VurnKeywords* checker);

// Removes it, before it is torn down.
void unregister_for_fork(VurnKeywords* checker) noexcept;

}  // namespace vurn::keywords

#endif  // VURN_KEYWORDS_FORK_REGISTRY_H_
