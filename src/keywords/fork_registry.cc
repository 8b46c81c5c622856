#include "keywords/fork_registry.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "keywords/vurn_keywords.h"

namespace vurn::keywords {
namespace {

struct Registry {
  std::mutex lock;  // held from before a fork until after it, on both sides
  std::vector<VurnKeywords*> live;
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

// Never destroyed: a fork may come while the process exits.
Registry& registry() {
  static Registry* const all = [] {
    auto* made = new Registry();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return made;
  }();
  return *all;
}

void before_fork() {
  Registry& all = registry();
  all.lock.lock();
  for (VurnKeywords* checker : all.live) checker->before_fork();
}

void after_fork_in_parent() {
  Registry& all = registry();
  for (VurnKeywords* checker : all.live) checker->after_fork_in_parent();
  all.lock.unlock();
}

void after_fork_in_child() {
  // The forking thread is the child's only thread; the locks taken before
  // the fork are made afresh rather than unlocked under another thread id.
  Registry& all = registry();
  for (VurnKeywords* checker : all.live) checker->after_fork_in_child();
  new (&all.lock) std::mutex();
}

}  // namespace

void register_for_fork(VurnKeywords* checker) {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  all.live.push_back(checker);
}

void unregister_for_fork(VurnKeywords* checker) noexcept {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  all.live.erase(std::remove(all.live.begin(), all.live.end(), checker),
                 all.live.end());
}

}  // namespace vurn::keywords
