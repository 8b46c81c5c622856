// Runs a piece of a test on a thread with a small stack, as thread pools
// with small stacks would run a check: the library promises a bound on the
// stack a check needs, and overrunning it there ends the test with SIGSEGV.
#ifndef VURN_TESTS_SUPPORT_SMALL_STACK_H_
#define VURN_TESTS_SUPPORT_SMALL_STACK_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "sanitized_build.h"

namespace vurn::test_support {

// Runs `body` on a new thread with a stack of `bytes` and waits for it; false
// when the thread could not be started. Sanitizers multiply the stack a
// function needs many times over, so under them the thread gets 32 times
// `bytes`.
inline bool run_on_stack(std::size_t bytes, const std::function<void()>& body) {
  if (sanitized_build()) bytes *= 32;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attributes, bytes) == 0 &&
      pthread_create(
          &thread, &attributes,
          [](void* argument) -> void* {
            (*static_cast<const std::function<void()>*>(argument))();
            return nullptr;
          },
          const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_SMALL_STACK_H_
