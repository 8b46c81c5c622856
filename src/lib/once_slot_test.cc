#include "lib/once_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace vurn::lib {
namespace {

TEST(OnceSlot, RacingFirstUsesBuildOnce) {
  struct Value {
    int id;
  };
  OnceSlot<Value> slot;
  std::atomic<int> builds{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<Value*> seen(8, nullptr);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      seen[static_cast<std::size_t>(t)] = &slot.get([&] {
        // Slow enough that the other threads arrive while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Value{++builds};
      });
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (Value* v : seen) {
    ASSERT_EQ(v, seen[0]);
    EXPECT_EQ(v->id, 1);
  }
}

TEST(OnceSlot, AFailedBuildIsTriedAgain) {
  OnceSlot<int> slot;
  EXPECT_THROW(slot.get([]() -> int { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(slot.get([] { return 7; }), 7);
  EXPECT_EQ(slot.get([] { return 8; }), 7);
}

}  // namespace
}  // namespace vurn::lib
