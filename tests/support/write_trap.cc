#include "write_trap.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/rseq.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "sanitized_build.h"

namespace vurn::test_support {
namespace {

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;
  std::string name;  // the mapped file or [heap]; empty for anonymous memory
};

constexpr std::size_t MAX_WRITES = 64;

enum Phase : int { WARMING, WARM, GO, DONE, RESTORED };

// Shared by the two threads and the fault handler; lives in pages of its
// own, which stay writable.
struct Control {
  std::atomic<int> phase{WARMING};
  std::uintptr_t worker_stack = 0;  // an address on the worker's stack
  std::uintptr_t page_size = 0;
  const std::vector<Range>* locked = nullptr;  // made read-only
  std::atomic<std::size_t> count{0};
  TrappedWrite writes[MAX_WRITES];
};

Control* CONTROL = nullptr;  // set before any page is locked

const Range* containing(const std::vector<Range>& ranges, std::uintptr_t at) {
  for (const Range& range : ranges) {
    if (at >= range.begin && at < range.end) return &range;
  }
  return nullptr;
}

std::vector<Range> mappings(bool writable_only) {
  std::vector<Range> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string span, perms, offset, device, inode, name;
    fields >> span >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (writable_only && perms[1] != 'w') continue;
    const std::size_t dash = span.find('-');
    out.push_back({std::stoull(span.substr(0, dash), nullptr, 16),
                   std::stoull(span.substr(dash + 1), nullptr, 16), name});
  }
  return out;
}

void on_write_fault(int, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  Control& control = *CONTROL;
  if (containing(*control.locked, address) == nullptr) {
    // Not a page the trap locked: a real fault, which ends the process as
    // it would have without the trap.
    ::signal(SIGSEGV, SIG_DFL);
    return;
  }
  std::uintptr_t instruction = 0;
#if defined(__x86_64__)
  instruction = static_cast<std::uintptr_t>(
      static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
  const std::size_t n = control.count.fetch_add(1);
  if (n < MAX_WRITES) control.writes[n] = {address, instruction};
  const std::uintptr_t page = address & ~(control.page_size - 1);
  ::mprotect(reinterpret_cast<void*>(page), control.page_size,
             PROT_READ | PROT_WRITE);
}

void protect_all(const std::vector<Range>& ranges, int protection) {
  for (const Range& range : ranges) {
    ::mprotect(reinterpret_cast<void*>(range.begin), range.end - range.begin,
               protection);
  }
}

void wait_for(const Control& control, Phase phase) {
  while (control.phase.load() != phase) std::this_thread::yield();
}

}  // namespace

bool write_trap_available() { return !sanitized_build(); }

std::vector<TrappedWrite> writes_outside_thread(
    const std::function<void()>& warm_up, const std::function<void()>& work) {
  if (!write_trap_available()) {
    warm_up();
    work();
    return {};
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t control_bytes = (sizeof(Control) + page - 1) / page * page;
  void* memory = ::mmap(nullptr, control_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // No trap: reported as a write, so the caller fails instead of passing
  // unchecked.
  if (memory == MAP_FAILED) return {{0, 0}};
  Control& control = *new (memory) Control;
  control.page_size = page;
  CONTROL = &control;

  std::thread worker([&] {
    const int on_stack = 0;
    control.worker_stack = reinterpret_cast<std::uintptr_t>(&on_stack);
    warm_up();
    control.phase.store(WARM);
    wait_for(control, GO);
    work();
    control.phase.store(DONE);
    // Ending the thread frees its memory: not part of the work.
    wait_for(control, RESTORED);
  });
  wait_for(control, WARM);

  // Every writable mapping but the worker's stack, the main thread's stack
  // (this thread only waits) and the control pages; and not this thread's
  // own block either (its thread pointer and restartable-sequence area,
  // which the kernel writes when it switches threads).
  const auto control_at = reinterpret_cast<std::uintptr_t>(memory);
  const auto thread_block =
      reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
  std::vector<std::uintptr_t> kept_pages = {thread_block & ~(page - 1)};
  if (__rseq_size > 0) {
    const std::uintptr_t area = thread_block + __rseq_offset;
    kept_pages.push_back(area & ~(page - 1));
    kept_pages.push_back((area + __rseq_size - 1) & ~(page - 1));
  }
  std::vector<Range> locked;
  for (Range& range : mappings(true)) {
    const bool own = (control.worker_stack >= range.begin &&
                      control.worker_stack < range.end) ||
                     (control_at >= range.begin && control_at < range.end) ||
                     range.name == "[stack]";
    if (own) continue;
    // The range less the kept pages, in pieces.
    std::uintptr_t from = range.begin;
    for (std::uintptr_t at = range.begin; at < range.end; at += page) {
      if (std::find(kept_pages.begin(), kept_pages.end(), at) ==
          kept_pages.end()) {
        continue;
      }
      if (from < at) locked.push_back({from, at, range.name});
      from = at + page;
    }
    if (from < range.end) locked.push_back({from, range.end, range.name});
  }
  control.locked = &locked;
  struct sigaction trap = {};
  struct sigaction before = {};
  trap.sa_sigaction = on_write_fault;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  ::sigaction(SIGSEGV, &trap, &before);

  protect_all(locked, PROT_READ);
  control.phase.store(GO);
  wait_for(control, DONE);
  protect_all(locked, PROT_READ | PROT_WRITE);
  control.phase.store(RESTORED);

  ::sigaction(SIGSEGV, &before, nullptr);
  worker.join();
  const std::size_t count = std::min(control.count.load(), MAX_WRITES);
  std::vector<TrappedWrite> writes(control.writes, control.writes + count);
  CONTROL = nullptr;
  control.~Control();
  ::munmap(memory, control_bytes);
  return writes;
}

std::string describe(const std::vector<TrappedWrite>& writes) {
  const std::vector<Range> all = mappings(false);
  std::string out;
  for (const TrappedWrite& write : writes) {
    char line[160];
    std::snprintf(line, sizeof line, "write to %#lx by %#lx",
                  static_cast<unsigned long>(write.address),
                  static_cast<unsigned long>(write.instruction));
    out += line;
    if (const Range* range = containing(all, write.address)) {
      out += " in " + (range->name.empty() ? "anonymous memory" : range->name);
    }
    Dl_info symbol{};
    if (::dladdr(reinterpret_cast<void*>(write.instruction), &symbol) != 0) {
      if (symbol.dli_sname != nullptr) {
        out += std::string(" (") + symbol.dli_sname + ")";
      }
      if (symbol.dli_fname != nullptr) {
        std::snprintf(line, sizeof line, " at %s+%#lx", symbol.dli_fname,
                      static_cast<unsigned long>(
                          write.instruction -
                          reinterpret_cast<std::uintptr_t>(symbol.dli_fbase)));
        out += line;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace vurn::test_support
