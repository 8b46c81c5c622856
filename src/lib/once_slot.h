// OnceSlot<T>: a value built exactly once, on first use, by whichever thread
// gets there first; threads that arrive meanwhile wait for it. The value is
// never destroyed, so checks running on other threads while the process
// exits never see it torn down. Thread-safe.
#ifndef VURN_LIB_ONCE_SLOT_H_
#define VURN_LIB_ONCE_SLOT_H_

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
  template <class Make>
  T& get(Make&& make) {
    std::call_once(
        once, [&] { value = ::new (static_cast<void*>(storage)) T(make()); });
    return *value;
  }

 private:
  std::once_flag once;
  T* value = nullptr;
  alignas(T) unsigned char storage[sizeof(T)]{};
};

}  // namespace vurn::lib

#endif  // VURN_LIB_ONCE_SLOT_H_
