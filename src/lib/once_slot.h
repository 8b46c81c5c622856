// OnceSlot<T>: a value built exactly once, on first use, by whichever thread
// gets there first; threads that arrive meanwhile wait for it. A build that
// throws leaves the slot empty, and the next use tries again. The value is
// never destroyed, so checks running on other threads while the process
// exits never see it torn down. Thread-safe.
#ifndef VURN_LIB_ONCE_SLOT_H_
#define VURN_LIB_ONCE_SLOT_H_

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace vurn::lib {

template <class T>
class OnceSlot {
 public:
  constexpr OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // The value, built by `make()` (which returns a T) if this is the first use.
  // An exception from `make()` propagates and leaves the slot empty.
  template <class Make>
  T& get(Make&& make) {
    // A mutex rather than std::call_once: an exception thrown through
    // call_once is not reliably survivable everywhere.
    if (T* built = value.load(std::memory_order_acquire)) return *built;
    std::lock_guard<std::mutex> lock(building);
    if (T* built = value.load(std::memory_order_relaxed)) return *built;
    T* built = ::new (static_cast<void*>(storage)) T(make());
    value.store(built, std::memory_order_release);
    return *built;
  }

 private:
  std::mutex building;
  std::atomic<T*> value{nullptr};
  alignas(T) unsigned char storage[sizeof(T)]{};
};

}  // namespace vurn::lib

#endif  // VURN_LIB_ONCE_SLOT_H_
