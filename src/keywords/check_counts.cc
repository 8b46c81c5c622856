#include "keywords/check_counts.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

namespace vurn::keywords {
namespace {

// Free numbers as a min-heap, so the smallest is reused first.
struct NumberPool {
  std::mutex lock;
  std::vector<std::size_t> free;
  std::size_t next = 0;
};

// Never destroyed: threads give their numbers back while the process exits.
// A forked child makes its lock afresh (a parent's thread may have held it);
// the numbers of the parent's other threads stay taken there.
NumberPool& pool() {
  static NumberPool* const shared = [] {
    auto* made = new NumberPool;
    pthread_atfork(nullptr, nullptr, [] { new (&pool().lock) std::mutex(); });
    return made;
  }();
  return *shared;
}

struct ThreadNumber {
  std::size_t value;
  ThreadNumber() {
    NumberPool& numbers = pool();
    std::lock_guard<std::mutex> hold(numbers.lock);
    if (numbers.free.empty()) {
      value = numbers.next++;
    } else {
      std::pop_heap(numbers.free.begin(), numbers.free.end(), std::greater<>());
      value = numbers.free.back();
      numbers.free.pop_back();
    }
  }
  ~ThreadNumber() {
    NumberPool& numbers = pool();
    std::lock_guard<std::mutex> hold(numbers.lock);
    try {
      numbers.free.push_back(value);
      std::push_heap(numbers.free.begin(), numbers.free.end(),
                     std::greater<>());
    } catch (...) {
      // Out of memory: this number is not reused, a new one is taken.
    }
  }
};

}  // namespace

std::size_t thread_number() {
  thread_local const ThreadNumber number;
  return number.value;
}

}  // namespace vurn::keywords
