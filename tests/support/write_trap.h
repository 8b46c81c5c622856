// Finds the writes a piece of work makes to memory that is not its own
// thread's: the work runs on a new thread while every writable mapping of the
// process is read-only, except that thread's stack (which also holds its
// thread-local storage) and the trap's own page. Each write that faults is
// recorded and its page made writable again, so the work runs to its end.
// A check that writes nothing another thread can see shares no cache line
// in a writable state, which is what lets threads run side by side. Linux
// on x86-64 with glibc; the process must have no other thread running.
#ifndef VURN_TESTS_SUPPORT_WRITE_TRAP_H_
#define VURN_TESTS_SUPPORT_WRITE_TRAP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vurn::test_support {

struct TrappedWrite {
  std::uintptr_t address;      // the first byte written on a page
  std::uintptr_t instruction;  // the instruction that wrote it
};

// Runs `warm_up` and then `work` on one new thread, trapping the writes of
// `work` only (at most the first 64 pages written). Sanitizer builds write
// shadow memory on every access, so there it runs both without a trap and
// answers nothing: see write_trap_available().
std::vector<TrappedWrite> writes_outside_thread(
    const std::function<void()>& warm_up, const std::function<void()>& work);

bool write_trap_available();

// One line per write: address, instruction and the mapping written to.
std::string describe(const std::vector<TrappedWrite>& writes);

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_WRITE_TRAP_H_
