#include "single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace kavori {
namespace {

using namespace std::chrono_literals;
using testing_support::TempFolder;

TEST(SingleInstance, OneHolderPerDataFolderUntilItEnds) {
  TempFolder first;
  TempFolder other;
  auto holder = SingleInstance::acquire(first.path(), {});
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->listening()) << holder->listen_failure();
  EXPECT_EQ(SingleInstance::acquire(first.path(), {}), nullptr) << "the folder is taken";
  auto elsewhere = SingleInstance::acquire(other.path(), {});
  ASSERT_NE(elsewhere, nullptr) << "another folder has its own holder";
  EXPECT_TRUE(elsewhere->listening()) << elsewhere->listen_failure();
  holder.reset();
  auto next = SingleInstance::acquire(first.path(), {});
  ASSERT_NE(next, nullptr) << "the lock goes with its holder";
  EXPECT_TRUE(next->listening()) << "and so does the channel's name: " << next->listen_failure();
}

TEST(SingleInstance, EveryLaterStartReachesTheHolder) {
  TempFolder folder;
  std::atomic<int> served{0};
  auto holder = SingleInstance::acquire(folder.path(), [&served] { served.fetch_add(1); });
  ASSERT_NE(holder, nullptr);
  // Many askers at once: each one gets its acknowledgement, however fast the holder closes.
  std::vector<std::thread> askers;
  std::atomic<int> reached{0};
  for (int i = 0; i < 16; ++i) {
    askers.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        const auto answer = SingleInstance::ask_holder_to_present(folder.path());
        if (answer.reached) reached.fetch_add(1);
        EXPECT_TRUE(answer.reached) << answer.reason;
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(reached.load(), 160);
  // Each asker is acknowledged only once the holder has been called for it.
  EXPECT_EQ(served.load(), 160);
}

TEST(SingleInstance, AHolderStillStartingIsAskedAgain) {
  TempFolder folder;
  SingleInstance::Answer answer;
  std::thread asker([&] { answer = SingleInstance::ask_holder_to_present(folder.path(), 20s); });
  // The asker finds nobody listening and keeps trying while the holder starts.
  std::this_thread::sleep_for(300ms);
  std::atomic<int> served{0};
  auto holder = SingleInstance::acquire(folder.path(), [&served] { served.fetch_add(1); });
  ASSERT_NE(holder, nullptr);
  asker.join();
  EXPECT_TRUE(answer.reached) << answer.reason;
  EXPECT_EQ(served.load(), 1);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsGivenUp) {
  TempFolder folder;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holder = SingleInstance::acquire(folder.path(), [released] { released.wait(); });
  ASSERT_NE(holder, nullptr);
  const auto answer = SingleInstance::ask_holder_to_present(folder.path(), 300ms);
  release.set_value();
  EXPECT_FALSE(answer.reached);
  EXPECT_EQ(answer.reason, "Délai d'attente dépassé");
  TempFolder nobody;
  const auto none = SingleInstance::ask_holder_to_present(nobody.path(), 200ms);
  EXPECT_FALSE(none.reached);
  EXPECT_EQ(none.reason, "Connexion refusée");
}

}  // namespace
}  // namespace kavori
