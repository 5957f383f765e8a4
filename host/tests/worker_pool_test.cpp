/*
 * Checks that two jobs on a two-thread pool run at the same time, away from the test thread, and
 * that destroying a pool still runs every job already queued.
 */
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace kavori {
namespace {

TEST(WorkerPool, RunsJobsOffTheCallingThreadAndConcurrently) {
  WorkerPool pool(2);
  std::promise<void> release;
  // The shared future is copied into the first job so that it can wait on it.
  auto released = release.get_future().share();
  std::promise<std::thread::id> first_thread;
  std::promise<void> second_ran;
  // The first job blocks until the second has run: with one thread this would never finish.
  pool.post([&, released] {
    first_thread.set_value(std::this_thread::get_id());
    released.wait();
  });
  pool.post([&] { second_ran.set_value(); });
  auto second = second_ran.get_future();
  // The five-second bound turns a deadlock into a test failure rather than a hang.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(first_thread.get_future().get(), std::this_thread::get_id());
  // Releasing the first job lets it end, so the pool's destructor can join its threads.
  release.set_value();
}

TEST(WorkerPool, DestructionLetsQueuedJobsFinish) {
  std::atomic<int> done{0};
  {
    // With one thread, all 50 jobs are still queued when the block ends, so the destructor must
    // drain them.
    WorkerPool pool(1);
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace kavori
