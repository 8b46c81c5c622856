#include "limited_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "sanitized_build.h"

namespace vurn::test_support {

bool address_space_limited() { return !sanitized_build(); }

ChildOutcome run_limited(std::uint64_t address_space,
                         const std::function<int()>& body,
                         std::chrono::seconds limit) {
  // No limit applies here, so a child would only isolate the body; and
  // forking a threaded process under a sanitizer whose allocator is not
  // fork-safe can leave the child waiting forever on a lock another thread
  // (a test server's) held at the fork. The body runs in this process.
  if (!address_space_limited()) return {true, body() & 0xff};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    rlimit bound{address_space, address_space};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(254);
    ::_exit(body() & 0xff);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) return {};
  return {true, WEXITSTATUS(status)};
}

}  // namespace vurn::test_support
