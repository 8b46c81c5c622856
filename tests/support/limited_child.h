// Runs a piece of a test in a child process under an address-space limit
// (RLIMIT_AS), the way a container's memory limit bounds a host: a step that
// would exhaust memory shows as a child that died instead of a test process
// that takes the machine down. Sanitizer builds reserve huge shadow memory,
// so there the limit is left off, the piece runs in the test's own process
// and only the answers are checked.
#ifndef VURN_TESTS_SUPPORT_LIMITED_CHILD_H_
#define VURN_TESTS_SUPPORT_LIMITED_CHILD_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace vurn::test_support {

// What became of the child.
struct ChildOutcome {
  bool exited = false;  // false: killed by a signal, or by the time limit
  int value = 0;        // what `body` returned, when it exited
  bool operator==(const ChildOutcome&) const = default;
};

// Forks; the child sets the limit (`address_space` bytes), runs `body` and
// exits with its result (0 to 255). The child is killed after `limit`.
// Without the limit (sanitizer builds), runs `body` here instead.
ChildOutcome run_limited(std::uint64_t address_space,
                         const std::function<int()>& body,
                         std::chrono::seconds limit = std::chrono::seconds(90));

// True when the address-space limit is applied in this build.
bool address_space_limited();

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_LIMITED_CHILD_H_
